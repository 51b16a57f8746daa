// Starting, watching and restarting the notch app; turning the notch on and off; the tray's notch items.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "notch_build_settings.h"
#include "notch_p.h"
#include "qv/log.h"
#include "settings_store.h"
#include "utf8_text.h"

extern char** environ;

namespace qv::desktop {

using notch_detail::HelperRun;
using notch_detail::notch_or_die;

// ---- the link ---------------------------------------------------------------------------------------

bool NotchAppLink::post(std::function<void(shell::App&)> task) {
  std::lock_guard lock(mu_);
  if (!app_) return false;
  shell::App* app = app_;
  app->post([app, task = std::move(task)] { task(*app); });
  return true;
}

std::optional<TimePoint> NotchAppLink::now() {
  std::lock_guard lock(mu_);
  if (!app_) return std::nullopt;
  return app_->scheduler().now();
}

void NotchAppLink::cut() {
  std::lock_guard lock(mu_);
  app_ = nullptr;
}

namespace notch_detail {
namespace {

constexpr std::size_t kReadBuffer = 8192;

std::string error_text(int err) {
  return std::generic_category().message(err);
}

// Pipe ends above the standard descriptors, so placing them on 0 and 1 in the child is always a real
// dup2 (which clears close-on-exec) even when the desktop app was started with 0 or 1 closed.
bool make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  for (int k = 0; k < 2; ++k) {
    if (fds[k] > STDERR_FILENO) continue;
    const int moved = ::fcntl(fds[k], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int err = errno;
    ::close(fds[k]);
    if (moved < 0) {
      ::close(fds[1 - k]);
      errno = err;
      return false;
    }
    fds[k] = moved;
  }
  return true;
}

void close_all(std::initializer_list<int> fds) {
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
}

// Starts `path` with the one argument "--embutido", never through a shell: standard input and output on
// the given pipe ends, standard error, environment and working folder the desktop app's. The child gets
// the default action for every signal the desktop app ignores (SIGPIPE) and an empty signal mask.
Result<pid_t> start_child(const std::filesystem::path& path, int child_stdin, int child_stdout) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int err = posix_spawn_file_actions_init(&actions); err != 0) return fail(error_text(err));
  if (int err = posix_spawnattr_init(&attr); err != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return fail(error_text(err));
  }
  sigset_t defaults;
  sigset_t mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  int err = posix_spawn_file_actions_adddup2(&actions, child_stdin, STDIN_FILENO);
  if (err == 0) err = posix_spawn_file_actions_adddup2(&actions, child_stdout, STDOUT_FILENO);
  if (err == 0) err = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (err == 0) err = posix_spawnattr_setsigmask(&attr, &mask);
  if (err == 0) err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  if (err == 0) {
    std::string program = path.string();
    std::string flag(kEmbeddedFlag);
    char* argv[] = {program.data(), flag.data(), nullptr};
    err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return fail(error_text(err));
  return pid;
}

// Waits for `pid`, repeating a wait interrupted by a signal; any other failure is ignored.
void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Held by the app alone, never by a reader: an app destroyed without its exit event (a setup that failed
// after the notch app started) still ends the supervision before its scheduler goes.
struct SupervisionOwner {
  // A constructor of its own: clang 14 has no parenthesised aggregate initialisation for make_shared.
  explicit SupervisionOwner(std::shared_ptr<Notch> n) : notch(std::move(n)) {}
  std::shared_ptr<Notch> notch;
  ~SupervisionOwner() { end_supervision(*notch); }
};

bool exists(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

std::shared_ptr<Notch> notch_or_die(const shell::App& app) {
  return app.expect_state<Notch>();
}

void count_reader_out(Notch& notch) {
  {
    std::lock_guard lock(notch.readers_mu);
    --notch.live_readers;
  }
  notch.readers_done.notify_all();
}

void supervise_helper(std::shared_ptr<Notch> notch, HelperRun run, int read_fd) {
  std::vector<char> buffer(kReadBuffer);
  std::string pending;
  auto deliver = [&](std::string_view line) {
    // A line that is not UTF-8 is malformed like any other and ignored; the rest of the output still counts.
    if (!utf8::valid(line)) return;
    handle_notch_line(*notch, line);
  };
  for (;;) {
    const ssize_t n = ::read(read_fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of the output, or a read error: both end the run
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = chunk.find('\n')) != std::string_view::npos;) {
      pending.append(chunk.substr(0, nl));
      chunk.remove_prefix(nl + 1);
      if (!pending.empty() && pending.back() == '\r') pending.pop_back();
      deliver(pending);
      pending.clear();
    }
    pending.append(chunk);
  }
  // Bytes after the last "\n" are a last line.
  if (!pending.empty()) deliver(pending);
  buffer = {};
  ::close(read_fd);
  end_helper_run(*notch, run);
  count_reader_out(*notch);
}

bool end_helper_run(Notch& notch, const HelperRun& run) {
  auto is_mine = [&](std::optional<NotchChild>& child) { return child && child->run == run.run; };
  // A run is replaced only after its record is cleared below, so while the record is this run's, the
  // input, the session status and the busy time are this run's too.
  const bool current = notch.child.with_or_die("Notch.child", is_mine);
  if (current) {
    notch.session.with_or_die("Notch.session", [](NotchSession& s) { s.status = SessionStatus{}; });
    notch.busy_since.with_or_die("Notch.busy_since", [](auto& since) { since.reset(); });
    notch.stdin_fd.with_or_die("Notch.stdin", [](int& fd) {
      // The notch app reads the end of its input and ends.
      if (fd >= 0) ::close(fd);
      fd = -1;
    });
  }
  // Reaped while the record still stands, so no new notch app starts until this one is gone; the main
  // thread never waits for it.
  reap(run.pid);
  if (!current) return false;
  notch.child.with_or_die("Notch.child", [&](std::optional<NotchChild>& child) {
    if (is_mine(child)) child.reset();
  });
  if (notch.link) notch.link->post(helper_exited);
  return true;
}

void helper_exited(shell::App& app) {
  if (!notch_wanted(app) || notch_available(app) == HasNotch::no) return;
  auto notch = notch_or_die(app);
  const TimePoint now = app.scheduler().now();
  const bool restart = notch->restarts.with_or_die("Notch.restarts", [&](RestartWindow& w) {
    if (now - w.since > kRestartWindow) {
      w.since = now;
      w.count = 1;
      return true;
    }
    // Past the budget the count stays; only turning the notch on begins a new window.
    if (w.count + 1 > kMaxRestartsPerWindow) return false;
    ++w.count;
    return true;
  });
  if (!restart) return;
  log_line("notch", "o auxiliar saiu; reiniciando");
  shell::App* target = &app;
  app.scheduler().post_after(kRestartDelay, [target] { restart_helper_later(*target); });
}

void restart_helper_later(shell::App& app) {
  if (notch_wanted(app)) spawn_helper(app);
}

}  // namespace notch_detail

// ---- supervision ------------------------------------------------------------------------------------

std::optional<std::filesystem::path> find_notch_executable() {
  // An empty value would name the working folder; it counts as unset.
  if (const char* env = std::getenv(kNotchAppEnv); env && *env && utf8::valid(env)) {
    return std::filesystem::path(env) / kNotchExecutableInBundle;
  }
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !self.has_parent_path()) return std::nullopt;
  const std::filesystem::path macos = self.parent_path();
  if (!macos.has_parent_path() || macos.parent_path() == macos) return std::nullopt;
  const std::filesystem::path contents = macos.parent_path();
  auto inside = contents / kNotchBundleInContents / kNotchExecutableInBundle;
  if (notch_detail::exists(inside)) return inside;
  const std::string_view development = kNotchDevelopmentApp;
  if (!development.empty()) {
    auto dev = std::filesystem::path(development) / kNotchExecutableInBundle;
    if (notch_detail::exists(dev)) return dev;
  }
  return std::nullopt;
}

Result<NotchMenuItems> make_notch_menu_items(const shell::App& app) {
  auto open = shell::MenuItem::create(app, {"notch-open", "", true, std::nullopt, {}});
  if (!open) return fail(open.error());
  auto show = shell::MenuItem::create(app, {"notch-show", "Mostrar o Vesk no notch", true, true, {}});
  if (!show) return fail(show.error());
  auto settings =
      shell::MenuItem::create(app, {"notch-settings", "Preferências do notch…", true, std::nullopt, {}});
  if (!settings) return fail(settings.error());
  return NotchMenuItems{*open, *show, *settings};
}

void init_notch(shell::App& app, NotchMenuItems items) {
  // A write to a notch app that has ended must fail with an error, not end the desktop app.
  ::signal(SIGPIPE, SIG_IGN);
  auto notch =
      std::make_shared<Notch>(app.scheduler().now(), std::move(items), std::make_shared<NotchAppLink>(app));
  app.manage(notch);
  app.manage(std::make_shared<notch_detail::SupervisionOwner>(notch));
  refresh_notch_menu(app);
  if (notch_wanted(app)) spawn_helper(app);
}

void spawn_helper(shell::App& app) {
  auto notch = notch_or_die(app);
  if (notch->child.with_or_die("Notch.child", [](auto& child) { return child.has_value(); })) return;
  if (notch_available(app) == HasNotch::no) return;

  auto path = find_notch_executable();
  if (!path) {
    log_line("notch", "auxiliar não encontrado (rode notch/build.sh em desenvolvimento)");
    return;
  }
  int in[2];
  int out[2];
  if (!notch_detail::make_pipe(in)) {
    log_line("notch", "não consegui iniciar " + path->string() + ": " + notch_detail::error_text(errno));
    return;
  }
  if (!notch_detail::make_pipe(out)) {
    const int err = errno;
    notch_detail::close_all({in[0], in[1]});
    log_line("notch", "não consegui iniciar " + path->string() + ": " + notch_detail::error_text(err));
    return;
  }
  auto pid = notch_detail::start_child(*path, in[0], out[1]);
  notch_detail::close_all({in[0], out[1]});
  if (!pid) {
    notch_detail::close_all({in[1], out[0]});
    log_line("notch", "não consegui iniciar " + path->string() + ": " + pid.error());
    return;
  }

  const HelperRun run{++notch->last_run, *pid};
  notch->stdin_fd.with_or_die("Notch.stdin", [&](int& fd) {
    if (fd >= 0) ::close(fd);
    fd = in[1];
  });
  notch->child.with_or_die("Notch.child", [&](std::optional<NotchChild>& child) {
    child = NotchChild{run.pid, {}, run.run};
  });
  ++notch->live_readers;
  try {
    std::thread(notch_detail::supervise_helper, notch, run, out[0]).detach();
  } catch (const std::system_error& e) {
    notch_detail::count_reader_out(*notch);
    // Without a reader nobody would see this run end: end it now, as if its output had ended.
    log_line("notch", std::string("não consegui ler o auxiliar: ") + e.what());
    ::close(out[0]);
    notch_detail::end_helper_run(*notch, run);
  }
}

bool notch_wanted(const shell::App& app) {
  auto off = app_state(app)->settings.with([](Settings& s) { return s.notch_off; });
  return !off.value_or(false);
}

HasNotch notch_available(const shell::App& app) {
  return notch_or_die(app)->has_notch.with_or_die("Notch.has_notch", [](HasNotch& h) { return h; });
}

bool set_notch_enabled(shell::App& app, bool enabled) {
  // A poisoned settings lock skips the saving; the notch app is still started or stopped.
  app_state(app)->settings.with([&](Settings& s) {
    s.notch_off = !enabled;
    (void)save_settings(app, s);  // the menu and the notch app's line have no one to answer
  });
  return apply_notch_enabled(app, enabled);
}

bool apply_notch_enabled(shell::App& app, bool enabled) {
  if (enabled) {
    auto notch = notch_or_die(app);
    const TimePoint now = app.scheduler().now();
    notch->restarts.with_or_die("Notch.restarts", [&](RestartWindow& w) { w = RestartWindow{0, now}; });
    spawn_helper(app);
  } else {
    // The notch app ends; its reader then finds the notch unwanted and does not restart it.
    send_line(app, "quit");
  }
  refresh_notch_menu(app);
  return enabled;
}

void refresh_notch_menu(shell::App& app) {
  const bool wanted = notch_wanted(app);
  const bool available = notch_available(app) != HasNotch::no;
  notch_or_die(app)->menu.with_or_die("Notch.menu", [&](std::optional<NotchMenuItems>& menu) {
    if (!menu) return;
    (void)menu->show.set_checked(wanted && available);
    (void)menu->show.set_enabled(available);
    (void)menu->open.set_enabled(wanted && available);
    (void)menu->settings.set_enabled(wanted && available);
    (void)menu->open.set_text(available ? "Abrir o Vesk no notch" : "Este Mac não tem notch");
  });
}

bool on_notch_menu_item(shell::App& app, std::string_view id) {
  if (id == "notch-open") {
    send_line(app, "open");
  } else if (id == "notch-show") {
    // The saved setting decides, not the item's mark.
    set_notch_enabled(app, !notch_wanted(app));
  } else if (id == "notch-settings") {
    send_line(app, "settings");
  } else {
    return false;
  }
  return true;
}

Result<nlohmann::json> set_notch(shell::App& app, bool enabled) {
  // The settings page's switch: a choice that could not be written is refused and changes nothing.
  auto stored = change_settings(app, [&](Settings& s) { s.notch_off = !enabled; });
  if (stored && !*stored) return fail(stored->error());
  return apply_notch_enabled(app, enabled);
}

Result<nlohmann::json> notch_settings(shell::App& app) {
  send_line(app, "settings");
  return nullptr;
}

}  // namespace qv::desktop
