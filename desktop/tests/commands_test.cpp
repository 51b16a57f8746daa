// The dispatcher over the whole command table: exact names, arguments read in the row's order, the
// shell's argument error for a missing or mistyped one (and then no body runs), and the answer of a
// command that is not part of this build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "commands.h"
#include "desktop_fixture.h"
#include "qv/desktop/config/app_acl.h"
#include "qv/shell/assets.h"

namespace qv::desktop {
namespace {

using testing::DesktopApp;
using testing::settings_with_server;

TEST(CommandTable, HoldsTheTwentyTwoCommandsOfTheManifest) {
  std::set<std::string_view> table;
  for (const CommandRow& row : command_table()) {
    EXPECT_TRUE(table.insert(row.name).second) << "twice: " << row.name;
    // Deferred bodies: check_updates answers from a task, and install_update leaves its call open when
    // the app restarts. Every other command answers before it returns.
    if (row.deferred()) {
      EXPECT_TRUE(row.name == "check_updates" || row.name == "install_update") << row.name;
    }
  }
  const auto names = app_command_names();
  EXPECT_EQ(table, std::set<std::string_view>(names.begin(), names.end()));
  EXPECT_EQ(command_table().size(), 22u);
}

struct ArgumentsCase {
  std::string_view command;
  std::vector<std::pair<std::string_view, ArgType>> args;
};

// The arguments of each row, in the order the page's reference gives them.
TEST(CommandTable, ArgumentsInTheirOrder) {
  const std::vector<ArgumentsCase> expected = {
      {"save_server", {{"url", ArgType::text}}},
      {"set_auto_update", {{"enabled", ArgType::flag}}},
      {"set_autostart", {{"enabled", ArgType::flag}}},
      {"set_notch", {{"enabled", ArgType::flag}}},
      {"save_shortcuts", {{"chat", ArgType::text}, {"voice", ArgType::text}}},
      {"remember_notification", {{"url", ArgType::text}}},
      {"open_external", {{"url", ArgType::text}}},
      {"notch_session_request", {{"role", ArgType::text}}},
      {"notch_set_session", {{"token", ArgType::text}, {"role", ArgType::text}}},
      {"island_expand", {{"expanded", ArgType::flag}}},
      {"island_open", {{"path", ArgType::text}}},
  };
  for (const CommandRow& row : command_table()) {
    auto it =
        std::find_if(expected.begin(), expected.end(), [&](const auto& c) { return c.command == row.name; });
    std::vector<std::pair<std::string_view, ArgType>> got;
    for (const ArgSpec& a : row.arguments()) got.emplace_back(a.key, a.type);
    if (it == expected.end()) {
      EXPECT_TRUE(got.empty()) << row.name << " takes no argument";
    } else {
      EXPECT_EQ(got, it->args) << row.name;
    }
  }
}

TEST(CommandTable, NamesMatchExactly) {
  for (const CommandRow& row : command_table()) {
    ASSERT_EQ(find_command(row.name), &row);
    std::string upper(row.name);
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_EQ(find_command(upper), nullptr) << upper;
    EXPECT_EQ(find_command(std::string(row.name) + " "), nullptr);
    EXPECT_EQ(find_command(std::string(row.name).append(1, '\0')), nullptr);
    EXPECT_EQ(find_command(std::string(row.name).substr(1)), nullptr);
  }
  EXPECT_EQ(find_command(""), nullptr);
  EXPECT_EQ(find_command("plugin:window|title"), nullptr);
}

TEST(Dispatcher, AnswersFalseForAnyOtherName) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  for (const std::string name : {"GET_SERVER", "Get_server", "get-server", "getServer", "get_server_", ""}) {
    shell::Invocation call{d.app(), *d.app().get_window("main"), name, nlohmann::json::object(), {}, {}};
    EXPECT_FALSE(invoke_handler(call)) << name;
  }
}

// Drives every row from a page that may call all 22 commands: the local page in "main", with a
// capability of this test's own that grants them all there.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d.write_settings(settings_with_server("https://vesk.example/"));
    ASSERT_TRUE(d.start());
    shell::Capability all;
    all.identifier = "test-every-command";
    all.local = true;
    all.windows = {"main"};
    for (std::string_view name : app_command_names()) all.permissions.push_back(allow_permission(name));
    ASSERT_TRUE(d.app().add_capability(all));
    ASSERT_TRUE(d.backend().load_page("main", shell::app_url("index.html")));
    d.scheduler().run_ready();
  }

  shell::CallAnswer invoke(std::string_view command, nlohmann::json args) {
    shell::PageCall c;
    c.command = std::string(command);
    c.args = std::move(args);
    auto answer = d.backend().page_invoke("main", c);
    d.scheduler().run_ready();
    EXPECT_TRUE(answer->answered) << command;
    return *answer;
  }

  // A value of the right type for an argument, and one of the wrong type.
  static nlohmann::json good(ArgType t) {
    return t == ArgType::text ? nlohmann::json("/x") : nlohmann::json(true);
  }
  static std::vector<nlohmann::json> wrong(ArgType t) {
    std::vector<nlohmann::json> v = {nullptr, 1, nlohmann::json::array(), nlohmann::json::object()};
    v.push_back(t == ArgType::text ? nlohmann::json(false) : nlohmann::json("true"));
    return v;
  }

  DesktopApp d;
};

