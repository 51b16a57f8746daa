// The lines between the desktop app and the notch app: writing one, reading and acting on one, and the last
// line at exit.
#include <unistd.h>

#include <cerrno>

#include "navigation.h"
#include "notch_p.h"
#include "qv/log.h"
#include "server_paths.h"
#include "utf8_text.h"

namespace qv::desktop {
namespace {

// Writes all of `text`: a short write is continued and an interrupted one repeated; a write that takes no
// byte, or any other failure, answers false.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Words whose argument, if any, does not matter.
NotchLine::Kind bare_word(std::string_view word) {
  using Kind = NotchLine::Kind;
  if (word == "pronto") return Kind::ready;
  if (word == "sem-notch") return Kind::no_notch;
  if (word == "desligar") return Kind::turn_off;
  if (word == "precisa-login") return Kind::needs_login;
  return Kind::ignored;
}

}  // namespace

bool send_line(const shell::App& app, std::string_view text) {
  auto notch = notch_detail::notch_or_die(app);
  std::string line(text);
  line.push_back('\n');
  // Under the lock of the input: a line is never torn by another, by the exit's "quit", or by the reader
  // closing the input.
  return notch->stdin_fd.with_or_die("Notch.stdin", [&](int& fd) {
    if (fd < 0) return false;
    if (write_all(fd, line)) return true;
    // The notch app has gone (the broken-pipe signal is ignored, so this is an error): drop its input.
    ::close(fd);
    fd = -1;
    return false;
  });
}

NotchLine parse_notch_line(std::string_view raw) {
  using Kind = NotchLine::Kind;
  const std::string_view line = utf8::trim(raw);
  if (line == "livre") return {Kind::free, {}};
  if (line == "ocupado") return {Kind::busy, {}};
  const std::size_t blank = line.find(' ');
  const std::string_view word = line.substr(0, blank);
  const std::string_view argument = blank == std::string_view::npos ? "" : utf8::trim(line.substr(blank + 1));
  if (word == "open") {
    if (!is_valid_server_path(argument)) return {};
    return {Kind::open, std::string(argument)};
  }
  if (word == "sessao-ok") {
    if (!valid_role(argument)) return {};
    return {Kind::session_ok, std::string(argument)};
  }
  return {bare_word(word), {}};
}

void handle_notch_line(Notch& notch, std::string_view line) {
  using Kind = NotchLine::Kind;
  NotchLine parsed = parse_notch_line(line);
  NotchAppLink* link = notch.link.get();
  auto post = [&](std::function<void(shell::App&)> task) {
    if (link) link->post(std::move(task));
  };
  switch (parsed.kind) {
    case Kind::ignored:
      return;
    case Kind::busy: {
      const std::optional<TimePoint> now = link ? link->now() : std::nullopt;
      if (!now) return;  // the app has ended
      notch.busy_since.with_or_die("Notch.busy_since", [&](auto& since) { since = *now; });
      return;
    }
    case Kind::free:
      notch.busy_since.with_or_die("Notch.busy_since", [](auto& since) { since.reset(); });
      return;
    case Kind::open:
      post([path = std::move(parsed.argument)](shell::App& app) { open_main_at(app, path); });
      return;
    case Kind::ready:
    case Kind::no_notch: {
      const HasNotch value = parsed.kind == Kind::ready ? HasNotch::yes : HasNotch::no;
      notch.has_notch.with_or_die("Notch.has_notch", [&](HasNotch& h) { h = value; });
      post(refresh_notch_menu);
      return;
    }
    case Kind::turn_off:
      post([](shell::App& app) { set_notch_enabled(app, false); });
      return;
    case Kind::session_ok: {
      const bool delivered = notch.session.with_or_die("Notch.session", [&](NotchSession& s) {
        s.status = SessionStatus{SessionStatusKind::role, std::move(parsed.argument)};
        return s.delivered;
      });
      if (!delivered) request_page_session(link);
      return;
    }
    case Kind::needs_login:
      notch.session.with_or_die("Notch.session", [](NotchSession& s) {
        s.status = SessionStatus{SessionStatusKind::needs_login, {}};
      });
      request_page_session(link);
      return;
  }
}

void notch_detail::end_supervision(Notch& notch) {
  // Readers still running see their notch app end after the app itself; they must not reach it then.
  // Cut before "quit" goes out: the notch app may end and its reader report that before this returns.
  if (notch.link) notch.link->cut();
  notch.stdin_fd.with_or_die("Notch.stdin", [](int& fd) {
    const int taken = fd;
    fd = -1;
    if (taken < 0) return;
    // The notch app ends on "quit" or at the end of its input, whichever it sees first.
    (void)write_all(taken, "quit\n");
    ::close(taken);
  });
}

void notch_at_exit(shell::App& app) {
  // Nothing before the notch supervision began (setup ended earlier).
  if (auto notch = notch_state(app)) notch_detail::end_supervision(*notch);
}

bool wait_for_notch_end(const shell::App& app, Duration limit) {
  auto notch = notch_state(app);
  if (!notch) return true;
  std::unique_lock lock(notch->readers_mu);
  if (notch->readers_done.wait_for(lock, limit, [&] { return notch->live_readers.load() == 0; })) return true;
  log_line("notch", "o auxiliar não terminou a tempo; o app reinicia assim mesmo");
  return false;
}

}  // namespace qv::desktop
