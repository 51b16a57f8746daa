/*
 * Checks the pieces that let the notch program run embedded in a desktop app and talk to it in
 * text lines. Commands arrive through InputReader, which reads a descriptor on its own thread and
 * posts trimmed lines to a scheduler, and parse_desktop_line then turns a line into a command.
 * Replies leave through LineWriter, and BusyWatcher decides on timer ticks when a busy or free
 * line is due. The tests use real pipes for the descriptors and a ManualScheduler for time, so
 * posted work and ticks happen only when a test runs the scheduler.
 */
#include "embedded.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qv/manual_scheduler.h"

namespace qv::notch {
namespace {

using namespace std::chrono_literals;
using Kind = DesktopLine::Kind;

// Empty words are skipped while the first three are cut, and one space after the third is
// consumed; what remains is the fourth word, kept verbatim. So two spaces before "tok" give "
// tok", "a b c " leaves nothing for a fourth word, and "a b c" with two trailing spaces leaves "
// ". A tab does not separate words.
TEST(EmbeddedLines, SplitsIntoAtMostFourWords) {
  struct Case {
    std::string_view line;
    std::vector<std::string_view> words;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"quit", {"quit"}},
      {"open now please", {"open", "now", "please"}},
      {"sessao dono https://v.example tok", {"sessao", "dono", "https://v.example", "tok"}},
      {"sessao  dono https://v.example tok", {"sessao", "dono", "https://v.example", "tok"}},
      {"sessao dono https://v.example  tok", {"sessao", "dono", "https://v.example", " tok"}},
      {"sessao dono https://v.example tok more", {"sessao", "dono", "https://v.example", "tok more"}},
      {"a b c ", {"a", "b", "c"}},
      {"a b c  ", {"a", "b", "c", " "}},
      {"a\tb c d", {"a\tb", "c", "d"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_line(c.line), c.words) << "[" << c.line << "]";
}

// A carriage return stays, so the reader has to deal with the one in a "\r\n" ending itself.
TEST(EmbeddedLines, TrimsBlanksAndTabsOnly) {
  EXPECT_EQ(trim_line(" \t quit \t"), "quit");
  EXPECT_EQ(trim_line("\t\t"), "");
  EXPECT_EQ(trim_line("a b"), "a b");
  EXPECT_EQ(trim_line("\rquit\r"), "\rquit\r");
}

// The first word decides, case-sensitively, and surplus words are ignored. "sessao" is stricter:
// it needs all four words and exactly "dono" or "pessoa" as the role, otherwise the whole line is
// ignored.
TEST(EmbeddedLines, ReadsEachCommand) {
  struct Case {
    std::string_view line;
    Kind kind;
  } cases[] = {
      {"sair", Kind::logout},
      {"open", Kind::open},
      {"show", Kind::show},
      {"hide", Kind::hide},
      {"settings", Kind::settings},
      {"quit", Kind::quit},
      {"quit now", Kind::quit},
      {"open /chat/1 extra", Kind::open},
      {"sair dono x y", Kind::logout},
      {"", Kind::ignored},
      {"QUIT", Kind::ignored},
      {"quit!", Kind::ignored},
      {"pronto", Kind::ignored},
      {"sessao", Kind::ignored},
      {"sessao dono https://v", Kind::ignored},
      {"sessao admin https://v tok", Kind::ignored},
      {"sessao Dono https://v tok", Kind::ignored},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_desktop_line(c.line).kind, c.kind) << "[" << c.line << "]";
}

// The token is the unsplit fourth word, so inner and leading spaces survive: "tok en" and " tok".
// The server text is not checked for being a URL here, as "s" passes.
TEST(EmbeddedLines, ReadsTheSessionWithTheRestAsToken) {
  struct Case {
    std::string_view line;
    Role role;
    std::string server, token;
  } cases[] = {
      {"sessao dono https://v.example vesk_abc", Role::dono, "https://v.example", "vesk_abc"},
      {"sessao pessoa http://127.0.0.1:9 t", Role::pessoa, "http://127.0.0.1:9", "t"},
      {"sessao dono s tok en", Role::dono, "s", "tok en"},
      {"sessao  dono s  tok", Role::dono, "s", " tok"},
  };
  for (const auto& c : cases) {
    const auto l = parse_desktop_line(c.line);
    EXPECT_EQ(l.kind, Kind::session) << c.line;
    EXPECT_EQ(l.role, c.role) << c.line;
    EXPECT_EQ(l.server, c.server) << c.line;
    EXPECT_EQ(l.token, c.token) << c.line;
  }
}

// Without a session the role has no effect on the line.
TEST(EmbeddedLines, SessionLine) {
  EXPECT_EQ(session_line(false, Role::dono), "precisa-login");
  EXPECT_EQ(session_line(true, Role::dono), "sessao-ok dono");
  EXPECT_EQ(session_line(true, Role::pessoa), "sessao-ok pessoa");
}

// A pipe whose ends close with the test.
struct Pipe {
  // -1 marks a closed end. Each close swaps it in first, so closing again, as the destructor does
  // after drain(), cannot hit a descriptor number that has since been reused.
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    close_read();
    close_write();
  }
  int read_end() const { return fds[0]; }
  int write_end() const { return fds[1]; }
  void close_read() {
    if (fds[0] >= 0) ::close(std::exchange(fds[0], -1));
  }
  void close_write() {
    if (fds[1] >= 0) ::close(std::exchange(fds[1], -1));
  }
  // A short write counts as a failure. A write larger than the pipe's free space blocks until
  // someone reads.
  void write(std::string_view s) const { ASSERT_EQ(::write(fds[1], s.data(), s.size()), ssize_t(s.size())); }
  // The write end must close first: read() reports the end of input only when no writer is left,
  // and would otherwise block forever.
  std::string drain() {
    close_write();
    std::string out;
    char b[256];
    for (ssize_t n; (n = ::read(fds[0], b, sizeof b)) > 0;) out.append(b, n);
    return out;
  }
};

TEST(LineWriter, WritesOneLineEach) {
  Pipe p;
  LineWriter w(p.write_end());
  EXPECT_TRUE(w.send("pronto"));
  EXPECT_TRUE(w.send("open /chat/c1"));
  EXPECT_TRUE(w.send(""));
  EXPECT_EQ(p.drain(), "pronto\nopen /chat/c1\n\n");
}

// The receiver splits on line breaks, so "open /chat/x\ndesligar" would arrive as two commands.
// Refusal is per line, and the writer stays usable afterwards.
TEST(LineWriter, RefusesALineThatWouldForgeAnother) {
  Pipe p;
  LineWriter w(p.write_end());
  for (std::string_view bad : {"open /chat/x\ndesligar", "open /chat/x\r", "\n", "livre\r\nocupado"})
    EXPECT_FALSE(w.send(bad)) << bad;
  EXPECT_TRUE(w.send("livre"));
  EXPECT_EQ(p.drain(), "livre\n") << "a refused line writes nothing";
}

// Writing to a pipe with no reader raises SIGPIPE, which ends the process by default. With the
// signal ignored the write fails with an error instead, which send() reports as false.
TEST(LineWriter, AClosedPipeFailsWithoutEndingTheProcess) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe p;
  p.close_read();
  LineWriter w(p.write_end());
  EXPECT_FALSE(w.send("ocupado"));
  EXPECT_FALSE(w.send("livre"));
}

// The callbacks run when the test runs the scheduler, on the test's thread, so lines and ends need
// no lock. The reader is declared last so that it is destroyed before the members its callbacks
// use.
struct ReaderRun {
  ManualScheduler scheduler;
  std::vector<std::string> lines;
  int ends = 0;
  std::unique_ptr<InputReader> reader;

