// The session hand-over: the token and role checks (tables), the `needed` answer (table), handing over and
// withdrawing a session, the device name, the page hook, the commands through the page bridge, and the
// whole hand-over with the fake notch app.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "notch_build_settings.h"
#include "notch_fixture.h"
#include "notch_p.h"

namespace qv::desktop {
namespace {

using testing::NotchHarness;
using testing::settings_with_server;

const std::string kLong = kSessionTokenPrefixLong;    // "vesk_" unless the build says otherwise
const std::string kShort = kSessionTokenPrefixShort;  // "qvd_" unless the build says otherwise

// A token of `length` bytes in all with the given prefix.
std::string token(const std::string& prefix, std::size_t length, char fill = 'A') {
  // `length` includes the prefix: with the five bytes of "vesk_", a length of 20 gives 15 fill
  // characters. It must not be less than the prefix, as the unsigned subtraction would wrap.
  return prefix + std::string(length - prefix.size(), fill);
}

struct TokenCase {
  const char* name;
  std::string token;
  bool valid;
};
void PrintTo(const TokenCase& c, std::ostream* os) {
  *os << c.name;
}

class SessionToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(SessionToken, Check) {
  EXPECT_EQ(valid_session_token(GetParam().token), GetParam().valid);
}

// The limits are 20 and 200 bytes in all, both allowed, for either prefix. After the prefix come
// ASCII letters, digits, '-' and '_'. The rows built on a good 30-byte token fail for what is
// appended to it alone. The line end matters most: the token travels inside one line, and "quit"
// after it would arrive as a line of its own.
INSTANTIATE_TEST_SUITE_P(
    Notch, SessionToken,
    ::testing::Values(
        TokenCase{"bytes_19", token(kLong, 19), false}, TokenCase{"bytes_20", token(kLong, 20), true},
        TokenCase{"bytes_200", token(kLong, 200), true}, TokenCase{"bytes_201", token(kLong, 201), false},
        TokenCase{"short_prefix_20", token(kShort, 20), true},
        TokenCase{"short_prefix_19", token(kShort, 19), false},
        TokenCase{"all_token_characters", kLong + "abcXYZ0189-_-_-_-_", true},
        TokenCase{"no_prefix", std::string(30, 'a'), false},
        TokenCase{"prefix_in_capitals", "VESK_" + std::string(25, 'a'), false},
        TokenCase{"prefix_without_underscore", "vesk" + std::string(25, 'a'), false},
        TokenCase{"dot", token(kLong, 30) + ".x", false},
        TokenCase{"non_ascii_letter", token(kLong, 30) + "ç", false},
        TokenCase{"blank", token(kLong, 30) + " x", false},
        TokenCase{"line_end", token(kLong, 30) + "\nquit", false}, TokenCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The match is exact: "dono " shows that nothing is trimmed, and "pessoas" that a matching
// beginning is not enough.
TEST(Session, Roles) {
  EXPECT_TRUE(valid_role("dono"));
  EXPECT_TRUE(valid_role("pessoa"));
  for (const char* role : {"Dono", "DONO", "dono ", "", "admin", "pessoas"})
    EXPECT_FALSE(valid_role(role)) << role;
}

struct DeviceNameCase {
  const char* name;
  std::string raw;
  std::string expected;
};
void PrintTo(const DeviceNameCase& c, std::ostream* os) {
  *os << c.name;
}

class DeviceName : public ::testing::TestWithParam<DeviceNameCase> {};

TEST_P(DeviceName, Cleans) {
  EXPECT_EQ(clean_device_name(GetParam().raw), GetParam().expected);
}

// Blanks at the ends and control characters anywhere are removed, then the name is cut to 50
// characters. A name with nothing left, or one that is not UTF-8, becomes "Mac". The literal with
// inner controls is split in two because `\x7f` followed directly by `a` would be read as one
// longer escape.
INSTANTIATE_TEST_SUITE_P(
    Notch, DeviceName,
    ::testing::Values(DeviceNameCase{"plain", "Estúdio", "Estúdio"},
                      DeviceNameCase{"line_end_and_blanks", "  MacBook de Ana  \n", "MacBook de Ana"},
                      DeviceNameCase{"unicode_spaces", "\u3000Ana\u00a0", "Ana"},
                      DeviceNameCase{"inner_controls_dropped",
                                     "A\tn\x7f"
                                     "a\u0085",
                                     "Ana"},
                      DeviceNameCase{"sixty_cut_to_fifty", std::string(60, 'x'), std::string(50, 'x')},
                      DeviceNameCase{"fifty_characters_not_bytes",
                                     [] {
                                       // Built in a loop because the repeating string constructor
                                       // takes a single `char`, and this letter is two bytes in
                                       // UTF-8.
                                       std::string s;
                                       for (int i = 0; i < 60; ++i) s += "é";
                                       return s;
                                     }(),
                                     [] {
                                       std::string s;
                                       // Fifty of these letters are 100 bytes; a cut at 50 bytes
                                       // would leave just 25 of them.
                                       for (int i = 0; i < 50; ++i) s += "é";
                                       return s;
                                     }()},
                      DeviceNameCase{"empty", "", "Mac"}, DeviceNameCase{"only_blanks", " \n\t", "Mac"},
                      DeviceNameCase{"only_controls", "\x01\x02", "Mac"},
                      DeviceNameCase{"not_utf8", "Ana\xff", "Mac"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Session, PrettyHostName) {
  // The harness is never started here and serves for its temporary folder.
  NotchHarness h;
  const auto file = h.root() / "machine-info";
  // Truncates the file on each call, so the samples do not add up.
  auto pretty = [&](std::string_view text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return read_pretty_hostname(file);
  };
  // The samples cover double quotes, no quotes with the key on a later line, single quotes that
  // keep the double quotes within, and backslash escapes inside double quotes.
  EXPECT_EQ(pretty("PRETTY_HOSTNAME=\"Mesa da Ana\"\nICON_NAME=computer\n"), "Mesa da Ana");
  EXPECT_EQ(pretty("ICON_NAME=x\nPRETTY_HOSTNAME=Oficina\n"), "Oficina");
  EXPECT_EQ(pretty("PRETTY_HOSTNAME='Sala \"2\"'\n"), "Sala \"2\"");
  EXPECT_EQ(pretty("PRETTY_HOSTNAME=\"O \\\"Grande\\\"\"\n"), "O \"Grande\"");
  // A file without the key and a missing file give the same empty answer, so a caller needs one
  // fallback for both.
  EXPECT_EQ(pretty("DEPLOYMENT=lab\n"), std::nullopt);
  EXPECT_EQ(read_pretty_hostname(h.root() / "missing"), std::nullopt);
  // Whatever this machine is called, the name is clean and never empty.
  const std::string name = device_name();
  // Cleaning a clean name changes nothing. An empty name would fail here, since cleaning turns it
  // into "Mac".
  EXPECT_EQ(clean_device_name(name), name);
}

// A `Notch` of the test's own with a pipe as the notch app's input.
class SessionState : public ::testing::Test {
 protected:
  // Called by each test instead of `SetUp`, because the server differs from test to test. With no
  // server no settings file is written, which is how the "no server" cases arise.
  void start(std::optional<std::string> server = "https://vesk.example/") {
    if (server) h.write_settings(settings_with_server(*server));
    ASSERT_TRUE(h.start({.init_notch = false}));
    notch =
        std::make_shared<Notch>(h.scheduler().now(), std::nullopt, std::make_shared<NotchAppLink>(h.app()));
    h.app().manage(notch);
    // The read end is then made non-blocking, so that `written` can find the pipe empty without
    // waiting for more.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    notch->stdin_fd.with([&](int& fd) { fd = fds[1]; });
  }
  // `notch` is null if `start` stopped early. The link is cut before the exit step, and the read
  // end closes last, so anything written on the way out still has a reader.
  void TearDown() override {
    if (notch) notch->link->cut();
    notch_at_exit(h.app());
    // A test that closed the read end itself sets it to -1, so that it is not closed twice.
    if (fds[0] >= 0) ::close(fds[0]);
  }
  // What was written to the notch app so far.
  std::string written() {
    // Reading empties the pipe, so each call returns what came since the call before. The loop
    // ends when the read fails on an empty pipe or returns 0 once the write end is closed.
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  // Puts a state in place directly, without the lines or commands that would normally lead to it.
  void set_session(NotchSession s) {
    notch->session.with([&](NotchSession& v) { v = std::move(s); });
  }
  NotchSession session() {
    return *notch->session.with([](NotchSession& s) { return s; });
  }
  // Asks as the page would for `role`. The device name belongs in the answer whether or not a
  // session is needed, so it is checked on each call.
  bool needed(std::string_view role) {
    auto answer = notch_session_request(h.app(), role);
    EXPECT_TRUE(answer);
    EXPECT_EQ(answer->at("deviceName"), device_name());
    return answer->at("needed").get<bool>();
  }

  NotchHarness h;
  std::shared_ptr<Notch> notch;
  int fds[2] = {-1, -1};
};

// The default status stands for a run in which the notch app has reported nothing yet.
const SessionStatus kUnknown{};
const SessionStatus kNeedsLogin{SessionStatusKind::needs_login, {}};
const SessionStatus kOwner{SessionStatusKind::role, "dono"};

// The `session` rows are written as origin, status and whether a session was handed over, in that
// order.
struct NeededCase {
  const char* name;
  bool running;
  NotchSession session;
  std::optional<std::string> server;
  std::string role;
  bool needed;
};
void PrintTo(const NeededCase& c, std::ostream* os) {
  *os << c.name;
}

// The fixture base already is a GoogleTest `Test`, so the parameter comes through
// `WithParamInterface`; `TestWithParam` would bring in a second one.
class SessionNeeded : public SessionState, public ::testing::WithParamInterface<NeededCase> {};

TEST_P(SessionNeeded, Answers) {
  const auto& c = GetParam();
  start(c.server);
  set_session(c.session);
  // A notch app that is not running is represented by an input of -1. The descriptor is closed as
  // well, since nothing else would do it after the number is overwritten.
  if (!c.running) {
    notch->stdin_fd.with([](int& fd) {
      ::close(fd);
      fd = -1;
    });
  }
  EXPECT_EQ(needed(c.role), c.needed);
}

const std::string kOrigin = "https://vesk.example";

INSTANTIATE_TEST_SUITE_P(
    Notch, SessionNeeded,
    ::testing::Values(
        NeededCase{
            "not_running", false, {std::nullopt, kNeedsLogin, false}, "https://vesk.example/", "dono", false},
        NeededCase{"nothing_reported_yet",
                   true,
                   {std::nullopt, kUnknown, false},
                   "https://vesk.example/",
                   "dono",
                   false},
        NeededCase{
            "needs_login", true, {std::nullopt, kNeedsLogin, false}, "https://vesk.example/", "pessoa", true},
        NeededCase{"same_session", true, {kOrigin, kOwner, true}, "https://vesk.example/x", "dono", false},
        NeededCase{"other_role", true, {kOrigin, kOwner, true}, "https://vesk.example/", "pessoa", true},
        NeededCase{"not_handed_over_in_this_run",
                   true,
                   {std::nullopt, kOwner, false},
                   "https://vesk.example/",
                   "dono",
                   true},
        NeededCase{"other_server", true, {kOrigin, kOwner, true}, "https://outro.example/", "dono", true},
        NeededCase{"other_port", true, {kOrigin, kOwner, true}, "https://vesk.example:8443/", "dono", true},
        NeededCase{"no_server", true, {kOrigin, kOwner, true}, std::nullopt, "dono", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionState, HandsOverOneLine) {
  start("https://vesk.example:8443/admin/");
  const std::string t = token(kLong, 40);
  auto answer = notch_set_session(h.app(), t, "dono");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  // The line carries the role, the origin and the token, in that order. The origin keeps the port
  // but drops the "/admin/" of the configured address.
  EXPECT_EQ(written(), "sessao dono https://vesk.example:8443 " + t + "\n");
  // The state changes as soon as the line is written: no "sessao-ok" was fed in, yet role, origin
  // and `delivered` are set.
  const NotchSession s = session();
  EXPECT_EQ(s.status.kind, SessionStatusKind::role);
  EXPECT_EQ(s.status.role, "dono");
  EXPECT_TRUE(s.delivered);
  EXPECT_EQ(s.origin, "https://vesk.example:8443");
  // The stored session now answers the page's question: the same role needs nothing, another role
  // needs a new session.
  EXPECT_FALSE(needed("dono"));
  EXPECT_TRUE(needed("pessoa"));
}

// A row has one or more faults, and `error` is the text the page gets for the one found first.
struct RefusalCase {
  const char* name;
  std::optional<std::string> server;
  std::string token;
  std::string role;
  bool running;
  std::string error;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class SessionRefused : public SessionState, public ::testing::WithParamInterface<RefusalCase> {};

// A refusal must leave no trace: no byte on the pipe and the session state as it was at the start.
TEST_P(SessionRefused, ChangesNothing) {
  const auto& c = GetParam();
  start(c.server);
  if (!c.running) {
    notch->stdin_fd.with([](int& fd) {
      ::close(fd);
      fd = -1;
    });
  }
  auto answer = notch_set_session(h.app(), c.token, c.role);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), c.error);
  EXPECT_EQ(written(), "");
  const NotchSession s = session();
  EXPECT_EQ(s.status.kind, SessionStatusKind::unknown);
  EXPECT_FALSE(s.delivered);
  EXPECT_FALSE(s.origin);
}

const std::string kGoodToken = token(kShort, 32);

// The rows fix the order of the checks: server, then role and token, then whether the notch app
// runs. "role_before_running" has both a bad role and no notch app, and the role decides. In
// "token_with_line_end" the text after the break would be a logout line if it were written.
INSTANTIATE_TEST_SUITE_P(
    Notch, SessionRefused,
    ::testing::Values(
        RefusalCase{"no_server", std::nullopt, kGoodToken, "dono", true, "sem servidor"},
        // With no server, the server error comes first even for a bad role and token.
        RefusalCase{"no_server_first", std::nullopt, "x", "x", true, "sem servidor"},
        RefusalCase{"capital_role", "https://vesk.example/", kGoodToken, "Dono", true, "sessão inválida"},
        RefusalCase{"short_token", "https://vesk.example/", token(kLong, 19), "dono", true,
                    "sessão inválida"},
        RefusalCase{"token_with_line_end", "https://vesk.example/", kGoodToken + "\nsair", "dono", true,
                    "sessão inválida"},
        RefusalCase{"role_before_running", "https://vesk.example/", kGoodToken, "admin", false,
                    "sessão inválida"},
        RefusalCase{"notch_off", "https://vesk.example/", kGoodToken, "pessoa", false, "notch desligado"}),
    [](const auto& info) { return std::string(info.param.name); });

// The notch app has ended but its output has not been seen to end yet: the line cannot be written, so
// nothing was handed over and the page hears so.
TEST_F(SessionState, AFailedWriteIsAnErrorAndHandsNothingOver) {
  start();
  // Closing the read end makes the next write fail. The signal has to be ignored for that failure
  // to come back as an error rather than end the process.
  auto previous = ::signal(SIGPIPE, SIG_IGN);
  ::close(fds[0]);
  // Keeps `TearDown` from closing this number a second time.
  fds[0] = -1;
  const std::string t = token(kLong, 64);
  auto answer = notch_set_session(h.app(), t, "dono");
  ASSERT_FALSE(answer);
  // The page gets the same text as when no notch app runs, so it need not tell the two cases
  // apart.
  EXPECT_EQ(answer.error(), "notch desligado");
  // The error goes back to the page and must not repeat the token.
  EXPECT_EQ(answer.error().find(t), std::string::npos);
  EXPECT_FALSE(session().delivered);
  EXPECT_EQ(session().status.kind, SessionStatusKind::unknown);
  // The failed write also closed the input, so later calls find the notch app not running.
  EXPECT_EQ(*notch->stdin_fd.with([](int& fd) { return fd; }), -1);
  ::signal(SIGPIPE, previous);
}

TEST_F(SessionState, LogoutWithdrawsTheSession) {
  start();
  ASSERT_TRUE(notch_set_session(h.app(), token(kLong, 30), "pessoa"));
  auto answer = notch_logout(h.app());
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  // The line end in front shows that "sair" stands on a line of its own after the "sessao" line.
  EXPECT_TRUE(written().ends_with("\nsair\n"));
  const NotchSession s = session();
  // Set at once, without waiting for the notch app to report "precisa-login".
  EXPECT_EQ(s.status.kind, SessionStatusKind::needs_login);
  EXPECT_FALSE(s.delivered);
  EXPECT_FALSE(s.origin);
  // With the hand-over forgotten, even the role that was just logged in needs a new session.
  EXPECT_TRUE(needed("pessoa"));
}

TEST_F(SessionState, LogoutWithoutARunningNotchAppStillResets) {
  start();
  // Starts from a session that was handed over, so that the reset below has something to clear.
  set_session({kOrigin, kOwner, true});
  notch->stdin_fd.with([](int& fd) {
    ::close(fd);
    fd = -1;
  });
  // No line can be sent, but the stored session must still go, or a later request would be told
  // that none is needed.
  logout_helper(h.app());
  EXPECT_EQ(session().status.kind, SessionStatusKind::needs_login);
  EXPECT_FALSE(session().delivered);
}

// Logging out before the notch supervision began does nothing, and in particular does not stop the
// process as the lookups of a required state object do.
TEST(Session, LogoutWithoutNotchStateDoesNothing) {
  // This style runs the test binary again for the child instead of continuing in a plain fork,
  // which would be unreliable if other threads were running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child ends with 0 if the logout returned, with 2 if the app did not start, and otherwise
  // if the process was stopped in between. The inner block destroys the harness first, because
  // `std::exit` does not run the destructors of local objects.
  EXPECT_EXIT(
      {
        bool started = false;
        {
          NotchHarness h;
          started = static_cast<bool>(h.start({.init_notch = false}));
          if (started) logout_helper(h.app());
        }
        std::exit(started ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Session, TheHookRunsInTheMainWindowOnly) {
  NotchHarness h;
  ASSERT_TRUE(h.start({.init_notch = false}));
  // Pins the script's length, so an edit that changes it fails here.
  EXPECT_EQ(kSessionHookScript.size(), 72u);
  eval_session_hook(h.app());
  EXPECT_EQ(h.backend().window("main")->evaluated, std::vector<std::string>{std::string(kSessionHookScript)});
  // With the main window gone the second call has nowhere to run the script, and it must simply
  // return.
  ASSERT_TRUE(h.app().get_window("main")->destroy());
  eval_session_hook(h.app());
}

// The commands as a server page calls them through the page bridge and the app's dispatcher.
class SessionCommands : public SessionState {
 protected:
  // The calls have to come from a page of the configured server, for which the harness's setup
  // adds the runtime grants.
  void start_with_page() {
    start();
    ASSERT_TRUE(h.backend().load_page("main", "https://vesk.example/admin/"));
  }
  std::shared_ptr<const shell::CallAnswer> call(std::string command, nlohmann::json args) {
    shell::PageCall c;
    c.command = std::move(command);
    c.args = std::move(args);
    // The answer object is shared and filled in when the main thread's work runs, so the queue
    // must be run before `answered` is read.
    auto answer = h.backend().page_invoke("main", std::move(c));
    h.scheduler().run_ready();
    EXPECT_TRUE(answer->answered);
    return answer;
  }
};

TEST_F(SessionCommands, ArgumentsAndAnswers) {
  start_with_page();
  // In the initial state, with nothing reported, the answer would be "not needed".
  set_session({std::nullopt, kNeedsLogin, false});
  auto request = call("notch_session_request", {{"role", "dono"}});
  ASSERT_TRUE(request->ok) << request->error;
  EXPECT_EQ(request->value, (nlohmann::json{{"needed", true}, {"deviceName", device_name()}}));
  // Plain `json` keeps its keys sorted and cannot show their order, so the function is called
  // directly and its answer held in an `ordered_json`.
  const nlohmann::ordered_json ordered = *notch_session_request(h.app(), "dono");
  EXPECT_EQ(ordered.begin().key(), "needed");

  const std::string t = token(kLong, 24);
  // The token is read first.
  auto missing = call("notch_set_session", nlohmann::json::object());
  ASSERT_FALSE(missing->ok);
  EXPECT_NE(missing->error.find("token"), std::string::npos);
  // Here the token is good and the role is a number, so the error names the role. It must not
  // contain the token that came along with it.
  auto wrong_type = call("notch_set_session", {{"token", t}, {"role", 1}});
  ASSERT_FALSE(wrong_type->ok);
  EXPECT_NE(wrong_type->error.find("role"), std::string::npos);
  EXPECT_EQ(wrong_type->error.find(t), std::string::npos);
  EXPECT_EQ(written(), "");

  // A dot is not a token character. The arguments are well formed, so this refusal comes from the
  // session check and not from reading them.
  auto bad = call("notch_set_session", {{"token", t + "."}, {"role", "dono"}});
  ASSERT_FALSE(bad->ok);
  EXPECT_EQ(bad->error, "sessão inválida");
  auto set = call("notch_set_session", {{"token", t}, {"role", "dono"}});
  ASSERT_TRUE(set->ok) << set->error;
  EXPECT_TRUE(set->value.is_null());
  // The pipe was found empty just before, so this is all that the refused and the accepted calls
  // wrote together.
  EXPECT_EQ(written(), "sessao dono https://vesk.example " + t + "\n");

  // Turning the notch off is for the app's own settings page only.
  auto flag = call("set_notch", {{"enabled", false}});
  EXPECT_FALSE(flag->ok);
  // The refused command wrote nothing, which also leaves the pipe empty for the check of "sair"
  // below.
  EXPECT_EQ(written(), "");
  auto logout = call("notch_logout", nlohmann::json::object());
  ASSERT_TRUE(logout->ok);
  EXPECT_EQ(written(), "sair\n");
}

// The whole hand-over with a real notch app: it needs a login, the page is asked, the page asks whether a
// session is needed and hands one over; the notch app gets exactly one "sessao" line and confirms it.
TEST(SessionHandOver, WithTheNotchApp) {
  NotchHarness h;
  h.write_settings(settings_with_server("https://vesk.example/"));
  ASSERT_TRUE(h.start());
  auto hook_calls = [&] {
    std::size_t n = 0;
    for (auto& s : h.backend().window("main")->evaluated) n += s == kSessionHookScript;
    return n;
  };
  // The fake runs without a script of the test here, and its report that it needs a login runs the
  // hook once.
  ASSERT_TRUE(h.wait_for([&] { return hook_calls() == 1; }));
  EXPECT_EQ(h.session().status.kind, SessionStatusKind::needs_login);

  EXPECT_EQ(notch_session_request(h.app(), "dono")->at("needed"), true);
  const std::string t = token(kShort, 48);
  ASSERT_TRUE(notch_set_session(h.app(), t, "dono"));
  // `delivered` is set as soon as the line is written, but the fake logs it from its own process,
  // so the test waits for the log entry too.
  ASSERT_TRUE(h.wait_for([&] { return h.session().delivered && h.log_entries("recv\t").size() == 1; }));
  // Comparing the complete list also proves that no second line was sent.
  EXPECT_EQ(h.received(), std::vector<std::string>{"sessao dono https://vesk.example " + t});
  EXPECT_EQ(notch_session_request(h.app(), "dono")->at("needed"), false);

  // A restarted notch app that reports the same session is not asked again.
  h.script("session dono\nsay pronto\nreport\nsay livre\nserve\n");
  // Read before the kill, because the child's entry is empty once its end has been noticed.
  const pid_t pid = h.child()->pid;
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(h.settle());
  // The end of a run clears the reported status but keeps the handed-over session. If `delivered`
  // were lost too, the answer after the restart would be "needed" and the hook would run again.
  EXPECT_EQ(h.session().status.kind, SessionStatusKind::unknown);
  // The restart waits on the manual clock, which `wait_for` and `settle` never move, so the new
  // process starts because of this step.
  h.scheduler().advance(kRestartDelay);
  ASSERT_TRUE(h.wait_for([&] { return h.session().status.kind == SessionStatusKind::role; }));
  EXPECT_EQ(notch_session_request(h.app(), "dono")->at("needed"), false);
  // The count is still that of the first login request, so the restarted notch app's "sessao-ok"
  // did not disturb the page.
  EXPECT_EQ(hook_calls(), 1u);

  // Logging out: "sair", the notch app reports "precisa-login", and the page is asked again.
  logout_helper(h.app());
  EXPECT_TRUE(h.wait_for([&] { return hook_calls() == 2; }));
}

}  // namespace
}  // namespace qv::desktop
