// Menus, the tray, global shortcuts and start at login, on the headless backend.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "qv/shell/autostart.h"
#include "qv/shell/global_shortcut.h"
#include "qv/shell/menu.h"
#include "qv/shell/tray.h"
#include "shell_fixture.h"

namespace qv::shell {
namespace {

using testing::ShellFixture;
namespace m = modifiers;

// ---- accelerators ----

TEST(AcceleratorTest, ParsesEveryFormTheSettingsPageRecordsAndTheShortForms) {
  struct Case {
    const char* text;
    std::uint8_t mods;
    const char* code;
  };
  // The mask is compared whole, so an extra modifier fails as surely as a missing one. CmdOrCtrl
  // and CommandOrControl both mean Control here. Names ignore case, spaces around a part are
  // dropped, and short forms become key codes: "control+a" gives kControl with "KeyA", "," gives
  // "Comma" and "Return" gives "Enter". F24 is the last function key accepted; the next test
  // refuses F25.
  const Case cases[] = {
      {"CmdOrCtrl+Shift+Space", m::kControl | m::kShift, "Space"},
      {"CmdOrCtrl+Shift+Enter", m::kControl | m::kShift, "Enter"},
      {"Shift+Ctrl+Space", m::kControl | m::kShift, "Space"},
      {"CmdOrCtrl+Shift+KeyK", m::kControl | m::kShift, "KeyK"},
      {"Ctrl+Alt+Digit1", m::kControl | m::kAlt, "Digit1"},
      {"Super+Alt+ArrowUp", m::kSuper | m::kAlt, "ArrowUp"},
      {"F5", 0, "F5"},
      {"CmdOrCtrl+,", m::kControl, "Comma"},
      {"CommandOrControl+Return", m::kControl, "Enter"},
      {"control+a", m::kControl, "KeyA"},
      {"Alt+Numpad7", m::kAlt, "Numpad7"},
      {"Meta+Esc", m::kSuper, "Escape"},
      {" CmdOrCtrl + Shift + Space ", m::kControl | m::kShift, "Space"},
      {"Option+BracketLeft", m::kAlt, "BracketLeft"},
      {"Shift+F24", m::kShift, "F24"},
  };
  for (const Case& c : cases) {
    auto a = parse_accelerator(c.text);
    // Stops the test at the first refusal, because the lines below read the parsed value.
    ASSERT_TRUE(a.ok()) << c.text << ": " << a.error();
    EXPECT_EQ(a->mods, c.mods) << c.text;
    EXPECT_EQ(a->code, c.code) << c.text;
  }
}

TEST(AcceleratorTest, RefusesWhatIsNotOneKeyWithModifiers) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A text of spaces alone counts as empty, while an empty part beside real ones has its own
  // error. Repeats are judged by the modifier and not by the spelling: in "CmdOrCtrl+Ctrl+A" both
  // parts mean Control, so the second is refused. The messages quote the part as it was typed, as
  // "shift" in lower case shows.
  const Case cases[] = {
      {"", "atalho vazio"},
      {"   ", "atalho vazio"},
      {"CmdOrCtrl+Shift", "falta a tecla"},
      {"CmdOrCtrl++Space", "parte vazia entre os \"+\""},
      {"CmdOrCtrl+Space+", "parte vazia entre os \"+\""},
      {"Ctrl+Hyper+A", "tecla desconhecida: Hyper"},
      {"Ctrl+KeyA+KeyB", "mais de uma tecla: KeyA e KeyB"},
      {"Shift+shift+A", "modificador repetido: shift"},
      {"CmdOrCtrl+Ctrl+A", "modificador repetido: Ctrl"},
      {"F25", "tecla desconhecida: F25"},
  };
  for (const Case& c : cases) {
    auto a = parse_accelerator(c.text);
    ASSERT_FALSE(a.ok()) << c.text;
    EXPECT_EQ(a.error(), c.error) << c.text;
  }
}

TEST(AcceleratorTest, TwoSpellingsOfOneCombinationAreEqual) {
  // Equality rests on the parsed modifiers and key, so neither the order of the parts nor the
  // alias used matters.
  EXPECT_EQ(parse_accelerator("CmdOrCtrl+Shift+Space").value(),
            parse_accelerator("Shift+Ctrl+Space").value());
  EXPECT_NE(parse_accelerator("Ctrl+Space").value(), parse_accelerator("Super+Space").value());
  // The printed form has a fixed order, Ctrl, Alt, Shift and then the key, whatever order was
  // typed, and CmdOrCtrl comes out as Ctrl.
  EXPECT_EQ(to_string(parse_accelerator("Shift+CmdOrCtrl+Alt+KeyA").value()), "Ctrl+Alt+Shift+KeyA");
}

// ---- menus ----

class MenuTest : public ShellFixture {
 protected:
  // The handler records the ids that reach the app, so a test can tell them from those the shell
  // acts on by itself.
  void SetUp() override {
    build();
    ASSERT_TRUE(app->launch().ok());
    set_menu_event_handler(*app, [this](App&, std::string_view id) { chosen.emplace_back(id); });
  }
  // Without `checked` the item is a plain one that has no check mark to set; passing false makes a
  // check item that starts unchecked.
  MenuItem make(const std::string& id, std::optional<bool> checked = std::nullopt) {
    return MenuItem::create(*app, {id, "texto " + id, true, checked, {}}).value();
  }
  std::vector<std::string> chosen;
};

TEST_F(MenuTest, ItemChangesFromAnotherThreadReachTheMenusOnTheMainThread) {
  MenuItem item = make("autostart", false);
  // The join comes before the reads below, so they see the finished changes. A failed ASSERT in
  // the lambda leaves only the lambda, not the test.
  std::thread([&] {
    ASSERT_TRUE(item.set_checked(true).ok());
    ASSERT_TRUE(item.set_enabled(false).ok());
    ASSERT_TRUE(item.set_text("outro").ok());
  }).join();
  // Read back at once from any thread; the toolkit hears of them only on the main thread.
  EXPECT_TRUE(item.checked());
  EXPECT_FALSE(item.enabled());
  EXPECT_EQ(item.text(), "outro");
  EXPECT_EQ(headless->item_changes(), 0);
  // Each of the three setters queued one change for the main thread, so the count goes from 0 to 3
  // here and not earlier.
  scheduler.run_ready();
  EXPECT_EQ(headless->item_changes(), 3);
  // A plain item refuses a check state instead of turning into a check item.
  EXPECT_FALSE(make("plain").set_checked(true).ok());
}

TEST_F(MenuTest, DefaultAppMenuHasTheApplicationSubmenuFirst) {
  auto menu = default_app_menu(*app);
  ASSERT_TRUE(menu.ok());
  // The sizes are asserted before indexing, since a shorter menu would be read out of bounds.
  ASSERT_EQ(menu->size(), 2u);
  EXPECT_EQ((*menu)[0].kind, MenuEntry::Kind::submenu);
  EXPECT_EQ((*menu)[0].text, "Qel Vesk");
  EXPECT_EQ((*menu)[1].text, "Janela");
  const auto& first = (*menu)[0].entries;
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].item->text(), "Ocultar Qel Vesk");
  EXPECT_EQ(first[1].kind, MenuEntry::Kind::separator);
  EXPECT_EQ(first[2].item->id(), standard_menu_ids::kQuit);
}

