/*
 * Carries the line protocol between the notch app and its parent process, and works out when the
 * notch counts as busy. Bytes read on a detached thread are cut into lines, trimmed and posted to
 * the scheduler, which runs the handler given to InputReader; parse_desktop_line turns a line into
 * a command. The reader and its thread share a Link, so either may end first. BusyWatcher polls a
 * predicate on a timer and passes its lines to a sink, while Embedded::send writes to standard
 * output through LineWriter.
 */
#include "embedded.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "qv/log.h"
#include "retire.h"
#include "vesk_store.h"

namespace qv::notch {

// ---- Reading the desktop app's lines -------------------------------------------------------------

std::string_view trim_line(std::string_view line) {
  const auto first = line.find_first_not_of(" \t");
  // Without this return, substr would be called with npos as its start and throw for an empty or
  // all-blank line.
  if (first == std::string_view::npos) return {};
  const auto last = line.find_last_not_of(" \t");
  return line.substr(first, last - first + 1);
}

std::vector<std::string_view> split_line(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    // For "sessao dono srv a b", `at` is 16 here and the fourth word is "a b". With nothing after
    // the third word the loop has already ended, so the result has three words.
    if (words.size() == 3) {
      // `at` is just past the blank that ended the third word.
      words.push_back(line.substr(at));
      break;
    }
    if (line[at] == ' ') {
      ++at;
      continue;
    }
    auto end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

DesktopLine parse_desktop_line(std::string_view line) {
  using Kind = DesktopLine::Kind;
  const auto words = split_line(line);
  DesktopLine out;
  if (words.empty()) return out;
  const std::string_view verb = words[0];
  if (verb == "sessao") {
    if (words.size() < 4) return out;
    auto role = role_from_raw(words[1]);
    if (!role) return out;
    out.kind = Kind::session;
    out.role = *role;
    // The words are views into `line`; copying them lets the result outlive it.
    out.server = std::string(words[2]);
    out.token = std::string(words[3]);
    return out;
  }
  static constexpr std::pair<std::string_view, Kind> kVerbs[] = {
      {"sair", Kind::logout}, {"open", Kind::open},         {"show", Kind::show},
      {"hide", Kind::hide},   {"settings", Kind::settings}, {"quit", Kind::quit},
  };
  for (const auto& [word, kind] : kVerbs) {
    if (verb == word) {
      out.kind = kind;
      break;
    }
  }
  return out;
}

// ---- Writing the notch app's lines ---------------------------------------------------------------

bool LineWriter::send(std::string_view line) const {
  if (line.find_first_of("\r\n") != std::string_view::npos) {
    log_line("embutido", "linha recusada: contém quebra de linha");
    return false;
  }
  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line);
  bytes.push_back('\n');
  // write may take fewer bytes than asked, so `done` marks where the next call resumes.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A closed pipe (EPIPE) or any other failure: the desktop app is gone or going; its end of our input
    // will end the app.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string session_line(bool logged_in, Role role) {
  if (!logged_in) return "precisa-login";
  return "sessao-ok " + std::string(raw_value(role));
}

// ---- Reading standard input ----------------------------------------------------------------------

struct InputReader::Link {
  // Guards `scheduler`: the reader thread uses it in deliver while the destructor may be clearing
  // it.
  std::mutex mu;
  Scheduler* scheduler = nullptr;  // null once the reader's owner is gone
  LineHandler on_line;
  std::function<void()> on_end;
  bool cut = false;  // main thread only

  // Hands `task` to the main thread while the owner lives.
  void deliver(std::function<void(Link&)> task, const std::shared_ptr<Link>& self) {
    std::lock_guard lock(mu);
    if (!scheduler) return;
    // The queued task holds `self`, so the Link outlives its owner until the task has run or been
    // dropped.
    scheduler->post([self, task = std::move(task)] {
      if (!self->cut) task(*self);
    });
  }
};

namespace {

void read_lines(int fd, const std::shared_ptr<InputReader::Link>& link) {
  auto hand_over = [&link](std::string line) {
    // The carriage return goes first; left in place, it would shield blanks before it from
    // trim_line, as in "show \r".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string trimmed(trim_line(line));
    link->deliver([trimmed = std::move(trimmed)](InputReader::Link& l) { l.on_line(trimmed); }, link);
  };
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // A read can end mid-line: "open\nsh" hands over "open" and keeps "sh" until a later read
    // brings the rest.
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
      hand_over(pending.substr(start, nl - start));
      start = nl + 1;
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) hand_over(std::move(pending));
  link->deliver([](InputReader::Link& l) { l.on_end(); }, link);
}

}  // namespace

