// The two global shortcuts: what start-up registers, what a press opens, and save_shortcuts with its
// trimming, equality rule and rollback, on the headless backend's key grabs.
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop_fixture.h"
#include "qv/shell/global_shortcut.h"
#include "settings_store.h"
#include "shortcuts.h"

namespace qv::desktop {
namespace {

using testing::DesktopApp;

// For texts known to parse: the result is unwrapped without a check, so a misspelt combination
// breaks the test itself.
shell::Accelerator acc(const char* text) {
  return shell::parse_accelerator(text).value();
}

// The grabbed combinations in their normal spelling, where CmdOrCtrl reads Ctrl. They are sorted
// so that the order of registration does not matter; expected lists must therefore be in sorted
// order too.
std::vector<std::string> grabbed(DesktopApp& d) {
  std::vector<std::string> out;
  for (const auto& a : d.backend().grabbed_keys()) out.push_back(shell::to_string(a));
  std::sort(out.begin(), out.end());
  return out;
}

// Follows both default shortcuts from registration to the page they open, starting with the window
// closed so that the press also has to bring it back.
TEST(ShortcutsTest, StartRegistersTheDefaultsAndAPressOpensTheRoute) {
  DesktopApp d;
  d.write_settings(testing::settings_with_server("https://vesk.example"));
  ASSERT_TRUE(d.start());
  d.backend().finish_load("main");
  EXPECT_EQ(grabbed(d), (std::vector<std::string>{"Ctrl+Shift+Enter", "Ctrl+Shift+Space"}));
  d.backend().user_close("main");
  // Start-up has already loaded pages. Remembering the count lets the check below look only at
  // loads caused by the press.
  const auto loads_before = d.main().loads.size();

  ASSERT_TRUE(d.backend().press_key(acc("CmdOrCtrl+Shift+Space")));
  EXPECT_TRUE(d.main().visible);
  EXPECT_EQ(d.main().url, "https://vesk.example/admin/chat");
  // One page load per press: the release opens nothing more.
  const auto loads =
      std::count_if(d.main().loads.begin() + static_cast<long>(loads_before), d.main().loads.end(),
                    [](const auto& l) { return l.kind == shell::PageLoad::started; });
  EXPECT_EQ(loads, 1);

  // The window is already visible this time; the voice shortcut leads to the same chat page with
  // voz=1 added.
  ASSERT_TRUE(d.backend().press_key(acc("CmdOrCtrl+Shift+Enter")));
  EXPECT_EQ(d.main().url, "https://vesk.example/admin/chat?voz=1");
}

// The two shortcuts are registered independently: a text that does not parse costs only its own
// key, and start() still succeeds.
TEST(ShortcutsTest, AnInvalidChatTextInTheFileLeavesTheVoiceShortcutWorking) {
  DesktopApp d;
  d.write_settings(R"({"shortcut_chat": "Ctrl+Nada", "shortcut_voice": "Alt+KeyV"})");
  ASSERT_TRUE(d.start());
  EXPECT_EQ(grabbed(d), std::vector<std::string>{"Alt+KeyV"});
  // Registering again repeats the failure and hands its message to the caller, which start() does
  // not do.
  auto failure = register_shortcuts(d.app());
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(*failure, "Atalho \"Ctrl+Nada\" inválido: tecla desconhecida: Nada");
}

// Both shortcuts fail here for different reasons: the chat key is taken and F99 is no known key.
// The answer is the chat's message, since chat comes first.
TEST(ShortcutsTest, EveryFailureIsReportedTheFirstIsAnswered) {
  DesktopApp d;
  d.write_settings(R"({"shortcut_chat": "Alt+KeyT", "shortcut_voice": "F99"})");
  ASSERT_TRUE(d.start());
  // Taken only after start(), when the key was still free, so the failure arises in the explicit
  // call below.
  d.backend().hold_key_elsewhere(acc("Alt+KeyT"));
  auto failure = register_shortcuts(d.app());
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(*failure,
            "Atalho \"Alt+KeyT\" indisponível (outro programa usa?): outro programa já usa Alt+KeyT");
  // Registering again does not keep what start-up had: Alt+KeyT is gone from the app's grabs as
  // well.
  EXPECT_TRUE(grabbed(d).empty());
}

// One call of save_shortcuts and what it must leave behind. `error` decides which half of the test
// applies: without it the new pair must be stored and registered, with it everything must be as
// before.
struct SaveCase {
  const char* name;
  const char* chat;
  const char* voice;
  const char* held_elsewhere;  // a combination another program holds; null for none
  std::optional<std::string> error;
  // Afterwards: the grabbed keys and the two fields in the file (both unchanged on failure).
  std::vector<std::string> grabbed;
  // Compared only on success. Failing rows leave both empty, because there the whole file is
  // compared with its earlier text.
  std::optional<std::string> file_chat;
  std::optional<std::string> file_voice;
};

class SaveShortcutsTest : public ::testing::TestWithParam<SaveCase> {};

// Checks the three places that must agree after a save: the file, the grabbed keys and the live
// record. The starting pair differs from the defaults, so a rollback to the defaults would be
// noticed.
TEST_P(SaveShortcutsTest, StoresRegistersOrRollsBack) {
  const auto& c = GetParam();
  DesktopApp d;
  // The file's pair is what a failure goes back to.
  const std::string before = R"({"shortcut_chat": "Alt+KeyC", "shortcut_voice": "Alt+KeyV"})";
  d.write_settings(before);
  ASSERT_TRUE(d.start());
  ASSERT_EQ(grabbed(d), (std::vector<std::string>{"Alt+KeyC", "Alt+KeyV"}));
  // Held after start-up so that it disturbs only the save and not the registration of the starting
  // pair.
  if (c.held_elsewhere) d.backend().hold_key_elsewhere(acc(c.held_elsewhere));
  ASSERT_TRUE(d.backend().load_page("main", shell::app_url("index.html")));

  shell::PageCall call;
  call.command = "save_shortcuts";
  call.args = {{"chat", c.chat}, {"voice", c.voice}};
  auto answer = d.backend().page_invoke("main", call);
  // The answer is there without running the scheduler: the command completes within the call.
  ASSERT_TRUE(answer->answered);
  if (c.error) {
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->error, *c.error);
    // The same text to the byte, so a failed save may not even rewrite the file with equal values.
    EXPECT_EQ(d.read_settings(), before);
  } else {
    EXPECT_TRUE(answer->ok) << answer->error;
    EXPECT_TRUE(answer->value.is_null());
    auto saved = parse_settings(d.read_settings().value_or(""));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->shortcut_chat, c.file_chat);
    EXPECT_EQ(saved->shortcut_voice, c.file_voice);
  }
  // On failure this also shows that a half-done registration is undone. In taken_voice_rolls_back
  // the chat's Alt+KeyY is free, yet it must not stay grabbed once the voice key fails.
  EXPECT_EQ(grabbed(d), c.grabbed);
  // The live record matches what is registered.
  const ShortcutTexts live = configured_shortcuts(d.app());
  if (c.error) {
    EXPECT_EQ(live.chat, "Alt+KeyC");
    EXPECT_EQ(live.voice, "Alt+KeyV");
  }
}