TEST_F(MenuTest, StandardItemsActInTheShellAndOthersReachTheHandler) {
  // Minimize and hide act on the window whose label comes with the choice, so "main" has to exist
  // first.
  open_window("main", app_url("index.html"));
  headless->choose_menu_item("main", standard_menu_ids::kMinimize);
  EXPECT_TRUE(headless->window("main")->minimized);
  headless->choose_menu_item("main", standard_menu_ids::kHide);
  EXPECT_FALSE(headless->window("main")->visible);
  headless->choose_menu_item("main", "settings");
  // This "quit" is an ordinary id chosen with no window label. It differs from the standard kQuit,
  // so it goes to the handler and the app keeps running until kQuit is chosen below.
  headless->choose_menu_item("", "quit");
  EXPECT_EQ(chosen, (std::vector<std::string>{"settings", "quit"}));
  EXPECT_FALSE(app->exit_requested());
  headless->choose_menu_item("main", standard_menu_ids::kQuit);
  EXPECT_TRUE(app->exit_requested());
}

TEST_F(MenuTest, AppMenuAndPopupsAreHandedToTheBackend) {
  open_window("main", app_url("index.html"));
  Menu menu{MenuEntry::of(make("new")), MenuEntry::separator()};
  ASSERT_TRUE(set_app_menu(*app, menu).ok());
  ASSERT_TRUE(headless->app_menu().has_value());
  EXPECT_EQ(headless->app_menu()->size(), 2u);

  ASSERT_TRUE(popup_menu(Window(*app, "main"), menu).ok());
  ASSERT_EQ(headless->popups().size(), 1u);
  EXPECT_EQ(headless->popups()[0].label, "main");
  // A label that no window has is an error, not a popup shown elsewhere.
  EXPECT_FALSE(popup_menu(Window(*app, "nenhuma"), menu).ok());
  // From here the backend refuses popups, and its own text must come back to the caller unchanged.
  headless->fail_popups("sem ponteiro");
  auto failed = popup_menu(Window(*app, "main"), menu);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "sem ponteiro");
}