InputReader::InputReader(int fd, Scheduler& scheduler, LineHandler on_line, std::function<void()> on_end)
    : link_(std::make_shared<Link>()) {
  link_->scheduler = &scheduler;
  link_->on_line = std::move(on_line);
  link_->on_end = std::move(on_end);
  // The thread gets its own reference to the Link and not `this`, and starts only after the
  // handlers are set.
  std::thread([fd, link = link_] { read_lines(fd, link); }).detach();
}

InputReader::~InputReader() {
  std::lock_guard lock(link_->mu);
  // Clearing the scheduler stops new posts; `cut` stops tasks already queued.
  link_->scheduler = nullptr;
  link_->cut = true;
}

// ---- Busy ----------------------------------------------------------------------------------------

bool busy_now(const BusySignals& s) {
  return s.voice || s.panel_open || s.uploading || s.answering;
}

BusySignals store_busy_signals(const VeskStore& store) {
  BusySignals s;
  s.uploading = store.upload_progress().has_value();
  s.answering =
      store.live_running() && (store.orb() == MascotState::thinking || store.orb() == MascotState::answering);
  return s;
}

BusyWatcher::BusyWatcher(Scheduler& scheduler, std::function<bool()> busy_now, Sink send)
    : scheduler_(scheduler), busy_now_(std::move(busy_now)), send_(std::move(send)) {}

BusyWatcher::~BusyWatcher() {
  // The pending tick captures `this`, so it must not outlive the watcher.
  if (timer_) scheduler_.cancel(timer_);
}

bool BusyWatcher::busy() {
  if (!busy_now_()) {
    busy_since_.reset();
    return false;
  }
  const TimePoint now = scheduler_.now();
  if (!busy_since_) busy_since_ = now;
  // Busy since 0 s, this is true at 7,198 s and false from 7,200 s on. `busy_since_` stays set, so
  // the cap holds until the predicate answers false.
  return now - *busy_since_ < kCap;
}

void BusyWatcher::report() {
  const bool b = busy();
  const TimePoint now = scheduler_.now();
  // Only the busy state repeats: "ocupado" sent at 0 s goes out again at 300 s, while "livre" is
  // sent once per change.
  const bool repeat = b && (!last_sent_at_ || now - *last_sent_at_ >= kRepeat);
  if (last_busy_ && *last_busy_ == b && !repeat) return;
  last_busy_ = b;
  last_sent_at_ = now;
  send_(b ? "ocupado" : "livre");
}

void BusyWatcher::watch(bool report_now) {
  if (report_now) report();
  // Drops the earlier timer, or a second call would leave two chains of ticks running.
  if (timer_) scheduler_.cancel(timer_);
  timer_ = scheduler_.post_after(kInterval, [this] { tick(); });
}

void BusyWatcher::tick() {
  // Rearmed before reporting, so `timer_` already names the next tick if the sink calls watch().
  timer_ = scheduler_.post_after(kInterval, [this] { tick(); });
  report();
}

// ---- The process's own side ----------------------------------------------------------------------

bool has_argument(const std::vector<std::string>& args, std::string_view flag) {
  for (const auto& a : args)
    if (a == flag) return true;
  return false;
}

bool any_screen_has_notch(const std::vector<sys::Screen>& screens) {
  for (const auto& s : screens)
    if (s.safe_area_top > 0) return true;
  return false;
}

bool Embedded::active() {
  // The static is set on the first call; later calls reuse that answer.
  static const bool active = has_argument(process_arguments("/proc/self"), "--embutido");
  return active;
}

void Embedded::send(std::string_view line) {
  static const LineWriter out(STDOUT_FILENO);
  out.send(line);
}

}  // namespace qv::notch
