// The tray, its menu and the other two menus, what every menu id does, the tray click, start at login and
// the settings window, on the headless backend.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "desktop_fixture.h"
#include "notch.h"
#include "qv/shell/assets.h"
#include "qv/shell/autostart.h"
#include "settings_summary.h"
#include "settings_window.h"
#include "tray.h"

namespace qv::desktop {
namespace {

using testing::DesktopApp;

// A menu as lines: one per entry, "  " per level, items as "id|text|accelerator|check mark".
void flatten(const shell::Menu& menu, int depth, std::vector<std::string>& out) {
  // Depth starts at 0 in lines_of and grows by one per submenu, so it is never negative and the
  // cast loses nothing. An entry two levels down starts with four spaces.
  const std::string pad(static_cast<std::size_t>(depth) * 2, ' ');
  for (const auto& e : menu) {
    // There is no default case: a kind other than these three would add no line, so a new kind
    // needs its own case here to show up in the expected lists.
    switch (e.kind) {
      case shell::MenuEntry::Kind::separator:
        out.push_back(pad + "---");
        break;
      case shell::MenuEntry::Kind::submenu:
        out.push_back(pad + "[" + e.text + "]");
        // The recursion appends to the same vector, so a submenu's entries follow its title at
        // once. An empty submenu leaves just its title line.
        flatten(e.entries, depth + 1, out);
        break;
      case shell::MenuEntry::Kind::item: {
        // The accelerator's field is written even when it is empty, so a plain item ends in a bar
        // ("open|Abrir Qel Vesk|") and an unmarked check item without accelerator ends in "||[ ]".
        std::string line = pad + e.item->id() + "|" + e.item->text() + "|" + e.item->accelerator();
        if (e.item->is_check()) line += e.item->checked() ? "|[x]" : "|[ ]";
        // Enabled items get no suffix, so an expected line without "|off" also asserts that the
        // item can be chosen.
        if (!e.item->enabled()) line += "|off";
        out.push_back(line);
        break;
      }
    }
  }
}

// The tests compare the whole result with an ordered list, so an extra, lost or moved entry fails
// them just as a changed text does.
std::vector<std::string> lines_of(const shell::Menu& menu) {
  std::vector<std::string> out;
  flatten(menu, 0, out);
  return out;
}

// Asks the shell for the path under the running app's identifier. The test that lays an entry
// before start() spells the path out itself instead.
std::filesystem::path autostart_entry(DesktopApp& d) {
  return shell::autostart_entry_path(d.app().identity().identifier);
}

// Sends a command the way a page in `window` would, through the backend's page bridge. The answer
// is shared with the bridge and may still be open when this returns, so look at `answered` before
// `ok`, `value` or `error`. Without arguments the command gets an empty object, not null.
std::shared_ptr<const shell::CallAnswer> call(DesktopApp& d, const std::string& window,
                                              const std::string& command,
                                              nlohmann::json args = nlohmann::json::object()) {
  shell::PageCall c;
  c.command = command;
  c.args = std::move(args);
  return d.backend().page_invoke(window, std::move(c));
}

// The notch app's input as a pipe the test reads.
class NotchInput {
 public:
  // Needs a started app, since it swaps the descriptor inside the notch state. What the app wrote
  // to its earlier descriptor does not show up here; from now on its lines for the notch app land
  // in this pipe.
  explicit NotchInput(DesktopApp& d) {
    int fds[2];
    // O_NONBLOCK lets take() return at once when nothing was written, where a blocking read would
    // hang the tests that expect silence. O_CLOEXEC keeps both ends out of programs the app
    // starts.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
    read_ = fds[0];
    // The write end now belongs to the notch state; this object keeps and closes the read end
    // alone.
    notch_state(d.app())->stdin_fd.with_or_die("t", [&](int& fd) { fd = fds[1]; });
  }
  ~NotchInput() { ::close(read_); }
  // Returns what was written since the last call, up to 256 bytes, and an empty string when there
  // is nothing to read. Lines written together come back together, so comparing with "quit\n" also
  // shows that nothing else was sent.
  std::string take() {
    char buf[256];
    const ssize_t n = ::read(read_, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  int read_ = -1;
};

TEST(TrayMenuTest, TrayMenuStructureTextsAndMarks) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  const shell::TraySpec* tray = d.backend().tray("main");
  // A fatal check, because the lines below read through the pointer.
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->tooltip, "Qel Vesk");
  // With the menu kept off the left click, that click is free to bring up the main window, which
  // TrayClickTest checks.
  EXPECT_FALSE(tray->menu_on_left_click);
  // With no settings and no autostart entry laid beforehand, "autostart" starts unmarked and
  // "notch-show" starts marked: the notch is on until the settings turn it off.
  EXPECT_EQ(lines_of(tray->menu), (std::vector<std::string>{
                                      "[Aplicativo]",
                                      "  open|Abrir Qel Vesk|",
                                      "  new|Nova conversa|",
                                      "  voice|Falar com o Vesk|",
                                      "  ---",
                                      "  settings|Configurações…|",
                                      "  server|Trocar servidor…|",
                                      "  autostart|Iniciar com o sistema||[ ]",
                                      "  update|Procurar atualização|",
                                      "[Notch]",
                                      "  notch-open|Abrir o Vesk no notch|",
                                      "  ---",
                                      "  notch-show|Mostrar o Vesk no notch||[x]",
                                      "  notch-settings|Preferências do notch…|",
                                      "---",
                                      "quit|Sair do Qel Vesk|",
                                  }));
}

TEST(TrayMenuTest, AutostartItemIsMarkedWhenTheEntryIsThereAtStart) {
  DesktopApp d;
  // The entry of the app's identifier, in the test's own configuration folder.
  const auto entry =
      d.config_dir().parent_path() / "autostart" / (d.config_dir().filename().string() + ".desktop");
  // The output stream below does not create folders, so the parent must be there first.
  std::filesystem::create_directories(entry.parent_path());
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the entry
  // is complete before start() looks for it.
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=x\n";
  ASSERT_TRUE(d.start());
  // The item's mark and the settings answer are checked separately, since the tray and the
  // settings page each show their own.
  EXPECT_TRUE(d.app().expect_state<AutostartItem>()->item.checked());
  EXPECT_EQ(get_settings(d.app())["autostart"], true);
}

TEST(TrayMenuTest, AppMenuPutsTheSettingsEntryThirdAndASeparatorFourth) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  const auto& menu = d.backend().app_menu();
  ASSERT_TRUE(menu.has_value());
  // In the first submenu the settings entry is third, after "shell:hide" and a separator, and the
  // inserted separator keeps it apart from "shell:quit". The second submenu stays without it.
  EXPECT_EQ(lines_of(*menu), (std::vector<std::string>{
                                 "[Qel Vesk]",
                                 "  shell:hide|Ocultar Qel Vesk|CmdOrCtrl+H",
                                 "  ---",
                                 "  settings|Configurações…|CmdOrCtrl+,",
                                 "  ---",
                                 "  shell:quit|Sair do Qel Vesk|CmdOrCtrl+Q",
                                 "[Janela]",
                                 "  shell:minimize|Minimizar|CmdOrCtrl+M",
                                 "  shell:close|Fechar janela|CmdOrCtrl+W",
                             }));
}

TEST(TrayMenuTest, SettingsEntryIsOnlyInsertedIntoALeadingSubmenu) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  // Makes an enabled item without check mark or accelerator whose text equals its id, so item("a")
  // flattens to "a|a|".
  auto item = [&](const char* id) {
    return shell::MenuItem::create(d.app(), {id, id, true, std::nullopt, {}}).value();
  };
  // The first entry is an item, not a submenu, so the insertion has to leave the menu as it was.
  shell::Menu flat{shell::MenuEntry::of(item("a"))};
  insert_settings_entry(flat, item("settings"));
  EXPECT_EQ(lines_of(flat), std::vector<std::string>{"a|a|"});
  // An empty menu has no first entry to look at; the insertion must notice that before reading
  // one.
  shell::Menu empty;
  insert_settings_entry(empty, item("settings"));
  EXPECT_TRUE(empty.empty());
  // With one entry in the submenu there is no third place. The pair then goes to the end: settings
  // second, separator third.
  shell::Menu short_submenu{shell::MenuEntry::submenu("App", {shell::MenuEntry::of(item("a"))})};
  insert_settings_entry(short_submenu, item("settings"));
  EXPECT_EQ(lines_of(short_submenu),
            (std::vector<std::string>{"[App]", "  a|a|", "  settings|settings|", "  ---"}));
}

