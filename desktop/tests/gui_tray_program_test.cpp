// The real program's tray on the test's own session bus (the test runs under dbus-run-session and its own
// Xvfb). Without a tray host the program keeps running and says so in one line. With a small
// StatusNotifierWatcher of the test's own, the program's item registers, its menu is read over D-Bus as a
// tray host reads it, Activate shows the hidden main window without opening a menu, and choosing
// "Sair do Qel Vesk" ends the program with status 0 through its exit path, which tells the notch app to quit.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_fixture.h"
#include "qv/testing/files.h"
#include "qv/testing/status_watcher.h"
#include "qv/testing/temp_home.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qv::desktop {
namespace {

namespace fs = std::filesystem;
using qv::testing::lines_of;
using qv::testing::read_file;
using namespace std::chrono_literals;
using qv::testing::click_menu_entry;
using qv::testing::find_label;
using qv::testing::flatten;
using qv::testing::MenuNode;
using qv::testing::read_menu;
using qv::testing::spin_until;
using qv::testing::TempHome;
using qv::testing::Watcher;
using testing::Program;

// ---- X11: the program's main window, found by its title ----

class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // The top-level window titled `title`, mapped or not; 0 when none.
  Window find(const std::string& title) {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && found == 0; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) && name != nullptr) {
        if (title == name) found = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  bool viewable(Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
  }

  // Waits until the X server has handled every request that reached it, ours included.
  void sync() { XSync(display_, False); }

  // Mapped override-redirect windows: menus and other pop-ups.
  int popups() {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned n = 0;
    int count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(display_, children[i], &a) && a.override_redirect && a.map_state == IsViewable)
        ++count;
    }
    if (children != nullptr) XFree(children);
    return count;
  }

  // What a window manager sends when the user clicks the close button.
  void close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &e);
    XFlush(display_);
  }

 private:
  Display* display_;
};

// ---- the tests ----

TEST(TrayProgramTest, WithoutATrayHostTheProgramRunsOnAndSaysSoOnce) {
  const TempHome home("qv-gui-tray");
  const fs::path log = home.root() / "program.log";
  Program app(home.environment({std::string("QEL_VESK_NOTCH_APP=") + QV_FAKE_NOTCH_APP,
                                "FAKE_NOTCH_LOG=" + (home.root() / "n").string()}),
              log);
  ASSERT_TRUE(app.started());
  auto tray_lines = [&] {
    std::vector<std::string> out;
    for (const auto& l : lines_of(log)) {
      if (l.rfind("bandeja: ", 0) == 0) out.push_back(l);
    }
    return out;
  };
  ASSERT_TRUE(spin_until([&] { return !tray_lines().empty(); })) << read_file(log);
  // It goes on to show its window, past every step of its start, and says nothing more about the tray.
  Screen screen;
  ASSERT_TRUE(screen.ok());
  Window main = 0;
  ASSERT_TRUE(spin_until([&] { return (main = screen.find("Qel Vesk")) != 0 && screen.viewable(main); }))
      << read_file(log);
  EXPECT_TRUE(app.running()) << read_file(log);
  const auto lines = tray_lines();
  ASSERT_EQ(lines.size(), 1u) << read_file(log);
  EXPECT_NE(lines[0].find("StatusNotifierWatcher"), std::string::npos);

  app.signal(SIGTERM);
  auto status = app.wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << read_file(log);
}

TEST(TrayProgramTest, TrayHostReadsTheMenuActivatesAndQuits) {
  Watcher watcher;
  ASSERT_TRUE(watcher.ok()) << "the test needs a session bus of its own (dbus-run-session)";
  Screen screen;
  ASSERT_TRUE(screen.ok());
  const TempHome home("qv-gui-tray");
  const fs::path log = home.root() / "program.log";
  const fs::path notch_log = home.root() / "notch.log";
  Program app(home.environment({std::string("QEL_VESK_NOTCH_APP=") + QV_FAKE_NOTCH_APP,
                                "FAKE_NOTCH_LOG=" + notch_log.string()}),
              log);
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(spin_until([&] { return !watcher.item().empty(); })) << read_file(log);

  // The item as a host sees it.
  GVariant* tooltip = watcher.item_property("ToolTip");
  ASSERT_NE(tooltip, nullptr);
  const gchar* title = nullptr;
  g_variant_get_child(tooltip, 2, "&s", &title);
  EXPECT_STREQ(title, "Qel Vesk");
  g_variant_unref(tooltip);
  GVariant* pixmaps = watcher.item_property("IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 w = 0, h = 0;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, nullptr);
  EXPECT_EQ(w, 60);
  EXPECT_EQ(h, 54);
  g_variant_unref(pixmaps);
  MenuNode root_node;
  ASSERT_TRUE(read_menu(watcher, root_node));
  std::vector<std::string> lines;
  flatten(root_node, 0, lines);
  // The notch app of this test reports "pronto", so its items are enabled and the notch is shown.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[Aplicativo]",
                       "  Abrir Qel Vesk",
                       "  Nova conversa",
                       "  Falar com o Vesk",
                       "  ---",
                       "  Configurações…",
                       "  Trocar servidor…",
                       "  Iniciar com o sistema [ ]",
                       "  Procurar atualização",
                       "[Notch]",
                       "  Abrir o Vesk no notch",
                       "  ---",
                       "  Mostrar o Vesk no notch [x]",
                       "  Preferências do notch…",
                       "---",
                       "Sair do Qel Vesk",
                   }))
      << read_file(log);

  // Closing the main window hides it; a left click (Activate) brings it back and opens no menu.
  Window main = 0;
  ASSERT_TRUE(spin_until([&] { return (main = screen.find("Qel Vesk")) != 0 && screen.viewable(main); }));
  screen.close(main);
  ASSERT_TRUE(spin_until([&] { return !screen.viewable(main); })) << read_file(log);
  ASSERT_TRUE(watcher.call_item("Activate", g_variant_new("(ii)", 10, 10)));
  ASSERT_TRUE(spin_until([&] { return screen.viewable(main); })) << read_file(log);
  // A question the program answers on its main loop after the click's handler: a menu that handler
  // opened has been asked of the X server by then; the sync makes the server take it in.
  GVariant* after_click = watcher.item_property("Title");
  ASSERT_NE(after_click, nullptr);
  g_variant_unref(after_click);
  screen.sync();
  EXPECT_EQ(screen.popups(), 0);

  // "Sair do Qel Vesk", chosen as a host reports it: the exit path runs and the notch app gets "quit".
  ASSERT_TRUE(spin_until([&] { return read_file(notch_log).find("start ") != std::string::npos; }))
      << read_file(log);
  const MenuNode* quit = find_label(root_node, "Sair do Qel Vesk");
  ASSERT_NE(quit, nullptr);
  ASSERT_TRUE(click_menu_entry(watcher, quit->id));
  auto status = app.wait_exit(30s);
  ASSERT_TRUE(status.has_value()) << read_file(log);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << read_file(log);
  ASSERT_TRUE(spin_until([&] { return read_file(notch_log).find("recv\tquit") != std::string::npos; }, 10s))
      << read_file(notch_log);
}

}  // namespace
}  // namespace qv::desktop