  explicit ReaderRun(int fd) {
    reader = std::make_unique<InputReader>(
        fd, scheduler, [this](std::string l) { lines.push_back(std::move(l)); }, [this] { ++ends; });
  }
  bool wait_end() {
    return scheduler.run_until([this] { return ends > 0; }, std::chrono::milliseconds(5000));
  }
};

// Covers four endings: "\r\n", blanks before "\n", an empty line, which is still delivered, and a
// last line with no newline, which is delivered before the end is reported.
TEST(InputReader, HandsOverTrimmedLinesInOrderThenTheEnd) {
  Pipe p;
  ReaderRun run(p.read_end());
  p.write("sessao dono https://v t\r\n  quit \t\n\n\tshow");
  p.close_write();
  ASSERT_TRUE(run.wait_end());
  EXPECT_EQ(run.lines, (std::vector<std::string>{"sessao dono https://v t", "quit", "", "show"}));
  EXPECT_EQ(run.ends, 1);
}

// The first line is 10,014 bytes in three writes, so it has to be pieced together across reads
// without a cut or a length limit at that size.
TEST(InputReader, LinesSplitAcrossWritesAndLongLines) {
  Pipe p;
  ReaderRun run(p.read_end());
  const std::string long_token(10000, 'x');
  p.write("ses");
  p.write("sao dono s " + long_token.substr(0, 5000));
  p.write(long_token.substr(5000) + "\nsair\n");
  p.close_write();
  ASSERT_TRUE(run.wait_end());
  EXPECT_EQ(run.lines, (std::vector<std::string>{"sessao dono s " + long_token, "sair"}));
}

// An empty input must not produce an empty line.
TEST(InputReader, EndOfInputWithNoLineStillEnds) {
  Pipe p;
  ReaderRun run(p.read_end());
  p.close_write();
  ASSERT_TRUE(run.wait_end());
  EXPECT_TRUE(run.lines.empty());
  EXPECT_EQ(run.ends, 1);
}

// The ids of this process's threads.
std::set<std::string> thread_ids() {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    out.insert(entry.path().filename().string());
  return out;
}

TEST(InputReader, NothingReachesAReaderThatIsGone) {
  Pipe p;
  // Taken before the reader exists, so that the ids added afterwards identify its thread.
  const std::set<std::string> before = thread_ids();
  ReaderRun run(p.read_end());
  std::set<std::string> reader;
  const std::set<std::string> after = thread_ids();
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::inserter(reader, reader.end()));
  // With no id found, running() would be false at once and the test would prove nothing.
  ASSERT_FALSE(reader.empty());
  // The pipe is still open and empty here, so destruction cannot count on the end of input to
  // finish.
  run.reader.reset();
  p.write("quit\n");
  p.close_write();
  // Once the reader's thread has read to the end and ended, whatever it would hand over has been posted.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto running = [&] {
    const std::set<std::string> now = thread_ids();
    return std::any_of(reader.begin(), reader.end(),
                       [&](const std::string& id) { return now.count(id) > 0; });
  };
  while (running() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  ASSERT_FALSE(running()) << "the reader's thread did not end";
  // Runs anything the thread posted. The run object outlives its reader, so a stray delivery would
  // show up in lines or ends.
  run.scheduler.run_ready();
  EXPECT_TRUE(run.lines.empty());
  EXPECT_EQ(run.ends, 0);
}