TEST(TrayMenuTest, PopupMenuOfShowAppMenu) {
  DesktopApp d;
  // The command belongs to the server's pages.
  d.write_settings(testing::settings_with_server("https://vesk.example"));
  ASSERT_TRUE(d.start());
  d.backend().finish_load("main");
  auto answer = call(d, "main", "show_app_menu");
  ASSERT_TRUE(answer->answered);
  ASSERT_TRUE(answer->ok) << answer->error;
  // The command answers success without a value; the effect to look for is the popup recorded by
  // the backend.
  EXPECT_TRUE(answer->value.is_null());
  ASSERT_EQ(d.backend().popups().size(), 1u);
  EXPECT_EQ(d.backend().popups()[0].label, "main");
  // The ids "new", "voice" and "settings" are the tray's own, so the same handler serves both
  // menus, though the settings text differs here ("Configurações do app…").
  EXPECT_EQ(lines_of(d.backend().popups()[0].menu), (std::vector<std::string>{
                                                        "new|Nova conversa|",
                                                        "voice|Falar com o Vesk|",
                                                        "---",
                                                        "reload|Recarregar|CmdOrCtrl+R",
                                                        "settings|Configurações do app…|CmdOrCtrl+,",
                                                    }));
  // Built anew for every call.
  ASSERT_TRUE(call(d, "main", "show_app_menu")->ok);
  ASSERT_EQ(d.backend().popups().size(), 2u);
  EXPECT_FALSE(d.backend().popups()[0].menu[0].item == d.backend().popups()[1].menu[0].item);

  // When the popup cannot open, the command must answer with the backend's text unchanged, not
  // report success.
  d.backend().fail_popups("o menu não abriu");
  answer = call(d, "main", "show_app_menu");
  ASSERT_TRUE(answer->answered);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->error, "o menu não abriu");
}

