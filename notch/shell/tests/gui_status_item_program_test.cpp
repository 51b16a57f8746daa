// The real notch program on the test's own session bus and X server, with a StatusNotifierWatcher of the
// test's own: run alone from a copy of its bundle in a temporary "Qel Vesk Notch.app", it registers its
// status item, whose menu a tray host reads over D-Bus and whose entries work ("Configurações…" shows the
// settings window, "Sair" ends the app with status 0); run embedded in the desktop app it shows no item.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv/testing/files.h"
#include "qv/testing/status_watcher.h"
#include "qv/testing/temp_home.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace qv::notch {
namespace {

namespace fs = std::filesystem;
using qv::testing::click_menu_entry;
using qv::testing::find_label;
using qv::testing::flatten;
using qv::testing::MenuNode;
using qv::testing::read_file;
using qv::testing::read_menu;
using qv::testing::spin_until;
using qv::testing::TempHome;
using qv::testing::Watcher;

// The program as a child: its own HOME and XDG folders in `home` (none of the machine's XDG variables),
// output to `log`, standard input a pipe the test holds (its end is the desktop app's end of the line for an
// embedded notch); the standard descriptors in `closed` closed instead, as a shell's "2>&-" does.
class Child {
 public:
  Child(const fs::path& program, const TempHome& home, const fs::path& log,
        std::vector<std::string> args = {}, const std::vector<int>& closed = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0) continue;
      env.push_back(entry);
    }
    for (const std::string& entry : home.environment()) env.push_back(entry);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    input_ = in[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    for (const int fd : closed) posix_spawn_file_actions_addclose(&actions, fd);
    std::string path = program.string();
    std::vector<char*> argv{path.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
  }
  ~Child() {
    close_input();
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  // The wait status once the program has ended within `limit`, running the test's D-Bus work meanwhile.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    spin_until(
        [&] {
          int status = 0;
          if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
          return status_.has_value();
        },
        limit);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> status_;
};

// Whether a top-level window titled `title` is mapped on the test's X server.
bool window_shown(const std::string& title) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  Window root_return, parent;
  Window* children = nullptr;
  unsigned n = 0;
  bool found = false;
  if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) {
      char* name = nullptr;
      XWindowAttributes a;
      if (XFetchName(display, children[i], &name) && name != nullptr) {
        found = title == name && XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable;
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

// A copy of the built notch bundle under `root`, as a user would install it alone.
fs::path copy_bundle(const fs::path& root) {
  const fs::path bundle = root / "Apps" / "Qel Vesk Notch.app";
  fs::create_directories(bundle.parent_path());
  fs::copy(QV_NOTCH_BUNDLE, bundle, fs::copy_options::recursive);
  return bundle / "Contents/MacOS/VeskNotch";
}

TEST(NotchStatusItemProgramTest, AloneItShowsItsItemWithItsMenuAndQuitsFromIt) {
  Watcher watcher;
  ASSERT_TRUE(watcher.ok()) << "the test needs a session bus of its own (dbus-run-session)";
  const TempHome home("qv-notch-alone");
  const fs::path log = home.root() / "notch.log";
  Child notch(copy_bundle(home.root()), home, log);
  ASSERT_TRUE(notch.started());
  ASSERT_TRUE(spin_until([&] { return !watcher.item().empty(); })) << read_file(log);

  GVariant* title = watcher.item_property("Title");
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(g_variant_get_string(title, nullptr), "Qel Vesk");
  g_variant_unref(title);
  // The menubar images of the bundle at 1×, 2× and 3×.
  GVariant* pixmaps = watcher.item_property("IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  std::vector<std::pair<int, int>> sizes;
  for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
    gint32 w = 0, h = 0;
    g_variant_get_child(pixmaps, i, "(ii@ay)", &w, &h, nullptr);
    sizes.emplace_back(w, h);
  }
  g_variant_unref(pixmaps);
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{20, 18}, {40, 36}, {60, 54}}));
  // The symbolic icon beside them, which a host tints.
  GVariant* name = watcher.item_property("IconName");
  GVariant* theme_path = watcher.item_property("IconThemePath");
  ASSERT_NE(name, nullptr);
  ASSERT_NE(theme_path, nullptr);
  EXPECT_TRUE(fs::is_regular_file(fs::path(g_variant_get_string(theme_path, nullptr)) /
                                  (std::string(g_variant_get_string(name, nullptr)) + ".svg")));
  EXPECT_STREQ(g_variant_get_string(name, nullptr), "qel-vesk-notch-symbolic");
  g_variant_unref(name);
  g_variant_unref(theme_path);

  MenuNode menu;
  ASSERT_TRUE(read_menu(watcher, menu));
  std::vector<std::string> lines;
  flatten(menu, 0, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"Abrir o Vesk no notch", "Abrir o painel", "---",
                                             "Configurações…", "Procurar atualização", "---", "Sair"}));
  struct Key {
    const char* label;
    const char* shortcut;
  };
  for (const Key& k : {Key{"Abrir o Vesk no notch", "Control+p"}, Key{"Configurações…", "Control+comma"},
                       Key{"Sair", "Control+q"}, Key{"Abrir o painel", ""}}) {
    const MenuNode* entry = find_label(menu, k.label);
    ASSERT_NE(entry, nullptr) << k.label;
    EXPECT_EQ(entry->shortcut, k.shortcut) << k.label;
  }
  // Run from a bundle of its own, it offers updates.
  const MenuNode* update = find_label(menu, "Procurar atualização");
  ASSERT_NE(update, nullptr);
  EXPECT_TRUE(update->visible);

  const MenuNode* settings = find_label(menu, "Configurações…");
  ASSERT_TRUE(click_menu_entry(watcher, settings->id));
  EXPECT_TRUE(spin_until([] { return window_shown("Qel Vesk no notch"); })) << read_file(log);

  ASSERT_TRUE(click_menu_entry(watcher, find_label(menu, "Sair")->id));
  auto status = notch.wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << read_file(log);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << read_file(log);
}

