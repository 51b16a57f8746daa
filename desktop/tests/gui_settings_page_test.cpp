// The settings page in the real engine, in the settings window of the app as the program assembles it:
// what it shows from the app's settings, what each control calls and how it shows the answer, the
// shortcut recorder, and the update flows against the fake update server. Leaves screenshots of the page
// (light and dark, at its first size and at its smallest) in the build tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "local_pages_fixture.h"
#include "qv/shell/updater.h"
#include "qv/testing/fake_peer.h"
#include "qv/testing/fake_updates.h"
#include "qv/testing/files.h"
#include "qv/testing/temp_dir.h"
#include "settings_window.h"

namespace qv::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qv::testing::read_file;
using testing::GuiApp;
using testing::PageDriver;

// Everything a person sees of the page's controls: snapshot().
constexpr std::string_view kSnapshot = R"js(
const snapshot = () => {
const line = $('update-result');
return {
  server: $('server').textContent, version: $('version').textContent,
  autostart: view($('autostart')), autoUpdate: view($('autoUpdate')),
  notchRow: shown($('notchRow')), notchLabel: $('notchLabel').textContent, notchHint: $('notchHint').textContent,
  notch: view($('notch')), notchActions: shown($('notchActions')),
  chat: $('chat').textContent, voice: $('voice').textContent,
  recording: [...document.querySelectorAll('.key.recording')].map((b) => b.id),
  saveKeys: view($('saveKeys')), keysMsg: $('keysMsg').textContent, keysMsgStyle: $('keysMsg').className,
  install: view($('install')), update: view($('update')),
  status: line ? line.textContent : null,
  statusAfterButtons: line ? line.parentElement.id === 'updateActions' && line.previousElementSibling === $('update') : null,
};
};
)js";

// Runs `actions`, then answers the snapshot with the fields of `extra` (a JavaScript object) added.
std::string state_after(std::string_view actions, std::string_view extra = "{}") {
  return std::string(kSnapshot) + std::string(actions) + "\nreturn Object.assign(snapshot(), " +
         std::string(extra) + ");";
}

class SettingsPage : public ::testing::Test {
 protected:
  // Starts the app with `settings` as its settings file and opens the settings window.
  void open(std::optional<std::string> settings = std::nullopt) {
    if (settings) gui.write_settings(*settings);
    ASSERT_TRUE(gui.start());
    driver.attach();
    // Launched, with its main window: then the settings window as the tray's item opens it.
    ASSERT_TRUE(
        gui.pump_until([&] { return gui.app().get_window("main").has_value(); }, std::chrono::seconds(30)));
    open_settings_window(gui.app());
    ASSERT_TRUE(driver.wait_for_page("config", "config.html"));
  }
  json state(std::string_view actions = "", std::string_view extra = "{}") {
    return driver.value("config", state_after(actions, extra));
  }
  json settings_file() { return json::parse(read_file(gui.config_dir() / "settings.json"), nullptr, false); }
  fs::path shots() const { return fs::path(QV_TEST_OUTPUT_DIR); }

  GuiApp gui;
  PageDriver driver{gui};
};