// ---- tray ----

Icon square_icon() {
  // 8 x 8, a black 4 x 4 square in the middle.
  Icon icon{8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 0)};
  for (int y = 2; y < 6; ++y) {
    // Only alpha is written, as the zero fill already made the colour black. Pixel (2, 2) has its
    // alpha at (2 * 8 + 2) * 4 + 3 = 75.
    for (int x = 2; x < 6; ++x) icon.rgba[(y * 8 + x) * 4 + 3] = 255;
  }
  return icon;
}

TEST(TrayIconTest, TemplateShapeIsWhiteWithADarkRingAndClearElsewhere) {
  const Icon shown = template_icon_for_panels(square_icon());
  // Points at the four RGBA bytes of a pixel, so [0] is red and [3] is alpha; the 8 is the icon's
  // width.
  auto px = [&](int x, int y) { return &shown.rgba[(y * 8 + x) * 4]; };
  EXPECT_EQ(px(3, 3)[0], 255);  // inside: white, opaque
  EXPECT_EQ(px(3, 3)[3], 255);
  // The square spans columns 2 to 5, so columns 1 and 0 were clear in the source and are opaque
  // only through the ring. The corner (0, 0) is two columns and two rows away from the square,
  // which is beyond the ring's reach.
  EXPECT_LT(px(1, 3)[0], 64);  // one pixel out: the dark ring
  EXPECT_EQ(px(1, 3)[3], 255);
  EXPECT_LT(px(0, 3)[0], 64);  // two pixels out: still the ring
  EXPECT_EQ(px(0, 3)[3], 255);
  EXPECT_EQ(px(0, 0)[3], 0);  // a far corner stays clear
}

TEST_F(MenuTest, TrayIsBuiltOnceWithItsMenuAndReportsClicks) {
  std::vector<TrayEvent::Button> clicks;
  TrayOptions o;
  o.id = "main";
  o.icon = square_icon();
  o.icon_is_template = true;
  o.tooltip = "Qel Vesk";
  o.menu = {MenuEntry::of(make("quit"))};
  o.menu_on_left_click = false;
  o.on_event = [&](App&, const TrayEvent& e) { clicks.push_back(e.button); };
  ASSERT_TRUE(build_tray(*app, o).ok());
  const TraySpec* spec = headless->tray("main");
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->tooltip, "Qel Vesk");
  EXPECT_FALSE(spec->menu_on_left_click);
  // The backend gets the icon already converted, because icon_is_template is set; it never sees
  // the black source shape.
  EXPECT_EQ(spec->icon.rgba, template_icon_for_panels(square_icon()).rgba);
  // A default TrayEvent is a left click. With menu_on_left_click off, it must still reach
  // on_event.
  headless->tray_input("main", TrayEvent{});
  EXPECT_EQ(clicks, std::vector<TrayEvent::Button>{TrayEvent::Button::left});

  EXPECT_FALSE(build_tray(*app, o).ok());  // the id is taken
  // A new id is needed here, or the call would fail for the taken id and prove nothing about the
  // icon. A 4 x 4 icon needs 4 * 4 * 4 = 64 bytes and this one has none.
  o.id = "other";
  o.icon = Icon{4, 4, {}};
  EXPECT_FALSE(build_tray(*app, o).ok());  // pixels do not match the size
}

// ---- global shortcuts ----