// ---- what each id does ----

struct MenuEventCase {
  // Becomes the suffix of the generated test name, so it must be unique and made of letters,
  // digits and underscores.
  const char* name;
  // Decides whether a server address is saved before the start, and with it whether "new" leads to
  // the server's chat page or to the app's own index.html.
  bool with_server;
  const char* id;
  // What the test checks afterwards.
  std::function<void(DesktopApp&, NotchInput&)> check;
};

class MenuEventTest : public ::testing::TestWithParam<MenuEventCase> {};

TEST_P(MenuEventTest, Acts) {
  const auto& c = GetParam();
  DesktopApp d;
  // The settings must be on disk before start(), so that the app comes up with the server already
  // configured.
  if (c.with_server) d.write_settings(testing::settings_with_server("https://vesk.example"));
  ASSERT_TRUE(d.start());
  d.backend().finish_load("main");
  // Start with the main window hidden, as after closing it.
  d.backend().user_close("main");
  // Cases that expect a visible window would prove nothing if it had been visible all along.
  ASSERT_FALSE(d.main().visible);
  NotchInput notch(d);
  d.backend().choose_menu_item("", c.id);
  // Runs what the menu handler posted, without moving the clock, before the case looks at the
  // result.
  d.scheduler().run_ready();
  c.check(d, notch);
}