// Member order matters: start reads the scheduler's clock, and the watcher, declared last, is
// destroyed before the state its callbacks use.
struct BusyRun {
  ManualScheduler scheduler;
  bool busy_now = false;
  std::vector<std::pair<double, std::string>> sent;  // seconds since start, line
  TimePoint start = scheduler.now();
  BusyWatcher watcher{scheduler, [this] { return busy_now; },
                      [this](std::string_view l) {
                        sent.emplace_back(std::chrono::duration<double>(scheduler.now() - start).count(),
                                          std::string(l));
                      }};
  // Moves to `seconds` after the start, one tick at a time.
  void until(double seconds) {
    // The target is absolute, counted from start, so successive calls must not go backwards.
    const auto target = start + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
    scheduler.advance(target - scheduler.now());
  }
  using Lines = std::vector<std::pair<double, std::string>>;
};

// Ticks come every 2 s. The change made at 100 s is missed at 101 s and seen by the tick at 102 s.
TEST(BusyWatcher, FirstLineAtOnceThenOnlyChanges) {
  BusyRun r;
  r.watcher.watch();
  EXPECT_EQ(r.sent, (BusyRun::Lines{{0, "livre"}}));
  r.until(100);
  EXPECT_EQ(r.sent.size(), 1u) << "livre is sent once";
  r.busy_now = true;
  r.until(101);
  EXPECT_EQ(r.sent.size(), 1u) << "only ticks look";
  r.until(102);
  r.busy_now = false;
  r.until(104);
  EXPECT_EQ(r.sent, (BusyRun::Lines{{0, "livre"}, {102, "ocupado"}, {104, "livre"}}));
}