TEST_F(SettingsPage, ShowsTheSettingsOfTheApp) {
  open(R"({"server_url": "http://127.0.0.1:9/", "shortcut_voice": "", "manual_updates": true})");
  const json s = state();
  EXPECT_EQ(s["server"], "http://127.0.0.1:9/");
  EXPECT_EQ(s["version"], "0.3.5");
  EXPECT_EQ(s["autostart"]["checked"], false);
  EXPECT_EQ(s["autoUpdate"]["checked"], false);
  // The chat shortcut was never set: its default; the voice one is off.
  EXPECT_EQ(s["chat"], "Ctrl + Shift + Space");
  EXPECT_EQ(s["voice"], "Desligado");
  EXPECT_EQ(s["saveKeys"]["disabled"], true);
  EXPECT_EQ(s["keysMsg"], "");
  // No notch app has reported yet: the Mac counts as having a notch, and the notch is wanted.
  EXPECT_EQ(s["notchRow"], true);
  EXPECT_EQ(s["notchLabel"], "Vesk no notch");
  EXPECT_EQ(s["notch"]["checked"], true);
  EXPECT_EQ(s["notch"]["disabled"], false);
  EXPECT_EQ(s["notchActions"], true);
  EXPECT_EQ(s["install"]["shown"], false);
  EXPECT_EQ(s["update"]["text"], "Procurar atualização");
  EXPECT_TRUE(s["status"].is_null());
  EXPECT_EQ(driver.value("config", "return document.title;"), "Configurações do Qel Vesk");
  EXPECT_EQ(gui.calls_of("get_settings").size(), 1u);
}

// Pictures for a person to look at: the page at its first size and at its smallest, light and dark, with
// a message in each line that can hold one.
TEST_F(SettingsPage, Screenshots) {
  open(R"({"server_url": "https://vesk.exemplo.com.br/", "shortcut_voice": ""})");
  (void)state(
      "$('chat').click();"
      " document.dispatchEvent(new KeyboardEvent('keydown', {key: 'k', code: 'KeyK', bubbles: true, "
      "cancelable: true}));");
  for (const bool dark : {false, true}) {
    driver.set_dark(dark);
    const std::string theme = dark ? "dark" : "light";
    for (const shell::Size size : {shell::Size{520, 640}, shell::Size{380, 480}}) {
      ASSERT_TRUE(driver.resize("config", size));
      const std::string name =
          "settings_page_" + std::to_string(size.width) + "x" + std::to_string(size.height) + "_" + theme;
      (void)driver.value("config", "window.scrollTo(0, 0); await pause(100);");
      EXPECT_TRUE(driver.screenshot("config", shots() / (name + ".png")));
      (void)driver.value("config", "window.scrollTo(0, document.body.scrollHeight); await pause(100);");
      EXPECT_TRUE(driver.screenshot("config", shots() / (name + "_end.png")));
    }
  }
  driver.set_dark(false);
  // Nothing sticks out sideways at the smallest size.
  EXPECT_EQ(driver.value("config", "return document.documentElement.scrollWidth <= window.innerWidth;"),
            true);
}

TEST_F(SettingsPage, WithoutAServerSaysSo) {
  open();
  const json s = state();
  EXPECT_EQ(s["server"], "nenhum (conecte na janela principal)");
  EXPECT_EQ(s["chat"], "Ctrl + Shift + Space");
  EXPECT_EQ(s["voice"], "Ctrl + Shift + Enter");
  EXPECT_EQ(s["autoUpdate"]["checked"], true);
}

// What the page shows while get_settings fails: the placeholders, the switches off, the key buttons empty.
TEST_F(SettingsPage, AFailedReadLeavesThePlaceholders) {
  gui.answer_instead("get_settings", "estado indisponível", true);
  open();
  const json s = state();
  EXPECT_EQ(s["server"], "—");
  EXPECT_EQ(s["version"], "—");
  EXPECT_EQ(s["autostart"]["checked"], false);
  EXPECT_EQ(s["autoUpdate"]["checked"], false);
  EXPECT_EQ(s["chat"], "");
  EXPECT_EQ(s["voice"], "");
  EXPECT_EQ(s["notchRow"], false);
  EXPECT_EQ(s["notchActions"], false);
  EXPECT_EQ(s["install"]["shown"], false);
}

// Each switch calls its command with its new state and shows the state the app answers.
TEST_F(SettingsPage, SwitchesCallTheirCommands) {
  open(R"({"server_url": "http://127.0.0.1:9/"})");
  const fs::path autostart_entry =
      gui.xdg_config_home() / "autostart" / (gui.app().identity().identifier + ".desktop");

  // Flips the switch and answers the page once the app has run the command and the page has its answer.
  auto flip = [&](const std::string& id, const std::string& command) {
    const std::size_t before = gui.calls_of(command).size();
    (void)state("$('" + id + "').click();");
    EXPECT_TRUE(
        gui.pump_until([&] { return gui.calls_of(command).size() == before + 1; }, std::chrono::seconds(10)));
    return state("await pause(300);");
  };
  json s = flip("autostart", "set_autostart");
  EXPECT_EQ(s["autostart"]["checked"], true);
  EXPECT_TRUE(fs::exists(autostart_entry));
  s = flip("autostart", "set_autostart");
  EXPECT_EQ(s["autostart"]["checked"], false);
  EXPECT_FALSE(fs::exists(autostart_entry));

  s = flip("autoUpdate", "set_auto_update");
  EXPECT_EQ(s["autoUpdate"]["checked"], false);
  EXPECT_EQ(settings_file()["manual_updates"], true);
  s = flip("autoUpdate", "set_auto_update");
  EXPECT_EQ(s["autoUpdate"]["checked"], true);
  EXPECT_EQ(settings_file()["manual_updates"], false);

  // Turning the notch off hides its preferences; on again shows them.
  s = flip("notch", "set_notch");
  EXPECT_EQ(s["notch"]["checked"], false);
  EXPECT_EQ(s["notchActions"], false);
  EXPECT_EQ(settings_file()["notch_off"], true);
  s = flip("notch", "set_notch");
  EXPECT_EQ(s["notch"]["checked"], true);
  EXPECT_EQ(s["notchActions"], true);
  EXPECT_EQ(settings_file()["notch_off"], false);

  const std::vector<json> expected_autostart = {{{"enabled", true}}, {{"enabled", false}}};
  EXPECT_EQ(gui.calls_of("set_autostart"), expected_autostart);
  const std::vector<json> expected_auto_update = {{{"enabled", false}}, {{"enabled", true}}};
  EXPECT_EQ(gui.calls_of("set_auto_update"), expected_auto_update);
  const std::vector<json> expected_notch = {{{"enabled", false}}, {{"enabled", true}}};
  EXPECT_EQ(gui.calls_of("set_notch"), expected_notch);
}

// A command that fails puts its switch back; the page shows nothing else.
TEST_F(SettingsPage, AFailedSwitchFlipsBack) {
  // The start-at-login folder is a file: the entry cannot be written.
  fs::create_directories(gui.xdg_config_home());
  std::ofstream(gui.xdg_config_home() / "autostart") << "não é uma pasta";
  gui.answer_instead("set_notch", "falhou", true);
  gui.answer_instead("set_auto_update", "falhou", true);
  open();
  for (const std::string id : {"autostart", "notch", "autoUpdate"}) {
    SCOPED_TRACE(id);
    const std::string before = "$('" + id + "').checked";
    const json s = state("const was = " + before + "; $('" + id + "').click(); await until(() => $('" + id +
                         "').checked === was, 5000); await pause(300);");
    EXPECT_EQ(s[id]["checked"], id != "autostart");  // start at login starts off, the other two on
  }
  EXPECT_EQ(gui.calls_of("set_autostart").size(), 1u);
  EXPECT_EQ(gui.calls_of("set_notch").size(), 1u);
  EXPECT_EQ(gui.calls_of("set_auto_update").size(), 1u);
  const json s = state();
  EXPECT_EQ(s["notchActions"], true);
}

// "Trocar servidor…": the window closes and the main window goes back to the start page, the server
// forgotten.
TEST_F(SettingsPage, ChangeServerClosesTheWindowAndForgetsTheServer) {
  qv::testing::FakePeer server;
  server.route(
      "GET", "/admin/",
      qv::testing::Reply{.body = "<!doctype html><title>Painel</title>", .content_type = "text/html"});
  open(R"({"server_url": ")" + server.base_url() + R"(/"})");
  ASSERT_TRUE(gui.pump_until([&] { return server.request_count() >= 1; }, std::chrono::seconds(20)));
  (void)driver.ask("config", "$('change').click(); return true;", std::chrono::seconds(2));
  ASSERT_TRUE(gui.pump_until(
      [&] {
        auto main = gui.app().get_window("main");
        return !gui.app().get_window("config") && main &&
               main->url().value_or("") == shell::app_url("index.html");
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(gui.calls_of("change_server").size(), 1u);
  EXPECT_TRUE(settings_file()["server_url"].is_null());
}

// With the notch app (the test's stand-in) running: what it reports shows in the notch row, and
// "Preferências do notch…" reaches it.
TEST(SettingsPageNotch, FollowsWhatTheNotchAppReports) {
  const qv::testing::TempDir dir("qv-gui-notch");
  const fs::path root = dir.path();
  const fs::path log = root / "notch.log";
  const fs::path script = root / "script.txt";
  ::setenv("QEL_VESK_NOTCH_APP", QV_FAKE_NOTCH_APP, 1);
  ::setenv("FAKE_NOTCH_LOG", log.c_str(), 1);
  ::setenv("FAKE_NOTCH_SCRIPT", script.c_str(), 1);
  struct Case {
    std::string script;
    bool available;
  };
  for (const Case& c : {Case{"say pronto\nreport\nserve\n", true}, Case{"say sem-notch\nexit 0\n", false}}) {
    SCOPED_TRACE(c.script);
    std::ofstream(script) << c.script;
    fs::remove(log);
    GuiApp gui;
    PageDriver driver(gui);
    ASSERT_TRUE(gui.start());
    driver.attach();
    const std::string word = c.available ? "pronto" : "sem-notch";
    // The app has read the notch app's first line once get_settings says so.
    ASSERT_TRUE(gui.pump_until([&] { return read_file(log).find("start") != std::string::npos; },
                               std::chrono::seconds(20)));
    open_settings_window(gui.app());
    ASSERT_TRUE(driver.wait_for_page("config", "config.html"));
    json s;
    for (int i = 0; i < 20; ++i) {
      s = driver.value("config", std::string(kSnapshot) + "return snapshot();");
      if (s["notch"]["disabled"] == !c.available && (c.available ? s["notchActions"] == true : true)) break;
      ASSERT_TRUE(driver.reload("config"));
    }
    EXPECT_EQ(s["notchRow"], true);
    EXPECT_EQ(s["notch"]["checked"], c.available);
    EXPECT_EQ(s["notch"]["disabled"], !c.available);
    EXPECT_EQ(s["notchActions"], c.available);
    if (c.available) {
      (void)driver.value("config", "$('notchPrefs').click(); return true;");
      EXPECT_TRUE(gui.pump_until([&] { return read_file(log).find("recv\tsettings") != std::string::npos; },
                                 std::chrono::seconds(10)))
          << read_file(log);
    } else {
      EXPECT_EQ(s["notchHint"],
                "Este Mac não tem notch na tela: o Vesk fica só no app e no ícone da barra de menus.");
    }
  }
  ::unsetenv("QEL_VESK_NOTCH_APP");
  ::unsetenv("FAKE_NOTCH_LOG");
  ::unsetenv("FAKE_NOTCH_SCRIPT");
}

// A key pressed while a key button records.
struct KeyPress {
  std::string key;
  std::string code;
  std::string mods;  // any of "c" (Control), "m" (Meta), "a" (Alt), "s" (Shift)
};

std::string press(const KeyPress& k) {
  auto has = [&](char c) { return k.mods.find(c) != std::string::npos ? "true" : "false"; };
  return "pressed.push((document.activeElement || document.body).dispatchEvent(new KeyboardEvent('keydown', {"
         "key: " +
         json(k.key).dump() + ", code: " + json(k.code).dump() + ", ctrlKey: " + has('c') +
         ", metaKey: " + has('m') + ", altKey: " + has('a') + ", shiftKey: " + has('s') +
         ", bubbles: true, cancelable: true})));\n";
}

struct RecorderCase {
  std::string name;
  std::vector<KeyPress> keys;
  std::string chat;     // what the chat button shows afterwards
  bool recording;       // the chat button still records
  std::string message;  // the message line
  bool save_enabled;
};

TEST_F(SettingsPage, RecorderFollowsTheKeyRules) {
  open();
  const std::string modifiers = "Use ao menos um modificador (⌘/Ctrl, ⌥/Alt ou Shift).";
  const std::vector<RecorderCase> cases = {
      {"control shift and a letter", {{"K", "KeyK", "cs"}}, "Ctrl + Shift + K", false, "", true},
      {"escape keeps the old one", {{"Escape", "Escape", ""}}, "Ctrl + Shift + Space", false, "", false},
      {"backspace turns it off", {{"Backspace", "Backspace", ""}}, "Desligado", false, "", true},
      {"delete turns it off", {{"Delete", "Delete", ""}}, "Desligado", false, "", true},
      {"a letter alone is refused", {{"k", "KeyK", ""}}, "Aperte a combinação…", true, modifiers, false},
      {"a modifier alone waits",
       {{"Shift", "ShiftLeft", "s"}, {"Control", "ControlLeft", "cs"}},
       "Aperte a combinação…",
       true,
       "",
       false},
      {"then a key after the refusal", {{"k", "KeyK", ""}, {"K", "KeyK", "a"}}, "Alt + K", false, "", true},
      {"a function key alone", {{"F5", "F5", ""}}, "F5", false, "", true},
      {"meta is Super here", {{"1", "Digit1", "ma"}}, "Win + Alt + 1", false, "", true},
      {"an arrow", {{"ArrowUp", "ArrowUp", "c"}}, "Ctrl + Seta Up", false, "", true},
      {"the saved combination again", {{" ", "Space", "cs"}}, "Ctrl + Shift + Space", false, "", false},
      {"every modifier in order",
       {{"Enter", "Enter", "csam"}},
       "Ctrl + Win + Alt + Shift + Enter",
       false,
       "",
       true},
  };
  for (const RecorderCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string script = "$('defaults').click(); $('chat').click(); const pressed = [];\n";
    for (const KeyPress& k : c.keys) script += press(k);
    const json s = state(script, "{pressed}");
    EXPECT_EQ(s["chat"], c.chat);
    EXPECT_EQ(s["recording"], c.recording ? json::array({"chat"}) : json::array());
    EXPECT_EQ(s["keysMsg"], c.message);
    if (!c.message.empty()) {
      EXPECT_EQ(s["keysMsgStyle"], "message error");
    }
    EXPECT_EQ(s["saveKeys"]["disabled"], !c.save_enabled);
    EXPECT_EQ(s["voice"], "Ctrl + Shift + Enter");
    // Every key went to the recorder: none kept its default action.
    for (const json& not_cancelled : s["pressed"]) EXPECT_EQ(not_cancelled, false);
  }
  // Escape ends the last case's recording; clicks move and stop it, and clear the message line.
  json s = state(
      "$('defaults').click(); $('chat').click(); $('chat').dispatchEvent(new KeyboardEvent('keydown', {key: "
      "'k', code: 'KeyK', bubbles: true, cancelable: true}));");
  EXPECT_EQ(s["keysMsg"], modifiers);
  s = state("$('voice').click();");
  EXPECT_EQ(s["recording"], json::array({"voice"}));
  EXPECT_EQ(s["chat"], "Ctrl + Shift + Space");
  EXPECT_EQ(s["voice"], "Aperte a combinação…");
  EXPECT_EQ(s["keysMsg"], "");
  s = state("$('voice').click();");
  EXPECT_EQ(s["recording"], json::array());
  EXPECT_EQ(s["voice"], "Ctrl + Shift + Enter");
  // Not recording: keys are the page's again.
  s = state("const pressed = []; " + press({"Backspace", "Backspace", ""}), "{pressed}");
  EXPECT_EQ(s["pressed"], json::array({true}));
  EXPECT_EQ(s["voice"], "Ctrl + Shift + Enter");
  EXPECT_TRUE(gui.calls_of("save_shortcuts").empty());
}

// The page in a web view that names a Mac as its platform: the Mac's key names and modifiers.
TEST(SettingsPageOnAMac, RecordsAndShowsTheMacKeys) {
  GuiApp gui;
  PageDriver driver(gui);
  gui.write_settings(R"({"shortcut_voice": "Ctrl+ArrowUp"})");
  ASSERT_TRUE(gui.start());
  driver.attach();
  ASSERT_TRUE(
      gui.pump_until([&] { return gui.app().get_window("main").has_value(); }, std::chrono::seconds(30)));
  shell::WindowOptions options = settings_window_options();
  options.init_scripts.push_back(
      {"Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel' });"});
  ASSERT_TRUE(gui.app().create_window(std::move(options)).ok());
  ASSERT_TRUE(driver.wait_for_page("config", "config.html"));
  const json shown = driver.value("config",
                                  "await until(() => $('chat').textContent !== ''); return "
                                  "[navigator.platform, $('chat').textContent, $('voice').textContent];");
  EXPECT_EQ(shown, json::array({"MacIntel", "⌘ ⇧ Space", "⌃ Seta Up"}));

  const std::vector<std::pair<KeyPress, std::string>> cases = {
      {{"k", "KeyK", "ms"}, "⌘ ⇧ K"},    // Command+Shift+K: CmdOrCtrl+Shift+KeyK
      {{"1", "Digit1", "ca"}, "⌃ ⌥ 1"},  // Control+Option+1: Ctrl+Alt+Digit1
      {{"Enter", "Enter", "mcas"}, "⌘ ⌃ ⌥ ⇧ Enter"},
  };
  for (const auto& [key, display] : cases) {
    SCOPED_TRACE(display);
    EXPECT_EQ(driver.value("config", "$('chat').click(); const pressed = [];" + press(key) +
                                         "return $('chat').textContent;"),
              display);
  }
  // The recorded texts, as saving sends them.
  (void)driver.value(
      "config",
      "$('voice').click(); const pressed = [];" + press({"k", "KeyK", "ms"}) +
          "$('saveKeys').click(); await until(() => $('keysMsg').textContent !== ''); return true;");
  ASSERT_EQ(gui.calls_of("save_shortcuts").size(), 1u);
  EXPECT_EQ(gui.calls_of("save_shortcuts")[0],
            (json{{"chat", "CmdOrCtrl+Ctrl+Alt+Shift+Enter"}, {"voice", "CmdOrCtrl+Shift+KeyK"}}));
  EXPECT_EQ(driver.value("config", "$('chat').click(); const pressed = [];" + press({"k", "KeyK", ""}) +
                                       "return $('keysMsg').textContent;"),
            "Use ao menos um modificador (⌘/Ctrl, ⌥/Alt ou Shift).");
}

TEST_F(SettingsPage, SavesTheShortcutPair) {
  open();
  const std::string record_chat =
      "$('chat').click(); document.dispatchEvent(new KeyboardEvent('keydown', {key: 'K', code: 'KeyK', "
      "ctrlKey: "
      "true, shiftKey: true, bubbles: true, cancelable: true}));";
  json s = state(record_chat + "$('saveKeys').click(); await until(() => $('keysMsg').textContent !== '');");
  EXPECT_EQ(s["keysMsg"], "Atalhos salvos.");
  EXPECT_EQ(s["keysMsgStyle"], "message ok");
  EXPECT_EQ(s["saveKeys"]["disabled"], true);
  EXPECT_EQ(s["chat"], "Ctrl + Shift + K");
  ASSERT_EQ(gui.calls_of("save_shortcuts").size(), 1u);
  EXPECT_EQ(gui.calls_of("save_shortcuts")[0],
            (json{{"chat", "CmdOrCtrl+Shift+KeyK"}, {"voice", "CmdOrCtrl+Shift+Enter"}}));
  EXPECT_EQ(settings_file()["shortcut_chat"], "CmdOrCtrl+Shift+KeyK");

  // "Voltar ao padrão" after a change enables saving; saving the same pair twice is refused by the app.
  s = state("$('defaults').click();");
  EXPECT_EQ(s["chat"], "Ctrl + Shift + Space");
  EXPECT_EQ(s["saveKeys"]["disabled"], false);
  s = state(
      "$('voice').click(); document.dispatchEvent(new KeyboardEvent('keydown', {key: ' ', code: 'Space', "
      "ctrlKey: "
      "true, shiftKey: true, bubbles: true, cancelable: true}));"
      "$('keysMsg').textContent = ''; $('saveKeys').click(); await until(() => $('keysMsg').textContent !== "
      "'');");
  EXPECT_EQ(s["keysMsg"], "Os dois atalhos são iguais.");
  EXPECT_EQ(s["keysMsgStyle"], "message error");
  EXPECT_EQ(s["saveKeys"]["disabled"], false);
  EXPECT_EQ(settings_file()["shortcut_chat"], "CmdOrCtrl+Shift+KeyK");

  // Back to the defaults, saved: "Voltar ao padrão" then leaves saving disabled.
  s = state(
      "$('defaults').click(); $('saveKeys').click(); await until(() => $('keysMsg').textContent === 'Atalhos "
      "salvos.');"
      "$('defaults').click();");
  EXPECT_EQ(s["saveKeys"]["disabled"], true);
  EXPECT_EQ(s["voice"], "Ctrl + Shift + Enter");
}

// Against the fake update server; the app's bundle folder is one the installation cannot replace.
class SettingsPageUpdates : public SettingsPage {
 protected:
  void SetUp() override {
    ASSERT_TRUE(signer.ready());
    root = std::make_unique<qv::testing::TempDir>("qv-gui-bundle");
    package = qv::testing::make_package(
        {{"Contents/MacOS/qel-vesk-desktop", "new", qv::testing::PackageEntry::Kind::file, 0755}});
    shell::UpdaterOptions options;
    options.allow_loopback_http = true;
    options.bundle_dir = root->path() / "nao-existe" / "Qel Vesk.app";
    options.executable_name = "qel-vesk-desktop";
    gui.use_update_server(server.endpoint_template(), signer.public_key_base64(), options);
  }
  void TearDown() override {
    server.peer().stop();
    root.reset();
  }
  void offer() {
    server.publish(signer, "0.4.0", "p.tar.gz", package, shell::update_target(), shell::update_arch());
  }

  qv::testing::Signer signer;
  qv::testing::FakeUpdateServer server{"/desktop/" + std::string(shell::update_target()) + "/" +
                                       std::string(shell::update_arch()) + "/0.3.5"};
  std::unique_ptr<qv::testing::TempDir> root;
  std::string package;
};

constexpr std::string_view kCheck =
    "$('update').click(); const during = view($('update'));"
    " await until(() => !$('update').disabled, 20000);";

TEST_F(SettingsPageUpdates, CheckInstallAndCheckAgain) {
  server.no_update();
  open();
  json s = state(kCheck, "{during}");
  EXPECT_EQ(s["during"]["text"], "Procurando…");
  EXPECT_EQ(s["during"]["disabled"], true);
  EXPECT_EQ(s["update"]["text"], "Procurar atualização");
  EXPECT_EQ(s["status"], "Você já está na versão mais nova (0.3.5).");
  EXPECT_EQ(s["statusAfterButtons"], true);
  EXPECT_EQ(s["install"]["shown"], false);

  offer();
  s = state(kCheck);
  EXPECT_EQ(
      s["status"],
      "Versão 0.4.0 baixada e pronta. Clique em \"Instalar e reiniciar\" (o app fecha e volta em alguns "
      "segundos).");
  EXPECT_EQ(s["install"]["shown"], true);
  EXPECT_EQ(s["install"]["text"], "Instalar 0.4.0 e reiniciar");
  EXPECT_EQ(s["install"]["disabled"], false);
  (void)driver.value("config", "window.scrollTo(0, document.body.scrollHeight); await pause(100);");
  EXPECT_TRUE(driver.screenshot("config", shots() / "settings_page_update_ready.png"));

  // The installation cannot replace the bundle: the button goes, the status line says why.
  s = state(
      "$('install').click(); const during = view($('install')); const said = $('update-result').textContent;"
      " await until(() => $('install').hidden, 20000);",
      "{during, said}");
  EXPECT_EQ(s["during"]["text"], "Instalando…");
  EXPECT_EQ(s["during"]["disabled"], true);
  EXPECT_EQ(s["said"], "Instalando… o app fecha e volta sozinho em alguns segundos.");
  EXPECT_EQ(s["install"]["shown"], false);
  EXPECT_EQ(s["status"].get<std::string>().rfind("Não consegui instalar a atualização: ", 0), 0u)
      << s["status"];
  EXPECT_EQ(gui.calls_of("install_update").size(), 1u);

  // A later check finds the version again and shows the button again.
  s = state(kCheck);
  EXPECT_EQ(s["install"]["shown"], true);
  EXPECT_EQ(s["install"]["text"], "Instalar 0.4.0 e reiniciar");

  // A page opened while a version waits shows the button from the start.
  ASSERT_TRUE(driver.reload("config"));
  s = state();
  EXPECT_EQ(s["install"]["shown"], true);
  EXPECT_EQ(s["install"]["text"], "Instalar 0.4.0 e reiniciar");
  EXPECT_TRUE(s["status"].is_null());
}

// The failures that the app cannot be brought to give here: a check refused, and no version held.
TEST_F(SettingsPageUpdates, FailuresGoToTheStatusLine) {
  gui.answer_instead("check_updates", "sem rede", true);
  gui.answer_instead("get_settings", json{{"server", nullptr},
                                          {"autostart", false},
                                          {"shortcutChat", ""},
                                          {"shortcutVoice", ""},
                                          {"version", "0.3.5"},
                                          {"autoUpdate", true},
                                          {"updateReady", "0.4.0"},
                                          {"notch", nullptr}});
  open();
  json s = state(kCheck);
  EXPECT_EQ(s["status"], "Não consegui procurar atualização: sem rede");
  // The check failed: what was known of a downloaded version stays.
  EXPECT_EQ(s["install"]["shown"], true);
  s = state("$('install').click(); await until(() => $('install').hidden, 20000);");
  EXPECT_EQ(s["status"], "Nenhuma versão baixada. Clique em \"Procurar atualização\".");
  EXPECT_EQ(s["install"]["disabled"], false);
  EXPECT_EQ(s["notchRow"], false);
}

struct NotchCase {
  json notch;
  std::string label;
  std::string hint;
  bool on;
  bool disabled;
  bool prefs;
};

TEST_F(SettingsPage, NotchRowFollowsTheNotchDescription) {
  const std::string notch_hint =
      "O Vesk fica no notch da tela do Mac: clique nele para conversar; os botões abrem as telas aqui no "
      "app.";
  const std::string island_hint =
      "Uma ilha no topo da tela com o Quenzo e o que o Vesk está fazendo: clique para abrir a conversa, "
      "falar com "
      "o Vesk ou ir às telas do app. Some sozinha com app em tela cheia.";
  const std::string no_notch =
      "Este Mac não tem notch na tela: o Vesk fica só no app e no ícone da barra de menus.";
  auto n = [](const char* kind, json available, bool enabled) {
    return json{{"enabled", enabled}, {"available", available}, {"kind", kind}};
  };
  const std::vector<NotchCase> cases = {
      {n("notch", true, true), "Vesk no notch", notch_hint, true, false, true},
      {n("notch", nullptr, true), "Vesk no notch", notch_hint, true, false, true},
      {n("notch", true, false), "Vesk no notch", notch_hint, false, false, false},
      {n("notch", false, true), "Vesk no notch", no_notch, false, true, false},
      {n("notch", false, false), "Vesk no notch", no_notch, false, true, false},
      {n("ilha", true, true), "Vesk no topo da tela", island_hint, true, false, false},
      {n("ilha", nullptr, false), "Vesk no topo da tela", island_hint, false, false, false},
      {n("ilha", false, true), "Vesk no topo da tela", no_notch, false, true, false},
  };
  auto settings_with = [](json notch) {
    return json{{"server", "https://vesk.exemplo.com.br/"},
                {"autostart", false},
                {"shortcutChat", "CmdOrCtrl+Shift+Space"},
                {"shortcutVoice", "CmdOrCtrl+Shift+Enter"},
                {"version", "0.3.5"},
                {"autoUpdate", true},
                {"updateReady", nullptr},
                {"notch", std::move(notch)}};
  };
  gui.answer_instead("get_settings", settings_with(cases[0].notch));
  open();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const NotchCase& c = cases[i];
    SCOPED_TRACE(c.notch.dump());
    gui.answer_instead("get_settings", settings_with(c.notch));
    if (i > 0) {
      ASSERT_TRUE(driver.reload("config"));
    }
    const json s = state();
    EXPECT_EQ(s["notchRow"], true);
    EXPECT_EQ(s["notchLabel"], c.label);
    EXPECT_EQ(s["notchHint"], c.hint);
    EXPECT_EQ(s["notch"]["checked"], c.on);
    EXPECT_EQ(s["notch"]["disabled"], c.disabled);
    EXPECT_EQ(s["notchActions"], c.prefs);
  }
  // An island turned on from the page keeps its preferences hidden.
  gui.answer_instead("get_settings", settings_with(cases[6].notch));
  ASSERT_TRUE(driver.reload("config"));
  (void)state("$('notch').click();");
  ASSERT_TRUE(
      gui.pump_until([&] { return gui.calls_of("set_notch").size() == 1; }, std::chrono::seconds(10)));
  const json s = state("await pause(300);");
  EXPECT_EQ(s["notch"]["checked"], true);
  EXPECT_EQ(s["notchActions"], false);
  // No description at all: no row.
  gui.answer_instead("get_settings", settings_with(nullptr));
  ASSERT_TRUE(driver.reload("config"));
  EXPECT_EQ(state()["notchRow"], false);
}

}  // namespace
}  // namespace qv::desktop