// For ids that must be ignored: "notch" and "notch-" are near the real "notch-…" ids, "Settings"
// differs from "settings" by its capital, and "shell:about" belongs to the shell. It looks at each
// place where the other cases leave a trace: main window, exit, settings window, notch input and
// page scripts.
void expect_nothing(DesktopApp& d, NotchInput& notch) {
  EXPECT_FALSE(d.main().visible);
  EXPECT_FALSE(d.app().exit_requested());
  EXPECT_EQ(d.backend().window("config"), nullptr);
  EXPECT_EQ(notch.take(), "");
  EXPECT_TRUE(d.main().evaluated.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ids, MenuEventTest,
    ::testing::Values(
        MenuEventCase{"new_without_server", false, "new",
                      [](DesktopApp& d, NotchInput&) {
                        EXPECT_TRUE(d.main().visible);
                        // Without a server there is no chat page to open, so the window comes up
                        // on the app's own page.
                        EXPECT_EQ(d.main().url, shell::app_url("index.html"));
                      }},
        MenuEventCase{"new", true, "new",
                      [](DesktopApp& d, NotchInput&) {
                        EXPECT_TRUE(d.main().visible);
                        EXPECT_TRUE(d.main().focused);
                        EXPECT_EQ(d.main().url, "https://vesk.example/admin/chat");
                      }},
        MenuEventCase{"voice", true, "voice",
                      [](DesktopApp& d, NotchInput&) {
                        // Same page as "new"; the query "voz=1" is the sole difference between the
                        // two addresses.
                        EXPECT_EQ(d.main().url, "https://vesk.example/admin/chat?voz=1");
                        EXPECT_TRUE(d.main().visible);
                      }},
        MenuEventCase{"open", true, "open",
                      [](DesktopApp& d, NotchInput&) {
                        EXPECT_TRUE(d.main().visible);
                        EXPECT_TRUE(d.main().focused);
                        // "open" brings the window forward but does not navigate: the address is
                        // still the server's start page, not the chat.
                        EXPECT_EQ(d.main().url, "https://vesk.example/admin/");
                      }},
        MenuEventCase{"quit", false, "quit",
                      [](DesktopApp& d, NotchInput&) { EXPECT_TRUE(d.app().exit_requested()); }},
        MenuEventCase{"reload", true, "reload",
                      [](DesktopApp& d, NotchInput&) {
                        // The reload is a script run in the page, and it must not bring a hidden
                        // window up.
                        EXPECT_EQ(d.main().evaluated, std::vector<std::string>{"location.reload()"});
                        EXPECT_FALSE(d.main().visible);
                      }},
        MenuEventCase{"server_asks_the_page_first", true, "server",
                      [](DesktopApp& d, NotchInput&) {
                        // The server's page is shown, so it is asked to end its session before the switch.
                        ASSERT_EQ(d.main().evaluated.size(), 1u);
                        EXPECT_NE(d.main().evaluated[0].find("__QEL_VESK_NOTCH_SESSION_END__"),
                                  std::string::npos);
                      }},
        MenuEventCase{"settings", false, "settings",
                      [](DesktopApp& d, NotchInput&) {
                        const auto* config = d.backend().window("config");
                        ASSERT_NE(config, nullptr);
                        EXPECT_TRUE(config->visible);
                        EXPECT_FALSE(d.main().visible);
                      }},
        MenuEventCase{"notch_open", false, "notch-open",
                      [](DesktopApp&, NotchInput& notch) { EXPECT_EQ(notch.take(), "open\n"); }},
        MenuEventCase{"notch_settings", false, "notch-settings",
                      [](DesktopApp&, NotchInput& notch) { EXPECT_EQ(notch.take(), "settings\n"); }},
        MenuEventCase{"notch_show", false, "notch-show",
                      [](DesktopApp& d, NotchInput& notch) {
                        // Turned off: saved, the notch app told to quit, the item unmarked.
                        EXPECT_FALSE(notch_wanted(d.app()));
                        // If no settings file was written, the empty string stands in and the
                        // search fails as an ordinary expectation.
                        EXPECT_NE(d.read_settings().value_or("").find("\"notch_off\": true"),
                                  std::string::npos);
                        EXPECT_EQ(notch.take(), "quit\n");
                        // The menu's handles are copied out under the lock, and the mark is read
                        // after the lock is released.
                        auto items = notch_state(d.app())->menu.with_or_die("t", [](auto& m) { return *m; });
                        EXPECT_FALSE(items.show.checked());
                      }},
        MenuEventCase{"notch_alone", true, "notch", expect_nothing},
        MenuEventCase{"notch_dash", true, "notch-", expect_nothing},
        MenuEventCase{"capitals", true, "Settings", expect_nothing},
        MenuEventCase{"standard_of_the_shell", true, "shell:about", expect_nothing}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MenuEventTest, ReloadWithoutAMainWindowDoesNothing) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  // Destroying differs from the user's close button, which merely hides this window: afterwards
  // there is no window for the handler to find, and it must neither fail nor create one.
  ASSERT_TRUE(d.app().get_window("main")->destroy().ok());
  on_menu_event(d.app(), "reload");
  EXPECT_EQ(d.backend().window("main"), nullptr);
}

TEST(TrayClickTest, OnlyALeftClickOnReleaseShowsTheMainWindow) {
  using E = shell::TrayEvent;
  struct Case {
    E event;
    bool shows;
  };
  // Each row after the first changes one field of the accepted event (click, left, up), so a
  // handler that forgets to test one of the three fails on a row of its own.
  const Case cases[] = {
      {E{E::Kind::click, E::Button::left, E::ButtonState::up}, true},
      {E{E::Kind::click, E::Button::left, E::ButtonState::down}, false},
      {E{E::Kind::click, E::Button::right, E::ButtonState::up}, false},
      {E{E::Kind::click, E::Button::middle, E::ButtonState::up}, false},
      {E{E::Kind::double_click, E::Button::left, E::ButtonState::up}, false},
      {E{E::Kind::enter, E::Button::left, E::ButtonState::up}, false},
      {E{E::Kind::move, E::Button::left, E::ButtonState::up}, false},
  };
  for (const Case& c : cases) {
    // A new app for each row, so a window shown by one event cannot pass for the effect of the
    // next.
    DesktopApp d;
    ASSERT_TRUE(d.start());
    d.backend().finish_load("main");
    const std::string page = d.main().url;
    // Minimized and then closed, so the accepted click has two things to undo. For the other
    // events the window must stay hidden and minimized.
    ASSERT_TRUE(d.app().get_window("main")->minimize().ok());
    d.backend().user_close("main");
    d.backend().tray_input("main", c.event);
    EXPECT_EQ(d.main().visible, c.shows);
    EXPECT_EQ(d.main().minimized, !c.shows);
    EXPECT_EQ(d.main().url, page);  // the page stays as it was
  }
}

// ---- start at login ----

TEST(AutostartTest, SetAutostartWritesTheEntryMarksTheItemAndGetSettingsSaysSo) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  // Puts the window on the app's own page, from which the command is then called.
  ASSERT_TRUE(d.backend().load_page("main", shell::app_url("index.html")));
  // Refers to the item inside the app's state, so the later reads see the current mark and not a
  // copy from before the calls.
  const auto& item = d.app().expect_state<AutostartItem>()->item;

  auto on = call(d, "main", "set_autostart", {{"enabled", true}});
  ASSERT_TRUE(on->ok) << on->error;
  EXPECT_EQ(on->value, true);
  EXPECT_TRUE(std::filesystem::is_regular_file(autostart_entry(d)));
  EXPECT_TRUE(item.checked());
  EXPECT_EQ(get_settings(d.app())["autostart"], true);

  auto off = call(d, "main", "set_autostart", {{"enabled", false}});
  ASSERT_TRUE(off->ok) << off->error;
  EXPECT_EQ(off->value, false);
  EXPECT_FALSE(std::filesystem::exists(autostart_entry(d)));
  EXPECT_FALSE(item.checked());
  EXPECT_EQ(get_settings(d.app())["autostart"], false);
}