TEST(BusyWatcher, RepeatsOcupadoEvery300Seconds) {
  BusyRun r;
  r.busy_now = true;
  r.watcher.watch();
  r.until(901);
  EXPECT_EQ(r.sent, (BusyRun::Lines{{0, "ocupado"}, {300, "ocupado"}, {600, "ocupado"}, {900, "ocupado"}}));
}

// Busy from 1 s is first seen at 2 s, and the repeat follows 300 s after that line, at 302 s, not
// at 300 s counted from watch().
TEST(BusyWatcher, RepeatsAtTheFirstTickOnOrAfterTheMark) {
  BusyRun r;
  r.watcher.watch();
  r.until(1);
  r.busy_now = true;
  r.until(3);  // the tick at 2 s
  r.until(303);
  EXPECT_EQ(r.sent, (BusyRun::Lines{{0, "livre"}, {2, "ocupado"}, {302, "ocupado"}}));
}

TEST(BusyWatcher, StopsCountingBusyAfter7200SecondsUntilABreak) {
  BusyRun r;
  r.busy_now = true;
  r.watcher.watch();
  r.until(9000);
  BusyRun::Lines expected;
  // Gives 24 lines, from 0 to 6,900 s; at 7,200 s "livre" takes the place of the next repeat.
  for (int t = 0; t < 7200; t += 300) expected.emplace_back(t, "ocupado");
  expected.emplace_back(7200, "livre");
  EXPECT_EQ(r.sent, expected) << "free at the first tick on or after 7,200 s, then quiet";

  // One evaluation that finds it not busy starts a new period.
  r.busy_now = false;
  r.until(9002);
  EXPECT_EQ(r.sent.size(), expected.size()) << "still free: no line";
  r.busy_now = true;
  r.until(9004);
  ASSERT_EQ(r.sent.size(), expected.size() + 1);
  EXPECT_EQ(r.sent.back(), (std::pair<double, std::string>{9004, "ocupado"}));
  // The limit is counted from the new period's first busy tick: 9,004 + 7,200 = 16,204 s. The
  // extra 2 s add one more tick, which must stay quiet although busy_now is still true.
  r.until(9004 + 7200 + 2);
  EXPECT_EQ(r.sent.back(), (std::pair<double, std::string>{9004 + 7200, "livre"}));
}

// The second call must neither add a timer nor repeat the current line.
TEST(BusyWatcher, WatchingAgainKeepsOneTimer) {
  BusyRun r;
  r.watcher.watch();
  r.watcher.watch();
  EXPECT_EQ(r.scheduler.pending_timers(), 1u);
  EXPECT_EQ(r.sent.size(), 1u) << "the same value is not sent twice";
}

// Each of these signals is enough on its own.
TEST(BusyWatcher, BusySignals) {
  struct Case {
    BusySignals s;
    bool busy;
  } cases[] = {
      {{}, false},
      {{.voice = true}, true},
      {{.panel_open = true}, true},
      {{.uploading = true}, true},
      {{.answering = true}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(busy_now(c.s), c.busy);
}

// The inset must be above zero, so 0 and -1 do not count, and one such screen among several is
// enough.
TEST(EmbeddedNotchTest, AnyScreenWithASafeAreaTopInset) {
  auto screen = [](double inset) {
    sys::Screen s;
    s.frame = {0, 0, 1600, 1200};
    s.safe_area_top = inset;
    return s;
  };
  struct Case {
    std::vector<sys::Screen> screens;
    bool notch;
  } cases[] = {
      {{}, false},
      {{screen(0)}, false},
      {{screen(32)}, true},
      {{screen(0), screen(27)}, true},
      {{screen(0), screen(0)}, false},
      {{screen(-1)}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(any_screen_has_notch(c.screens), c.notch) << c.screens.size();
}

// The comparison is exact and case-sensitive: a value suffix, other capitals or missing dashes do
// not match.
TEST(EmbeddedArguments, WholeArgumentsOnly) {
  EXPECT_TRUE(has_argument({"/x/VeskNotch", "--embutido"}, "--embutido"));
  EXPECT_TRUE(has_argument({"--embutido"}, "--embutido")) << "the program path counts too";
  EXPECT_FALSE(has_argument({"VeskNotch", "--embutido=1", "--EMBUTIDO", "embutido"}, "--embutido"));
  EXPECT_FALSE(Embedded::active()) << "the test runs alone";
}

}  // namespace
}  // namespace qv::notch
