#include "app.h"

#include <unistd.h>

#include <cerrno>

#include "commands.h"
#include "main_window.h"
#include "qv/shell/single_instance.h"
#include "qv/shell/window_state.h"
#include "state.h"

namespace qv::desktop {
namespace {

// Writes all of `text`, retrying short writes and interrupted calls; false on any other failure.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void assemble(shell::AppBuilder& builder) {
  // Plugins start in this order, before the setup hook: the single-instance guard first, so a second
  // launch ends before anything else starts.
  builder.plugin(shell::single_instance_plugin(on_second_instance));
  // Then, each with its feature: deep links, the updater, the opener, notifications.
  builder.plugin(shell::window_state_plugin({".window-state.json", shell::state_flags::all}));
  // Then, with its feature: login items.
  builder.invoke_handler(invoke_handler);
  builder.setup(setup);
  builder.on_window_event(on_window_event);
}

void on_second_instance(shell::App& app, std::vector<std::string> /*args*/, std::string /*cwd*/) {
  show_main_window(app);
}

void on_run_event(shell::App& app, const shell::RunEvent& event) {
  if (event.kind != shell::RunEvent::Kind::exit) return;
  auto notch = notch_state(app);
  if (!notch) return;  // setup ended before the notch supervision started
  notch->stdin_fd.with_or_die("Notch.stdin", [](int& fd) {
    const int taken = fd;
    fd = -1;
    if (taken < 0) return;
    // The notch app ends on "quit" or at the end of its input, whichever it sees first.
    (void)write_all(taken, "quit\n");
    ::close(taken);
  });
}

}  // namespace qv::desktop
