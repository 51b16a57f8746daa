// The line protocol: reading a line (table), the server-path check (table), what each line does, writing
// lines (whole, never interleaved, a failed write closes the input), and lines from a real notch app.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "notch_fixture.h"
#include "notch_p.h"
#include "server_paths.h"

namespace qv::desktop {
namespace {

using testing::NotchHarness;
using Kind = NotchLine::Kind;

// One row of the table. An `expected` of `{}` is a default `NotchLine`, which is what a line that
// is not understood parses to.
struct ParseCase {
  const char* name;
  std::string line;
  NotchLine expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in a failure instead
// of the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class ParseNotchLine : public ::testing::TestWithParam<ParseCase> {};

// Compares the whole `NotchLine`, so a row with an empty second field also proves that no argument
// is passed on, as for "pronto 1.2.3 qualquer".
TEST_P(ParseNotchLine, Reads) {
  EXPECT_EQ(parse_notch_line(GetParam().line), GetParam().expected);
}

// Blanks at both ends are trimmed, Unicode spaces included, and words match by exact case.
// "ocupado" and "livre" must stand alone, while "pronto" and "desligar" tolerate further text.
// Only a blank separates a word from its argument: "pronto\tx" is one unknown word.
INSTANTIATE_TEST_SUITE_P(
    Notch, ParseNotchLine,
    ::testing::Values(
        ParseCase{"busy", "ocupado", {Kind::busy, ""}},
        ParseCase{"busy_with_blanks_and_cr", "  ocupado\r", {Kind::busy, ""}},
        ParseCase{"busy_with_unicode_space", "\u00a0ocupado\u2003", {Kind::busy, ""}},
        ParseCase{"busy_with_more_text", "ocupado agora", {}}, ParseCase{"free", "livre", {Kind::free, ""}},
        ParseCase{"free_with_more_text", "livre x", {}}, ParseCase{"ready", "pronto", {Kind::ready, ""}},
        ParseCase{"ready_ignores_its_argument", "pronto 1.2.3 qualquer", {Kind::ready, ""}},
        ParseCase{"no_notch", "sem-notch", {Kind::no_notch, ""}},
        ParseCase{"turn_off", "desligar agora", {Kind::turn_off, ""}},
        ParseCase{"needs_login", "precisa-login", {Kind::needs_login, ""}},
        ParseCase{"session_owner", "sessao-ok dono", {Kind::session_ok, "dono"}},
        ParseCase{"session_member_with_blanks", "sessao-ok   pessoa  ", {Kind::session_ok, "pessoa"}},
        ParseCase{"session_other_role", "sessao-ok admin", {}},
        ParseCase{"session_capital_role", "sessao-ok Dono", {}},
        ParseCase{"session_without_role", "sessao-ok", {}},
        ParseCase{"open", "open /chat?voz=1", {Kind::open, "/chat?voz=1"}},
        ParseCase{"open_after_several_blanks", "open    /chat", {Kind::open, "/chat"}},
        ParseCase{"open_root", "open /", {Kind::open, "/"}},
        ParseCase{"open_keeps_inner_blanks", "open /a b#c", {Kind::open, "/a b#c"}},
        ParseCase{"open_without_path", "open", {}}, ParseCase{"open_relative", "open chat", {}},
        ParseCase{"open_other_host", "open //evil.example/x", {}},
        ParseCase{"open_backslash", "open /\\evil", {}}, ParseCase{"open_tab", "open /a\tb", {}},
        ParseCase{"capital_word", "Pronto", {}}, ParseCase{"capital_busy", "OCUPADO", {}},
        ParseCase{"tab_is_not_a_separator", "pronto\tx", {}}, ParseCase{"unknown_word", "quit", {}},
        ParseCase{"empty", "", {}}, ParseCase{"blank", "   \t ", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// `path` is a `std::string` and not a C string, because one row holds a NUL byte in the middle.
struct PathCase {
  const char* name;
  std::string path;
  bool valid;
};
void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.name;
}

class ServerPathCheck : public ::testing::TestWithParam<PathCase> {};

TEST_P(ServerPathCheck, Decides) {
  EXPECT_EQ(is_valid_server_path(GetParam().path), GetParam().valid);
}

// A path starts with exactly one slash, since "//name" would be read as a host. Control characters
// are refused up to U+009F, and U+00A0 just after them is accepted. The check looks at the text as
// written: "%09" passes, a raw tab does not. The NUL row gives its length of 4, or the string
// would end at "/a".
INSTANTIATE_TEST_SUITE_P(
    Notch, ServerPathCheck,
    ::testing::Values(PathCase{"root", "/", true}, PathCase{"query", "/chat?voz=1", true},
                      PathCase{"fragment_and_blank", "/a b#x", true}, PathCase{"non_ascii", "/ação", true},
                      PathCase{"percent_encoded_control", "/a%09b", true}, PathCase{"empty", "", false},
                      PathCase{"no_leading_slash", "chat", false},
                      PathCase{"two_slashes", "//evil.example", false}, PathCase{"backslash", "/a\\b", false},
                      PathCase{"tab", "/a\tb", false}, PathCase{"nul", std::string("/a\0b", 4), false},
                      PathCase{"del", "/a\x7f", false}, PathCase{"c1_next_line", "/a\u0085b", false},
                      PathCase{"c1_last", "/a\u009f", false}, PathCase{"after_c1", "/a\u00a0b", true},
                      PathCase{"invalid_utf8", "/a\xff", false}),
    [](const auto& info) { return std::string(info.param.name); });

// What the lines do, on a `Notch` of the test's own whose reader is the test.
class NotchLines : public ::testing::Test {
 protected:
  // The settings must be on disk before `start`, whose setup loads them to choose the first page.
  // Without `init_notch` no fake notch app is launched, so the test alone feeds lines in.
  void SetUp() override {
    h.write_settings(testing::settings_with_server("https://vesk.example/"));
    ASSERT_TRUE(h.start({.init_notch = false}));
    notch =
        std::make_shared<Notch>(h.scheduler().now(), std::nullopt, std::make_shared<NotchAppLink>(h.app()));
    // From here the app and the fixture share one `Notch`, and functions that take just the app,
    // such as `send_line`, work on the object the test inspects.
    h.app().manage(notch);
  }
  // Cut while the harness and its app still exist. `notch` is declared after `h`, so the fixture's
  // own reference goes before the app does.
  void TearDown() override { notch->link->cut(); }

  // Handles `line` and runs what it posted.
  void line(std::string_view text) {
    // The test thread plays both parts: it handles the line as the reader would, then runs the
    // main thread's queue. Without `run_ready` the effects on the window would still be waiting.
    handle_notch_line(*notch, text);
    h.scheduler().run_ready();
  }
  // Counts the hook among the scripts run in the main window; each comparison adds 0 or 1.
  std::size_t hook_calls() {
    std::size_t n = 0;
    for (auto& s : h.backend().window("main")->evaluated) n += s == kSessionHookScript;
    return n;
  }

  NotchHarness h;
  std::shared_ptr<Notch> notch;
};

TEST_F(NotchLines, BusyAndFree) {
  // Moves the clock off its starting value, so that a busy time taken from the start would not
  // pass for the current one.
  h.scheduler().advance(std::chrono::seconds(7));
  line(" ocupado\r");
  // `with` hands back its result wrapped, so the star removes that wrapper and the comparison is
  // with the inner optional time.
  EXPECT_EQ(*notch->busy_since.with([](auto& b) { return b; }), h.scheduler().now());
  line("ocupado 1");
  line("livre");
  EXPECT_FALSE(*notch->busy_since.with([](auto& b) { return b; }));
}

TEST_F(NotchLines, ReadyAndNoNotch) {
  line("pronto");
  // The later report replaces the earlier one, so the answer can go from yes to no within one run.
  EXPECT_EQ(*notch->has_notch.with([](HasNotch& v) { return v; }), HasNotch::yes);
  line("sem-notch");
  EXPECT_EQ(*notch->has_notch.with([](HasNotch& v) { return v; }), HasNotch::no);
}

TEST_F(NotchLines, OpenShowsThePathInTheMainWindow) {
  line("open /chat?voz=1");
  EXPECT_EQ(h.backend().window("main")->url, "https://vesk.example/admin/chat?voz=1");
  // Both paths fail the server-path check, so the lines parse as unknown and the window stays
  // where it was.
  line("open //evil.example/");
  line("open /a\\b");
  EXPECT_EQ(h.backend().window("main")->url, "https://vesk.example/admin/chat?voz=1");
}

// The hook count runs 1, 1, 3, 3. The first "sessao-ok" runs the hook because no session was
// handed over yet, the unknown role changes nothing, and each of the two "precisa-login" lines
// runs it again, with no merging of repeats.
TEST_F(NotchLines, SessionReports) {
  line("sessao-ok dono");
  EXPECT_EQ(notch->session.with([](NotchSession& s) { return s.status.role; }), "dono");
  EXPECT_EQ(hook_calls(), 1u);
  line("sessao-ok gerente");
  EXPECT_EQ(notch->session.with([](NotchSession& s) { return s.status.role; }), "dono");
  EXPECT_EQ(hook_calls(), 1u);
  line("precisa-login");
  line("precisa-login");
  EXPECT_EQ(notch->session.with([](NotchSession& s) { return s.status.kind; }),
            SessionStatusKind::needs_login);
  EXPECT_EQ(hook_calls(), 3u);
  // Once a session was handed over in this run, "sessao-ok" only stores the role.
  notch->session.with([](NotchSession& s) { s.delivered = true; });
  line("sessao-ok pessoa");
  EXPECT_EQ(notch->session.with([](NotchSession& s) { return s.status.role; }), "pessoa");
  EXPECT_EQ(hook_calls(), 3u);
}

// Each of these lines has a visible effect while the link holds. Even the busy time, which lives
// in the `Notch` itself, stays empty.
TEST_F(NotchLines, NothingReachesTheAppOnceTheLinkIsCut) {
  notch->link->cut();
  line("open /chat");
  line("precisa-login");
  line("ocupado");
  EXPECT_EQ(h.backend().window("main")->url, "https://vesk.example/admin/");
  EXPECT_EQ(hook_calls(), 0u);
  EXPECT_FALSE(*notch->busy_since.with([](auto& b) { return b; }));
}

// Writing lines, with the test holding the read end of the notch app's input.
class SendLine : public NotchLines {
 protected:
  void SetUp() override {
    NotchLines::SetUp();
    // Close-on-exec keeps both ends out of programs started later; an inherited write end would
    // keep the pipe from reporting its end.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // The `Notch` takes over the write end, which `send_line` closes after a failed write.
    // `TearDown` therefore closes the read end alone.
    notch->stdin_fd.with([&](int& fd) { fd = fds[1]; });
  }
  void TearDown() override {
    NotchLines::TearDown();
    ::close(fds[0]);
  }
  int fds[2] = {-1, -1};
};

TEST_F(SendLine, WritesTheTextAndOneLineEnd) {
  EXPECT_TRUE(send_line(h.app(), "settings"));
  char buf[32];
  // Nine bytes are the eight letters of "settings" and one line end.
  ASSERT_EQ(::read(fds[0], buf, sizeof buf), 9);
  EXPECT_EQ(std::string(buf, 9), "settings\n");
}

TEST_F(SendLine, AFailedWriteClosesTheInput) {
  // With the signal ignored, writing to a pipe that has no reader returns an error instead of
  // ending the test process.
  auto previous = ::signal(SIGPIPE, SIG_IGN);
  ::close(fds[0]);
  // Gives `TearDown` a descriptor of the test's own to close, in place of the one closed above.
  fds[0] = ::open("/dev/null", O_RDONLY);
  EXPECT_FALSE(send_line(h.app(), "open"));
  EXPECT_EQ(*notch->stdin_fd.with([](int& fd) { return fd; }), -1);
  // Asking for the flags of a closed descriptor fails, which shows that it was really closed and
  // not merely forgotten.
  EXPECT_EQ(::fcntl(fds[1], F_GETFD), -1);
  // Later lines are dropped.
  EXPECT_FALSE(send_line(h.app(), "open"));
  ::signal(SIGPIPE, previous);
}

// Lines far longer than the pipe's atomic size, from several threads at once, arrive whole.
TEST_F(SendLine, LinesNeverInterleave) {
  // Four threads times 40 lines of 20000 letters make 3,200,160 bytes with the line ends, far more
  // than a pipe holds.
  constexpr int kThreads = 4;
  constexpr int kLines = 40;
  constexpr std::size_t kLength = 20000;
  std::string got;
  // Must drain the pipe while the writers run, or they would block on a full pipe and the joins
  // below would never return.
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread repeats its own letter, 'a' to 'd', so a mix of two lines is visible. `t` is
    // captured by value because the loop goes on changing it.
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) send_line(h.app(), std::string(kLength, static_cast<char>('a' + t)));
    });
  }
  // The input may close only after the last writer is done; lines sent later would be dropped and
  // the count would fall short.
  for (auto& w : writers) w.join();
  // Closing the last write end gives the reader its end of file. Setting -1 marks the input as
  // gone, so the number is not used or closed again.
  notch->stdin_fd.with([](int& fd) {
    ::close(fd);
    fd = -1;
  });
  reader.join();
  std::istringstream in(got);
  int lines = 0;
  for (std::string l; std::getline(in, l); ++lines) {
    // The length catches lines that were cut or run together, and the next check catches foreign
    // letters inside a line of the right length.
    ASSERT_EQ(l.size(), kLength);
    ASSERT_EQ(l.find_first_not_of(l[0]), std::string::npos) << "line " << lines << " is torn";
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

TEST_F(SendLine, NothingIsWrittenWithoutInput) {
  notch->stdin_fd.with([](int& fd) {
    ::close(fd);
    fd = -1;
  });
  EXPECT_FALSE(send_line(h.app(), "settings"));
}

// Lines from a real notch app.
TEST(NotchOutput, ALastLineWithoutLineEndIsHandled) {
  NotchHarness h;
  h.write_settings(testing::settings_with_server("https://vesk.example/"));
  // `raw` adds no line end, so the fake exits with "open /chat" unfinished and the reader has to
  // hand on the remainder when the output ends.
  h.script("say pronto\nraw open /chat\nexit 0\n");
  ASSERT_TRUE(h.start());
  // The URL may be checked only after the reader has finished and its posted work has run.
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.backend().window("main")->url, "https://vesk.example/admin/chat");
}

TEST(NotchOutput, CrLfLinesAndTheEndOfOutput) {
  NotchHarness h;
  // The doubled backslashes reach the script as escapes for the fake to expand, while the plain
  // "\n" ends a script command. "wait never" keeps the fake alive until the test ends it.
  h.script("raw pronto\\r\\nocupado\\r\\n\nwait never\n");
  ASSERT_TRUE(h.start());
  auto notch = h.notch();
  // Lines are handled in order, so once the busy time is set, "pronto" before it has been handled
  // too.
  ASSERT_TRUE(h.wait_for([&] { return notch->busy_since.with([](auto& b) { return b; })->has_value(); }));
  EXPECT_EQ(h.has_notch(), HasNotch::yes);
  // The end of the output clears the busy time; what the machine reported stays.
  notch_at_exit(h.app());
  ASSERT_TRUE(h.wait_for([&] { return notch->live_readers.load() == 0; }));
  EXPECT_FALSE(*notch->busy_since.with([](auto& b) { return b; }));
  EXPECT_EQ(h.has_notch(), HasNotch::yes);
}

}  // namespace
}  // namespace qv::desktop