// The starting pair in the order grabbed() returns it, expected by each row that fails.
const std::vector<std::string> kBefore{"Alt+KeyC", "Alt+KeyV"};

// Equality is judged on the combination and not on the text: case, outer blanks, the order of the
// modifiers and CmdOrCtrl against Ctrl make no difference. Two empty texts are not a clash, as
// both_off shows; empty means switched off and is stored as "", not as a missing field. Trimming
// comes before storing, so "  Ctrl+Alt+KeyK \t" reaches the file as "Ctrl+Alt+KeyK".
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveShortcutsTest,
    ::testing::Values(
        SaveCase{"trimmed_and_one_off",
                 "  Ctrl+Alt+KeyK \t",
                 "",
                 nullptr,
                 std::nullopt,
                 {"Ctrl+Alt+KeyK"},
                 "Ctrl+Alt+KeyK",
                 ""},
        SaveCase{"both_off", "", "  ", nullptr, std::nullopt, {}, "", ""},
        SaveCase{"same_text_other_case", "Alt+KeyK", "alt+keyk", nullptr, "Os dois atalhos são iguais.",
                 kBefore, std::nullopt, std::nullopt},
        SaveCase{"same_after_trimming", " Alt+KeyK", "Alt+KeyK ", nullptr, "Os dois atalhos são iguais.",
                 kBefore, std::nullopt, std::nullopt},
        SaveCase{"same_combination_other_spelling", "CmdOrCtrl+Shift+Space", "Shift+Ctrl+Space", nullptr,
                 "Os dois atalhos são iguais.", kBefore, std::nullopt, std::nullopt},
        SaveCase{"invalid_chat_rolls_back", "Ctrl+Bogus", "Alt+KeyX", nullptr,
                 "Atalho \"Ctrl+Bogus\" inválido: tecla desconhecida: Bogus", kBefore, std::nullopt,
                 std::nullopt},
        SaveCase{"taken_voice_rolls_back", "Alt+KeyY", "Alt+KeyT", "Alt+KeyT",
                 "Atalho \"Alt+KeyT\" indisponível (outro programa usa?): outro programa já usa Alt+KeyT",
                 kBefore, std::nullopt, std::nullopt},
        SaveCase{"special_keys",
                 "Super+F5",
                 "Alt+ArrowUp",
                 nullptr,
                 std::nullopt,
                 {"Alt+ArrowUp", "Super+F5"},
                 "Super+F5",
                 "Alt+ArrowUp"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::desktop