TEST(AutostartTest, FailedUnregisterAnswersTheErrorAndKeepsTheMark) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  const auto& item = d.app().expect_state<AutostartItem>()->item;
  ASSERT_TRUE(set_autostart(d.app(), true).ok());
  ASSERT_TRUE(item.checked());
  // The entry's place turns into a folder that cannot be removed.
  std::filesystem::remove(autostart_entry(d));
  // A folder with something in it cannot be removed like a file, so the unregistration is sure to
  // fail.
  std::filesystem::create_directories(autostart_entry(d) / "x");
  auto off = set_autostart(d.app(), false);
  ASSERT_FALSE(off.ok());
  EXPECT_NE(off.error().find("não foi possível remover"), std::string::npos);
  // The mark follows the outcome, not the request: a failed unregistration leaves it on.
  EXPECT_TRUE(item.checked());
}

TEST(AutostartTest, TrayToggleRegistersAndUnregisters) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  const auto& item = d.app().expect_state<AutostartItem>()->item;
  // The toggle asks for the opposite of the present state: off to on here, on to off at the second
  // choice.
  d.backend().choose_menu_item("", "autostart");
  EXPECT_TRUE(std::filesystem::exists(autostart_entry(d)));
  EXPECT_TRUE(item.checked());
  d.backend().choose_menu_item("", "autostart");
  EXPECT_FALSE(std::filesystem::exists(autostart_entry(d)));
  EXPECT_FALSE(item.checked());
}

TEST(AutostartTest, TrayToggleWhenTheStateCannotBeReadMarksWhatItAskedFor) {
  DesktopApp d;
  ASSERT_TRUE(d.start());
  const auto& item = d.app().expect_state<AutostartItem>()->item;
  std::filesystem::create_directories(autostart_entry(d) / "x");
  // Confirms the premise: with a folder in the entry's place, the state is an error and neither on
  // nor off.
  ASSERT_FALSE(shell::autostart_is_enabled(d.app()).ok());
  d.backend().choose_menu_item("", "autostart");
  // The item began unmarked, so the toggle asked for "on", and with no state to read back the mark
  // shows that request.
  EXPECT_TRUE(item.checked());
}