// Started with its standard descriptors closed, it holds /dev/null there once it runs: no file it opened (its
// display's socket, its bus, its settings) took one of those numbers, where its standard-error lines would
// land and what it starts would inherit it.
TEST(NotchStatusItemProgramTest, AloneWithItsStandardDescriptorsClosedItHoldsDevNullThere) {
  Watcher watcher;
  ASSERT_TRUE(watcher.ok()) << "the test needs a session bus of its own (dbus-run-session)";
  const TempHome home("qv-notch-closed");
  Child notch(copy_bundle(home.root()), home, home.root() / "notch.log", {},
              {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO});
  ASSERT_TRUE(notch.started());
  // Its status item comes once its window and everything before it are in place.
  ASSERT_TRUE(spin_until([&] { return !watcher.item().empty(); }));
  for (int fd = 0; fd <= 2; ++fd) {
    std::error_code ec;
    const auto held =
        fs::read_symlink("/proc/" + std::to_string(notch.pid()) + "/fd/" + std::to_string(fd), ec);
    EXPECT_EQ(ec ? "closed" : held.string(), "/dev/null") << "descriptor " << fd;
  }
  ::kill(notch.pid(), SIGTERM);
  EXPECT_TRUE(notch.wait_exit(std::chrono::seconds(30)).has_value());
}

TEST(NotchStatusItemProgramTest, EmbeddedItShowsNoItem) {
  Watcher watcher;
  ASSERT_TRUE(watcher.ok()) << "the test needs a session bus of its own (dbus-run-session)";
  const TempHome home("qv-notch-alone");
  const fs::path log = home.root() / "notch.log";
  Child notch(QV_VESK_NOTCH, home, log, {"--embutido"});
  ASSERT_TRUE(notch.started());
  // "pronto" comes after the window, where a stand-alone notch has made its item.
  ASSERT_TRUE(spin_until([&] { return read_file(log).find("pronto") != std::string::npos; }))
      << read_file(log);
  // Whatever the bus still had to deliver has arrived once a round trip to the bus has.
  GVariant* names = g_dbus_connection_call_sync(
      watcher.bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
      nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(names, nullptr);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  gchar* printed = g_variant_print(names, FALSE);
  EXPECT_EQ(std::string(printed).find("StatusNotifierItem"), std::string::npos);
  g_free(printed);
  g_variant_unref(names);
  EXPECT_TRUE(watcher.item().empty());
  // The end of its input ends an embedded notch.
  notch.close_input();
  EXPECT_TRUE(notch.wait_exit(std::chrono::seconds(30)).has_value()) << read_file(log);
}

}  // namespace
}  // namespace qv::notch