TEST_F(MenuTest, ShortcutsRegisterPressAndUnregisterThroughThePlugin) {
  ASSERT_TRUE(app->add_plugin(std::make_unique<GlobalShortcuts>()).ok());
  // The app owns the plugin once it is added, so the test gets it back by name; the cast gives
  // null if another type is registered there.
  auto* service = dynamic_cast<GlobalShortcuts*>(app->plugin(GlobalShortcuts::kName));
  ASSERT_NE(service, nullptr);
  const Accelerator chat = parse_accelerator("CmdOrCtrl+Shift+Space").value();
  const Accelerator taken = parse_accelerator("Alt+F4").value();
  // Stands for another program that already holds Alt+F4, so the later registration fails in the
  // backend and not in the plugin's own list.
  headless->hold_key_elsewhere(taken);

  std::vector<ShortcutState> states;
  ASSERT_TRUE(
      service
          ->register_shortcut(chat, [&](App&, const Accelerator&, ShortcutState s) { states.push_back(s); })
          .ok());
  // A second handler for the same combination is refused and the first stays. Had it been replaced
  // by this empty one, `states` would be empty after the key press below.
  EXPECT_FALSE(service->register_shortcut(chat, [](App&, const Accelerator&, ShortcutState) {}).ok());
  auto refused = service->register_shortcut(taken, [](App&, const Accelerator&, ShortcutState) {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "outro programa já usa Alt+F4");
  // A refused grab must leave no trace in the plugin, or the shortcut would look registered while
  // never firing.
  EXPECT_FALSE(service->is_registered(taken));

  // One simulated press delivers both states in order, pressed and then released.
  EXPECT_TRUE(headless->press_key(chat));
  EXPECT_EQ(states, (std::vector<ShortcutState>{ShortcutState::pressed, ShortcutState::released}));
  ASSERT_TRUE(service->unregister_all().ok());
  EXPECT_TRUE(headless->grabbed_keys().empty());
  EXPECT_FALSE(headless->press_key(chat));
}

// ---- start at login ----

class AutostartTest : public ShellFixture {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/qv-autostart-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    // Built only after XDG_CONFIG_HOME points at the temporary folder, so the tests leave the
    // user's own autostart entries alone.
    build();
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::filesystem::path entry() const { return root / "autostart" / (identifier + ".desktop"); }
  std::filesystem::path root;
};

TEST_F(AutostartTest, EnableWritesTheEntryForThisProgramAndDisableRemovesIt) {
  EXPECT_EQ(autostart_is_enabled(*app).value(), false);
  ASSERT_TRUE(autostart_enable(*app).ok());
  EXPECT_EQ(autostart_is_enabled(*app).value(), true);
  std::stringstream text;
  text << std::ifstream(entry()).rdbuf();
  // The link names the running test binary, which is the program that the entry has to start.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(text.str(), autostart_entry_text("Qel Vesk", self));
  // The leading newline makes sure that Exec starts a line of its own.
  EXPECT_NE(text.str().find("\nExec="), std::string::npos);
  EXPECT_NE(text.str().find(self), std::string::npos);

  ASSERT_TRUE(autostart_disable(*app).ok());
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_EQ(autostart_is_enabled(*app).value(), false);
  EXPECT_TRUE(autostart_disable(*app).ok());  // nothing to remove is fine
}

TEST_F(AutostartTest, AnEntrySwitchedOffByTheDesktopCountsAsOff) {
  // The stream does not create folders. Without this the write would fail silently, and the test
  // would pass merely because no entry exists.
  std::filesystem::create_directories(entry().parent_path());
  std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n";
  // The file is there, so its presence is not enough: Hidden=true makes the entry count as off.
  EXPECT_EQ(autostart_is_enabled(*app).value(), false);
}

TEST_F(AutostartTest, ErrorsComeBackAsText) {
  // A folder where the entry should be: it can be neither read, replaced nor removed.
  std::filesystem::create_directories(entry() / "x");
  auto enabled = autostart_is_enabled(*app);
  // An entry that cannot be read is an error, which callers can tell apart from a plain "off".
  EXPECT_FALSE(enabled.ok());
  EXPECT_FALSE(autostart_enable(*app).ok());
  // The inner folder "x" matters, since std::filesystem::remove deletes an empty folder but fails
  // on one that holds something.
  auto removed = autostart_disable(*app);
  ASSERT_FALSE(removed.ok());
  EXPECT_NE(removed.error().find("não foi possível remover"), std::string::npos);
}

TEST(AutostartEntryTest, ExecLineQuotesThePathByTheDesktopEntryRules) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // Paths with a space, dollar, backquote, quote or backslash are put in quotes, and others stay
  // bare. Escaping happens twice, once for the quoted argument and once for the file's string
  // values: "$" becomes "\$" and then "\\$", and a single backslash ends up as four. A percent
  // sign is doubled, as a single one would start a field code, and needs no quotes.
  const Case cases[] = {
      {"/opt/Qel Vesk.app/Contents/MacOS/qel-vesk-desktop",
       R"(Exec="/opt/Qel Vesk.app/Contents/MacOS/qel-vesk-desktop")"},
      {"/a/$HOME/`x`", R"(Exec="/a/\\$HOME/\\`x\\`")"},
      {"/a/\"q\"", R"(Exec="/a/\\"q\\"")"},
      {"/a/b\\c", R"(Exec="/a/b\\\\c")"},
      {"/a/100%", R"(Exec=/a/100%%)"},
      {"/usr/bin/qel-vesk-desktop", R"(Exec=/usr/bin/qel-vesk-desktop)"},
  };
  for (const Case& c : cases) {
    const std::string text = autostart_entry_text("Qel Vesk", c.path);
    // The newline in the search ties the match to the end of the line, so anything left over after
    // the expected command fails.
    EXPECT_NE(text.find(std::string(c.exec) + "\n"), std::string::npos) << c.path << "\n" << text;
  }
}

}  // namespace
}  // namespace qv::shell