TEST_F(DispatcherTest, MissingOrMistypedArgumentEndsTheCallOnThatArgument) {
  const auto before = app_state(d.app())->settings.with([](Settings& s) { return s; });
  for (const CommandRow& row : command_table()) {
    const auto args = row.arguments();
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string prefix = "argumento inválido em " + std::string(row.name) + ": ";
      const std::string key = "`" + std::string(args[i].key) + "`";
      // The arguments before i are right; i and everything after it are missing.
      nlohmann::json object = nlohmann::json::object();
      for (std::size_t j = 0; j < i; ++j) object[std::string(args[j].key)] = good(args[j].type);
      auto missing = invoke(row.name, object);
      EXPECT_FALSE(missing.ok) << row.name;
      EXPECT_TRUE(missing.error.starts_with(prefix)) << missing.error;
      EXPECT_NE(missing.error.find(key), std::string::npos) << missing.error;

      // The same with argument i of a wrong type, the later ones right.
      for (const nlohmann::json& bad : wrong(args[i].type)) {
        nlohmann::json o = object;
        o[std::string(args[i].key)] = bad;
        for (std::size_t j = i + 1; j < args.size(); ++j) o[std::string(args[j].key)] = good(args[j].type);
        auto mistyped = invoke(row.name, o);
        EXPECT_FALSE(mistyped.ok) << row.name << " " << bad.dump();
        EXPECT_TRUE(mistyped.error.starts_with(prefix)) << mistyped.error;
        EXPECT_NE(mistyped.error.find(key), std::string::npos) << mistyped.error;
      }
    }
  }
  // No body ran: nothing remembered, no settings changed, the main window stayed on its page.
  EXPECT_FALSE(pending_notification_state(d.app())->remembered.with_or_die(
      "t", [](auto& r) { return r.has_value(); }));
  EXPECT_EQ(app_state(d.app())->settings.with([](Settings& s) { return s; }), before);
  EXPECT_EQ(d.main().url, shell::app_url("index.html"));
}

TEST_F(DispatcherTest, TheFirstArgumentInRowOrderIsTheOneReported) {
  auto shortcuts = invoke("save_shortcuts", nlohmann::json::object());
  EXPECT_NE(shortcuts.error.find("`chat`"), std::string::npos) << shortcuts.error;
  EXPECT_EQ(shortcuts.error.find("`voice`"), std::string::npos) << shortcuts.error;
  auto session = invoke("notch_set_session", {{"role", 7}});
  EXPECT_NE(session.error.find("`token`"), std::string::npos) << session.error;
  auto session_role = invoke("notch_set_session", {{"token", "x"}, {"role", 7}});
  EXPECT_NE(session_role.error.find("`role`"), std::string::npos) << session_role.error;
}

TEST_F(DispatcherTest, ExtraArgumentsAreIgnored) {
  auto answer = invoke("get_server", {{"url", "https://elsewhere.example/"}, {"Get_Server", true}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, "https://vesk.example/");
}

TEST_F(DispatcherTest, CommandsOfLaterFeaturesSayTheyAreNotAvailable) {
  for (const CommandRow& row : command_table()) {
    if (row.available()) continue;
    nlohmann::json args = nlohmann::json::object();
    for (const ArgSpec& a : row.arguments()) args[std::string(a.key)] = good(a.type);
    auto answer = invoke(row.name, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "comando indisponível: " + std::string(row.name));
  }
}

TEST_F(DispatcherTest, IslandExpandAnswersNullForEitherValue) {
  for (bool expanded : {true, false}) {
    auto answer = invoke("island_expand", {{"expanded", expanded}});
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_TRUE(answer.value.is_null());
  }
  EXPECT_EQ(d.main().url, shell::app_url("index.html"));
  EXPECT_EQ(d.backend().labels(), std::vector<std::string>{"main"});
}

// A change the user asked for that cannot be written would be lost at the next start: the command says
// so with the reason, and the app goes on as before.
TEST_F(DispatcherTest, SettingCommandsAnswerAnUnwrittenFileAndChangeNothing) {
  struct Case {
    std::string_view command;
    nlohmann::json args;
  };
  const Case cases[] = {
      {"save_server", {{"url", "https://other.example/"}}},
      {"set_auto_update", {{"enabled", false}}},
      {"set_notch", {{"enabled", false}}},
      {"save_shortcuts", {{"chat", "CmdOrCtrl+Shift+J"}, {"voice", "CmdOrCtrl+Shift+L"}}},
  };
  const std::string before = d.read_settings().value_or("");
  const nlohmann::json settings_before = invoke("get_settings", nlohmann::json::object()).value;
  std::filesystem::permissions(d.settings_file(), std::filesystem::perms(0444));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command));
    auto answer = invoke(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.error.starts_with("Não consegui gravar as configurações: ")) << answer.error;
    EXPECT_NE(answer.error.find("somente leitura"), std::string::npos) << answer.error;
    EXPECT_EQ(d.read_settings().value_or(""), before);
    EXPECT_EQ(invoke("get_settings", nlohmann::json::object()).value, settings_before);
  }
  std::filesystem::permissions(d.settings_file(), std::filesystem::perms(0644));
  auto written = invoke("set_auto_update", {{"enabled", false}});
  EXPECT_TRUE(written.ok) << written.error;
  EXPECT_NE(d.read_settings().value_or("").find("\"manual_updates\": true"), std::string::npos);
}

}  // namespace
}  // namespace qv::desktop