// ---- the settings window ----

TEST(SettingsWindowTest, OneWindowBroughtForwardAndReallyClosed) {
  DesktopApp d;
  d.write_settings(testing::settings_with_server("https://vesk.example"));
  ASSERT_TRUE(d.start());
  d.backend().finish_load("main");
  auto opened = call(d, "main", "open_settings");
  ASSERT_TRUE(opened->ok) << opened->error;
  EXPECT_TRUE(opened->value.is_null());
  const auto* config = d.backend().window("config");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->title, "Configurações do Qel Vesk");
  EXPECT_EQ(config->inner_size, (shell::Size{520, 640}));
  EXPECT_EQ(config->min_inner_size, (shell::Size{380, 480}));
  EXPECT_EQ(config->url, shell::app_url("config.html"));
  // None of the main window's scripts or page handlers.
  const shell::WindowOptions options = settings_window_options();
  EXPECT_TRUE(options.init_scripts.empty());
  // An unset handler converts to false, so a single handler set on these options makes the
  // expression true and the test fail.
  EXPECT_FALSE(options.on_navigation || options.on_page_load || options.on_new_window ||
               options.on_download || options.on_media_permission);

  // Minimized, then asked again: the same window, restored and in front.
  ASSERT_TRUE(d.app().get_window("config")->minimize().ok());
  on_menu_event(d.app(), "settings");
  // Looked up again rather than trusting the earlier pointer, so the check is on the window the
  // backend has now.
  config = d.backend().window("config");
  EXPECT_FALSE(config->minimized);
  EXPECT_TRUE(config->focused);
  // "main" and "config": a second settings window would make three.
  EXPECT_EQ(d.app().window_labels().size(), 2u);

  // Its close button closes it for good; the next request makes a fresh one.
  d.backend().user_close("config");
  // Closing the main window hides it; this one must be gone. The earlier `config` pointer must not
  // be used from here on.
  EXPECT_EQ(d.backend().window("config"), nullptr);
  EXPECT_EQ(d.backend().destroyed(), std::vector<std::string>{"config"});
  open_settings_window(d.app());
  ASSERT_NE(d.backend().window("config"), nullptr);
  EXPECT_TRUE(d.backend().window("config")->visible);
}

TEST(SettingsWindowTest, FocusingTheSettingsWindowLeavesTheRememberedNotification) {
  DesktopApp d;
  d.write_settings(testing::settings_with_server("https://vesk.example"));
  ASSERT_TRUE(d.start());
  d.backend().finish_load("main");
  auto pending = d.app().expect_state<PendingNotification>();
  // Plants a remembered notification as of the present clock time, so age cannot be the reason if
  // it disappears.
  pending->remembered.with_or_die("t", [&](auto& r) {
    r = RememberedNotification{"https://vesk.example/admin/x", d.scheduler().now()};
  });
  open_settings_window(d.app());
  // Focus on the settings window must not use up the notification.
  d.backend().user_focus("config", true);
  EXPECT_TRUE(pending->remembered.with_or_die("t", [](auto& r) { return r.has_value(); }));
}

TEST(TrayIconTest, EmbeddedIconIsABlackTemplateOfSixtyByFiftyFour) {
  auto icon = decode_png(tray_icon_png());
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 60);
  EXPECT_EQ(icon->height, 54);
  int visible = 0;
  for (std::size_t i = 0; i < icon->rgba.size(); i += 4) {
    // The colour of a fully transparent pixel is never seen, so it is not checked.
    if (icon->rgba[i + 3] == 0) continue;
    ++visible;
    // The OR of the three channels is 0 only when each is 0, which is black. Pixels take four
    // bytes, so i / 4 is the pixel's number.
    EXPECT_EQ(icon->rgba[i] | icon->rgba[i + 1] | icon->rgba[i + 2], 0) << "pixel " << i / 4;
  }
  // 60 * 54 / 4 is 810: an icon that is blank or nearly so would pass the colour check without
  // reaching this count.
  EXPECT_GT(visible, 60 * 54 / 4);
  EXPECT_FALSE(decode_png(std::span<const std::uint8_t>()).has_value());
}

}  // namespace
}  // namespace qv::desktop
