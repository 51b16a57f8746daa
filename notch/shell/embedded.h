// Embedded mode: the notch app as the desktop app's child. The two talk over the notch app's standard
// input and output in UTF-8 lines ending in "\n", words separated by blanks, the first word naming the
// message. This is the notch app's side: reading and splitting the desktop app's lines, writing its own,
// the session line, and the busy watcher that tells the desktop app whether the notch is in use.
//
// Threads: the input reader is the only thread besides the main thread; it reads its file descriptor and
// hands every line to the main thread through the scheduler. Everything else runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/clock.h"
#include "qv/sys/screens.h"
#include "vesk_records.h"

namespace qv::notch {

class VeskStore;

// ---- Reading the desktop app's lines -------------------------------------------------------------

// Blanks and tabs removed at both ends; nothing else.
std::string_view trim_line(std::string_view line);

// Splits at blanks (U+0020) into at most four words. Runs of blanks give no empty words. Once three words
// are collected, the fourth is everything after the blank that ended the third, unsplit (so it may begin
// with a blank).
std::vector<std::string_view> split_line(std::string_view line);

// What a line from the desktop app asks. Only the first word selects; only "sessao" reads further.
struct DesktopLine {
  enum class Kind { ignored, session, logout, open, show, hide, settings, quit };
  Kind kind = Kind::ignored;
  // "sessao" only: word 2, word 3 and the rest of the line.
  Role role = Role::dono;
  std::string server;
  std::string token;
};
// A "sessao" line with fewer than four words or a role word other than "dono" or "pessoa" is ignored.
DesktopLine parse_desktop_line(std::string_view line);

// ---- Writing the notch app's lines ---------------------------------------------------------------

// Writes protocol lines to a file descriptor (standard output in the app).
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}

  // Writes `line` and "\n" in one write. A line holding a line feed or a carriage return would carry a
  // second, forged line to the desktop app, so it is refused: nothing is written and one line goes to
  // standard error. A failed write (a closed pipe) is ignored; SIGPIPE must be ignored by the process.
  // Answers whether the whole line was written.
  bool send(std::string_view line) const;

 private:
  int fd_;
};

// The session line: "sessao-ok dono", "sessao-ok pessoa", or "precisa-login" when logged out.
std::string session_line(bool logged_in, Role role);

// ---- Reading standard input ----------------------------------------------------------------------

// Reads lines from a file descriptor on a detached thread of its own. Each line, without its line ending
// ("\n" or "\r\n") and trimmed of blanks and tabs, is handed to `on_line` on the scheduler's thread, in
// the order read; empty lines too, and a last line without a line feed. At end of input (or a read
// error) `on_end` runs there, once, after the last line.
class InputReader {
 public:
  using LineHandler = std::function<void(std::string line)>;

  InputReader(int fd, Scheduler& scheduler, LineHandler on_line, std::function<void()> on_end);
  // Nothing more is handed over after this, also not what is already on its way. The thread, blocked in
  // a read, ends with its input or with the process.
  ~InputReader();
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  struct Link;

 private:
  std::shared_ptr<Link> link_;
};

// ---- Busy ----------------------------------------------------------------------------------------

// What makes the notch busy now.
struct BusySignals {
  bool voice = false;       // a voice conversation starting, listening, hearing, thinking or speaking
  bool panel_open = false;  // the panel is open and its window is shown
  bool uploading = false;   // a multipart upload is running
  bool answering = false;   // an answer runs and the orb thinks or answers
};
bool busy_now(const BusySignals& s);

// The store's part of the busy signals.
BusySignals store_busy_signals(const VeskStore& store);

// Tells the desktop app "ocupado" or "livre": the first report always, a change at once, and "ocupado"
// again at the first evaluation at least 300 s after the last line. A notch busy without a break for
// 7,200 s counts as free until one evaluation finds it not busy. The limits are the user's time: give it a
// scheduler whose clock counts on while the machine sleeps.
class BusyWatcher {
 public:
  static constexpr Duration kInterval = std::chrono::seconds(2);
  static constexpr Duration kRepeat = std::chrono::seconds(300);
  static constexpr Duration kCap = std::chrono::seconds(7200);

  using Sink = std::function<void(std::string_view line)>;
  BusyWatcher(Scheduler& scheduler, std::function<bool()> busy_now, Sink send);
  ~BusyWatcher();
  BusyWatcher(const BusyWatcher&) = delete;
  BusyWatcher& operator=(const BusyWatcher&) = delete;

  // The capped busy value; starts and ends busy periods.
  bool busy();
  // Sends a busy line when the rules above ask for one.
  void report();
  // Reports at once, then every 2.0 s; with `report_now` false the first report comes with the first tick.
  void watch(bool report_now = true);

 private:
  void tick();

  Scheduler& scheduler_;
  std::function<bool()> busy_now_;
  Sink send_;
  TaskId timer_ = 0;
  std::optional<bool> last_busy_;
  std::optional<TimePoint> last_sent_at_;
  std::optional<TimePoint> busy_since_;
};

// ---- The process's own side ----------------------------------------------------------------------

struct Embedded {
  // Whether any argument of this process (the program path included) is "--embutido"; read once from
  // the process's command line.
  static bool active();
  // Writes one line to standard output (see LineWriter::send).
  static void send(std::string_view line);
};

// Whether any screen has a notch: walks the screens in order, true at the first whose safe-area top inset
// is above 0; false with no such screen or none at all.
bool any_screen_has_notch(const std::vector<sys::Screen>& screens);

// Whether `args` hold `flag` as a whole argument.
bool has_argument(const std::vector<std::string>& args, std::string_view flag);

}  // namespace qv::notch
