#include "prefs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qv/atomic_file.h"

namespace qv::desktop {
namespace {

namespace fs = std::filesystem;

Settings with_server(std::string url) {
  Settings s;
  s.server_url = std::move(url);
  return s;
}

struct LoadCase {
  const char* name;
  std::string text;
  std::optional<Settings> expected;  // nothing: the file is invalid
};

Settings full() {
  Settings s;
  s.server_url = "https://vesk.example/";
  s.shortcut_chat = "";
  s.shortcut_voice = "Alt+V";
  s.manual_updates = true;
  s.notch_off = true;
  s.member_area = true;
  return s;
}

std::vector<LoadCase> load_cases() {
  Settings chat_off;
  chat_off.shortcut_chat = "";
  Settings array_two;
  array_two.server_url = "https://a.example/";
  array_two.shortcut_chat = "Ctrl+K";
  return {
      {"only_server", R"({"server_url": "https://vesk.example/"})", with_server("https://vesk.example/")},
      {"empty_object", "{}", Settings{}},
      {"all_fields",
       R"({"server_url":"https://vesk.example/","shortcut_chat":"","shortcut_voice":"Alt+V",)"
       R"("manual_updates":true,"notch_off":true,"member_area":true})",
       full()},
      {"other_order_and_unknown_keys",
       R"({"member_area": true, "extra": {"deep": [1, {"x": null}]}, "notch_off": true, "manual_updates": true,)"
       R"( "shortcut_voice": "Alt+V", "zz": 3, "shortcut_chat": "", "server_url": "https://vesk.example/"})",
       full()},
      {"unknown_key_repeated_is_skipped", R"({"x": 1, "x": 2, "server_url": "https://vesk.example/"})",
       with_server("https://vesk.example/")},
      {"empty_shortcut_is_off_not_default", R"({"shortcut_chat": ""})", chat_off},
      {"null_text_is_absent", R"({"server_url": null, "shortcut_chat": null})", Settings{}},
      {"surrounding_whitespace", " \t\r\n{\"server_url\": \"https://vesk.example/\"}\n\r\t ",
       with_server("https://vesk.example/")},
      {"utf8_text", R"({"server_url": "https://vesk.example/ação?é=\u00e7"})",
       with_server("https://vesk.example/ação?é=ç")},
      {"array_two_strings", R"(["https://a.example/", "Ctrl+K"])", array_two},
      {"array_six", R"(["https://vesk.example/", "", "Alt+V", true, true, true])", full()},
      {"array_nulls", R"([null, null, null, false])", Settings{}},
      // Invalid files: everything falls back, even the good fields.
      {"notch_off_null", R"({"server_url": "https://vesk.example/", "notch_off": null})", std::nullopt},
      {"manual_updates_number", R"({"manual_updates": 1})", std::nullopt},
      {"flag_as_string", R"({"member_area": "true"})", std::nullopt},
      {"text_as_number", R"({"server_url": 5})", std::nullopt},
      {"text_as_object", R"({"shortcut_voice": {}})", std::nullopt},
      {"repeated_member_area", R"({"member_area": true, "member_area": true})", std::nullopt},
      {"repeated_server_url", R"({"server_url": "a", "server_url": "a"})", std::nullopt},
      {"trailing_text", R"({"server_url": "https://vesk.example/"} x)", std::nullopt},
      {"trailing_second_value", R"({} {})", std::nullopt},
      {"trailing_comma_in_object", R"({"member_area": true,})", std::nullopt},
      {"array_seven", R"([null, null, null, false, false, false, false])", std::nullopt},
      {"array_empty", "[]", std::nullopt},
      {"array_wrong_type", R"([true])", std::nullopt},
      {"top_level_string", R"("https://vesk.example/")", std::nullopt},
      {"top_level_number", "3", std::nullopt},
      {"top_level_bool", "true", std::nullopt},
      {"top_level_null", "null", std::nullopt},
      {"empty_text", "", std::nullopt},
      {"only_whitespace", " \n", std::nullopt},
      {"truncated", R"({"server_url": "https://ve)", std::nullopt},
      {"comment", "{} // x", std::nullopt},
  };
}

class LoadTest : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadTest, Parses) {
  const auto& c = GetParam();
  auto got = parse_settings(c.text);
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
  if (got) {
    EXPECT_EQ(*got, *c.expected) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, LoadTest, testing::ValuesIn(load_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFormat, DefaultRecordIsEightExactLines) {
  EXPECT_EQ(format_settings(Settings{}),
            "{\n"
            "  \"server_url\": null,\n"
            "  \"shortcut_chat\": null,\n"
            "  \"shortcut_voice\": null,\n"
            "  \"manual_updates\": false,\n"
            "  \"notch_off\": false,\n"
            "  \"member_area\": false\n"
            "}");
}

TEST(SettingsFormat, EscapesTextsAndRoundTrips) {
  Settings s;
  s.server_url = "https://vesk.example/\"quoted\"\\back\tslash\n";
  s.shortcut_chat = "";
  s.shortcut_voice = "Ção\x01";
  s.member_area = true;
  const std::string text = format_settings(s);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << text;
  EXPECT_NE(text.find(R"("server_url": "https://vesk.example/\"quoted\"\\back\tslash\n",)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"shortcut_chat\": \"\","), std::string::npos) << text;
  EXPECT_NE(text.find("\"member_area\": true\n}"), std::string::npos) << text;
  auto back = parse_settings(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

class SettingsFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qv-prefs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ / "settings.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
  fs::path path_;
};

TEST_F(SettingsFileTest, MissingFileGivesDefaults) {
  EXPECT_EQ(read_settings_file(path_), Settings{});
}

TEST_F(SettingsFileTest, FolderInPlaceOfFileGivesDefaults) {
  fs::create_directory(path_);
  EXPECT_EQ(read_settings_file(path_), Settings{});
}

TEST_F(SettingsFileTest, UnknownKeysAreDroppedOnTheNextSave) {
  ASSERT_TRUE(write_file_atomically(path_, R"({"zz": {"a": 1}, "member_area": true})"));
  Settings s = read_settings_file(path_);
  EXPECT_TRUE(s.member_area);
  ASSERT_TRUE(write_settings_file(path_, s));
  EXPECT_EQ(contents(), format_settings(s));
  EXPECT_EQ(contents().find("zz"), std::string::npos);
}

TEST_F(SettingsFileTest, ReadOnlyFileIsNotReplaced) {
  const std::string old = format_settings(with_server("https://old.example/"));
  ASSERT_TRUE(write_file_atomically(path_, old, 0444));
  EXPECT_FALSE(write_settings_file(path_, with_server("https://new.example/")));
  EXPECT_EQ(contents(), old);
}

TEST_F(SettingsFileTest, KeepsTheFilePermissions) {
  ASSERT_TRUE(write_file_atomically(path_, "{}", 0600));
  ASSERT_TRUE(write_settings_file(path_, full()));
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_settings_file(path_), full());
}

// A settings file that is a symbolic link is written through it: the link stays, the file it leads to
// gets the new text (keeping its permissions), and the read-only refusal looks at that file.
TEST_F(SettingsFileTest, WritesThroughASymbolicLink) {
  struct Case {
    const char* name;
    bool relative;  // the link names its target relative to its own folder
    bool chain;     // through a second link
    bool target_exists;
    fs::perms target_perms;
    bool written;
  };
  const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
  const fs::perms ro = fs::perms::owner_read;
  const Case cases[] = {
      {"absolute", false, false, true, rw, true},
      {"relative", true, false, true, rw, true},
      {"chain", true, true, true, rw, true},
      {"dangling", false, false, false, rw, true},
      {"read-only target", false, false, true, ro, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "dotfiles");
    const fs::path target = dir_ / "dotfiles" / "settings.json";
    const std::string old = format_settings(with_server("https://old.example/"));
    if (c.target_exists) {
      ASSERT_TRUE(write_file_atomically(target, old, static_cast<unsigned>(c.target_perms)));
    }
    fs::path first_hop = c.relative ? fs::path("dotfiles/settings.json") : target;
    if (c.chain) {
      fs::create_symlink("settings.json", dir_ / "dotfiles" / "middle.json");
      first_hop = "dotfiles/middle.json";
    }
    fs::create_symlink(first_hop, path_);

    const bool ok = static_cast<bool>(write_settings_file(path_, full()));
    EXPECT_EQ(ok, c.written);
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(read_settings_file(target), c.written ? full() : with_server("https://old.example/"));
    EXPECT_EQ(read_settings_file(path_), read_settings_file(target));
    if (c.target_exists) {
      EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, c.target_perms);
    }
    // The temporary file went to the target's folder and is gone again.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "dotfiles")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    if (c.chain) expected.push_back("middle.json");
    if (c.target_exists || c.written) expected.push_back("settings.json");
    EXPECT_EQ(names, expected);
  }
}

TEST_F(SettingsFileTest, ALinkLoopIsAFailedWrite) {
  fs::create_symlink("other.json", path_);
  fs::create_symlink("settings.json", dir_ / "other.json");
  EXPECT_FALSE(write_settings_file(path_, full()));
  EXPECT_TRUE(fs::is_symlink(path_));
}

// A write that fails part-way (here: the file-size limit cuts it short) must leave the old file whole.
TEST_F(SettingsFileTest, FailedWriteLeavesTheOldFile) {
  const std::string old = format_settings(with_server("https://old.example/"));
  ASSERT_TRUE(write_file_atomically(path_, old));

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previous = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 40;  // shorter than any settings text
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Settings big = full();
  big.server_url = std::string(200, 'x');
  const bool ok = static_cast<bool>(write_settings_file(path_, big));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);

  EXPECT_FALSE(ok);
  EXPECT_EQ(contents(), old);
  EXPECT_EQ(read_settings_file(path_), with_server("https://old.example/"));
  // No temporary file is left behind either.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace qv::desktop
