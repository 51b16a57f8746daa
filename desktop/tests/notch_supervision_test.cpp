// Supervision of the notch app with the fake notch app as a real child over real pipes: start, restarts on
// the manual clock, turning the notch off and on, "sem-notch", "desligar", the executable lookup, the exit
// hand-over, and a reader that no longer owns the current run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "app.h"
#include "notch_fixture.h"
#include "notch_p.h"

namespace qv::desktop {
namespace {

using testing::NotchHarness;

constexpr std::string_view kRestartMessage = "notch: o auxiliar saiu; reiniciando\n";

std::size_t count(const std::string& text, std::string_view piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

// Ends the running notch app as a crash would.
void crash_child(NotchHarness& h) {
  auto child = h.child();
  ASSERT_TRUE(child);
  ASSERT_EQ(::kill(child->pid, SIGKILL), 0);
}

struct MenuState {
  bool show_checked, show_enabled, open_enabled, settings_enabled;
  std::string open_text;
  bool operator==(const MenuState&) const = default;
};
std::ostream& operator<<(std::ostream& os, const MenuState& m) {
  return os << "{show checked " << m.show_checked << ", show enabled " << m.show_enabled << ", open enabled "
            << m.open_enabled << ", settings enabled " << m.settings_enabled << ", open text \""
            << m.open_text << "\"}";
}
MenuState menu_state(NotchHarness& h) {
  auto m = h.menu();
  return {m.show.checked(), m.show.enabled(), m.open.enabled(), m.settings.enabled(), m.open.text()};
}
const MenuState kMenuOn{true, true, true, true, "Abrir o Vesk no notch"};
const MenuState kMenuOff{false, true, false, false, "Abrir o Vesk no notch"};
const MenuState kMenuNoNotch{false, false, false, false, "Este Mac não tem notch"};

TEST(NotchStart, StartsTheNotchAppWithOnlyTheEmbeddedFlag) {
  NotchHarness h;
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.wait_for([&] { return h.has_notch() == HasNotch::yes; }));
  auto starts = h.log_entries("start ");
  ASSERT_EQ(starts.size(), 1u);
  auto child = h.child();
  ASSERT_TRUE(child);
  // Exactly one argument.
  EXPECT_EQ(starts[0], "start " + std::to_string(child->pid) + "\t--embutido");
  EXPECT_EQ(menu_state(h), kMenuOn);
  auto items = h.menu();
  EXPECT_EQ(items.open.id(), "notch-open");
  EXPECT_EQ(items.show.id(), "notch-show");
  EXPECT_TRUE(items.show.is_check());
  EXPECT_EQ(items.show.text(), "Mostrar o Vesk no notch");
  EXPECT_EQ(items.settings.id(), "notch-settings");
  EXPECT_EQ(items.settings.text(), "Preferências do notch…");
  // The write end of its input is not inherited by later children.
  const int fd = *h.notch()->stdin_fd.with([](int& f) { return f; });
  ASSERT_GE(fd, 3);
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
}

TEST(NotchStart, NothingStartsWhileTheNotchIsOff) {
  NotchHarness h;
  h.write_settings(R"({"notch_off": true})");
  ASSERT_TRUE(h.start());
  EXPECT_FALSE(h.child());
  EXPECT_EQ(*h.notch()->stdin_fd.with([](int& f) { return f; }), -1);
  EXPECT_EQ(menu_state(h), kMenuOff);
  EXPECT_EQ(h.starts(), 0u);
}

TEST(NotchStart, BeforeTheFirstReportTheNotchCountsAsAvailable) {
  NotchHarness h;
  h.script("wait never\n");  // says nothing
  ASSERT_TRUE(h.start());
  EXPECT_EQ(h.has_notch(), HasNotch::unknown);
  EXPECT_EQ(menu_state(h), kMenuOn);
}

TEST(NotchRestart, RestartsThreeSecondsAfterACrash) {
  NotchHarness h;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.wait_for([&] { return h.has_notch() == HasNotch::yes; }));
  crash_child(h);
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.scheduler().pending_timers(), 1u);
  EXPECT_EQ(h.restarts().count, 1u);

  h.scheduler().advance(std::chrono::milliseconds(2999));
  EXPECT_FALSE(h.child());
  h.scheduler().advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(h.child());
  EXPECT_TRUE(h.wait_for([&] { return h.starts() == 2; }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kRestartMessage);
}

TEST(NotchRestart, TheFourthExitWithinTheWindowIsNotRestarted) {
  NotchHarness h;
  h.script("say pronto\ncrash\n");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(h.start());
  for (int restart = 1; restart <= 3; ++restart) {
    ASSERT_TRUE(h.settle());
    ASSERT_EQ(h.scheduler().pending_timers(), 1u) << "restart " << restart;
    h.scheduler().advance(kRestartDelay);
  }
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.scheduler().pending_timers(), 0u);
  EXPECT_EQ(h.restarts().count, 3u);
  EXPECT_EQ(h.starts(), 4u);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(err, kRestartMessage), 3u) << err;

  // Given up; turning the notch on begins a new window and starts it at once.
  EXPECT_TRUE(set_notch_enabled(h.app(), true));
  EXPECT_EQ(h.restarts().count, 0u);
  EXPECT_EQ(h.restarts().since, h.scheduler().now());
  EXPECT_TRUE(h.wait_for([&] { return h.starts() == 5; }));
}

struct WindowCase {
  const char* name;
  Duration fourth_exit_at;  // after the window began
  bool restarted;
};
void PrintTo(const WindowCase& c, std::ostream* os) {
  *os << c.name;
}

class NotchRestartWindow : public ::testing::TestWithParam<WindowCase> {};

// Three exits early in the window, the fourth at a given time after the window began.
TEST_P(NotchRestartWindow, FourthExit) {
  const auto& c = GetParam();
  NotchHarness h;
  ASSERT_TRUE(h.start());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(h.wait_for([&] { return h.has_notch() == HasNotch::yes && h.child(); }));
    crash_child(h);
    ASSERT_TRUE(h.settle());
    h.scheduler().advance(kRestartDelay);
  }
  ASSERT_TRUE(h.wait_for([&] { return h.child().has_value(); }));
  h.scheduler().advance(h.started_at() + c.fourth_exit_at - h.scheduler().now());
  crash_child(h);
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.scheduler().pending_timers(), c.restarted ? 1u : 0u);
  if (c.restarted) {
    EXPECT_EQ(h.restarts().count, 1u);
    EXPECT_EQ(h.restarts().since, h.scheduler().now());
  } else {
    EXPECT_EQ(h.restarts().count, 3u);
    EXPECT_EQ(h.restarts().since, h.started_at());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Notch, NotchRestartWindow,
    ::testing::Values(WindowCase{"at_600s_counts_in_the_old_window", kRestartWindow, false},
                      WindowCase{"just_after_600s_begins_a_new_window", kRestartWindow + Duration(1), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NotchRestart, NoRestartAfterSemNotch) {
  NotchHarness h;
  h.script("say sem-notch\nexit 0\n");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.has_notch(), HasNotch::no);
  EXPECT_EQ(h.scheduler().pending_timers(), 0u);
  EXPECT_EQ(menu_state(h), kMenuNoNotch);

  // Turning the notch on saves the choice but starts nothing on a machine without a notch.
  h.write_settings(R"({"notch_off": true})");
  EXPECT_TRUE(set_notch_enabled(h.app(), true));
  EXPECT_FALSE(h.child());
  EXPECT_EQ(h.saved_settings()->notch_off, false);
  EXPECT_EQ(menu_state(h), kMenuNoNotch);
  EXPECT_EQ(h.starts(), 1u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(NotchOnOff, TurningOffSendsQuitSavesTheChoiceAndDoesNotRestart) {
  NotchHarness h;
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.wait_for([&] { return h.has_notch() == HasNotch::yes; }));
  EXPECT_FALSE(set_notch_enabled(h.app(), false));
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.received(), std::vector<std::string>{"quit"});
  EXPECT_EQ(h.log().back(), "exit 0");
  EXPECT_EQ(h.scheduler().pending_timers(), 0u);
  EXPECT_EQ(h.saved_settings()->notch_off, true);
  EXPECT_EQ(menu_state(h), kMenuOff);

  // On again: started at once.
  EXPECT_TRUE(set_notch_enabled(h.app(), true));
  EXPECT_TRUE(h.child());
  EXPECT_EQ(h.saved_settings()->notch_off, false);
  EXPECT_TRUE(h.wait_for([&] { return h.starts() == 2 && menu_state(h) == kMenuOn; }));
}

TEST(NotchOnOff, TurnedOffWhileWaitingToRestartStaysOff) {
  NotchHarness h;
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.wait_for([&] { return h.has_notch() == HasNotch::yes; }));
  crash_child(h);
  ASSERT_TRUE(h.settle());
  ASSERT_EQ(h.scheduler().pending_timers(), 1u);
  set_notch_enabled(h.app(), false);
  h.scheduler().advance(kRestartDelay);
  EXPECT_FALSE(h.child());
  EXPECT_EQ(h.starts(), 1u);
}

TEST(NotchOnOff, TurningOnWhileRunningStartsNoSecondApp) {
  NotchHarness h;
  h.script("say pronto\ncrash\n");
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.settle());
  h.script("say pronto\nserve\n");
  h.scheduler().advance(kRestartDelay);
  ASSERT_TRUE(h.wait_for([&] { return h.child() && h.starts() == 2; }));
  ASSERT_EQ(h.restarts().count, 1u);
  const pid_t pid = h.child()->pid;
  h.scheduler().advance(std::chrono::seconds(5));

  EXPECT_TRUE(set_notch_enabled(h.app(), true));
  EXPECT_EQ(h.child()->pid, pid);
  EXPECT_EQ(h.restarts().count, 0u);
  EXPECT_EQ(h.restarts().since, h.scheduler().now());
  EXPECT_EQ(h.starts(), 2u);
}

TEST(NotchOnOff, DesligarTurnsTheNotchOff) {
  NotchHarness h;
  h.script("say pronto\nsay desligar\nserve\n");
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.wait_for_log("exit 0"));
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.received(), std::vector<std::string>{"quit"});
  EXPECT_EQ(h.saved_settings()->notch_off, true);
  EXPECT_EQ(h.scheduler().pending_timers(), 0u);
  EXPECT_EQ(menu_state(h), kMenuOff);
}

TEST(NotchMenu, ItemsAct) {
  NotchHarness h;
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.wait_for([&] { return h.has_notch() == HasNotch::yes; }));
  EXPECT_TRUE(on_notch_menu_item(h.app(), "notch-open"));
  EXPECT_TRUE(on_notch_menu_item(h.app(), "notch-settings"));
  EXPECT_FALSE(on_notch_menu_item(h.app(), "notch-other"));
  // The toggle follows the saved setting, not the mark: on, so it turns the notch off.
  EXPECT_TRUE(h.menu().show.set_checked(false));
  EXPECT_TRUE(on_notch_menu_item(h.app(), "notch-show"));
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.received(), (std::vector<std::string>{"open", "settings", "quit"}));
  EXPECT_EQ(h.saved_settings()->notch_off, true);
}

TEST(NotchLookup, AMissingExecutableInTheNamedBundleIsReported) {
  NotchHarness h;
  const auto bundle = h.root() / "Nothing.app";
  ::setenv(kNotchAppEnv, bundle.c_str(), 1);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(h.start());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "notch: não consegui iniciar " +
                                                          (bundle / "Contents/MacOS/VeskNotch").string() +
                                                          ": No such file or directory\n");
  EXPECT_FALSE(h.child());
  EXPECT_EQ(*h.notch()->stdin_fd.with([](int& f) { return f; }), -1);
}

// An empty value would name the working folder; it counts as unset, and nothing else is found here.
TEST(NotchLookup, AnEmptyVariableIsIgnored) {
  NotchHarness h;
  const auto cwd = h.root() / "cwd";
  std::filesystem::create_directories(cwd / "Contents/MacOS");
  std::filesystem::copy_file(std::filesystem::path(QV_FAKE_NOTCH_APP) / "Contents/MacOS/VeskNotch",
                             cwd / "Contents/MacOS/VeskNotch");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd);
  ::setenv(kNotchAppEnv, "", 1);
  ::testing::internal::CaptureStderr();
  const bool started = h.start();
  std::filesystem::current_path(previous);
  ASSERT_TRUE(started);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "notch: auxiliar não encontrado (rode notch/build.sh em desenvolvimento)\n");
  EXPECT_FALSE(h.child());
  EXPECT_EQ(h.starts(), 0u);
}

TEST(NotchLookup, TheVariableNamesABundleFolder) {
  ::setenv(kNotchAppEnv, "/opt/Some Notch.app", 1);
  EXPECT_EQ(find_notch_executable(), std::filesystem::path("/opt/Some Notch.app/Contents/MacOS/VeskNotch"));
  // Not UTF-8: skipped; a test program has no bundle around it, so nothing is found.
  ::setenv(kNotchAppEnv, "/opt/\xff.app", 1);
  EXPECT_EQ(find_notch_executable(), std::nullopt);
  ::unsetenv(kNotchAppEnv);
}

TEST(NotchExit, WritesQuitAndClosesTheInput) {
  NotchHarness h;
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.wait_for([&] { return h.has_notch() == HasNotch::yes; }));
  notch_at_exit(h.app());
  EXPECT_EQ(*h.notch()->stdin_fd.with([](int& f) { return f; }), -1);
  ASSERT_TRUE(h.wait_for_log("exit 0"));
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.received(), std::vector<std::string>{"quit"});
  // The app is ending: nothing is restarted.
  EXPECT_EQ(h.scheduler().pending_timers(), 0u);
}

// A restart's new program starts a notch app of its own: the exit event of a restarting app returns only
// once its notch app, slow to close here, has ended and been reaped. A plain exit does not wait.
TEST(NotchExit, ARestartingAppWaitsForItsNotchAppToEnd) {
  for (const bool restarting : {true, false}) {
    SCOPED_TRACE(restarting ? "restarting" : "quitting");
    NotchHarness h;
    h.script("say pronto\nlinger 300\nserve\n");
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(h.wait_for([&] { return h.has_notch() == HasNotch::yes; }));
    if (restarting) h.app().restart();
    on_run_event(h.app(), shell::RunEvent{});
    EXPECT_EQ(h.notch()->live_readers.load(), restarting ? 0 : 1);
    EXPECT_EQ(h.child().has_value(), !restarting);
    ASSERT_TRUE(h.wait_for_log("exit 0"));
    ASSERT_TRUE(h.settle());
  }
}

// The notch app ends on "quit", and its reader may see that before the exit hand-over returns: the link
// is cut before "quit" can be written, so that end never reaches the app and no restart is planned for an
// app that is ending. A thread of the test holds the input's lock, so the hand-over waits there.
TEST(NotchExit, TheLinkIsCutBeforeQuitCanBeWritten) {
  NotchHarness h;
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.wait_for([&] { return h.has_notch() == HasNotch::yes; }));
  auto notch = h.notch();
  std::promise<void> holding;
  bool refused_while_held = false;
  std::thread holder([&] {
    notch->stdin_fd.with([&](int&) {
      holding.set_value();
      const auto deadline = std::chrono::steady_clock::now() + testing::kWaitLimit;
      while (notch->link->now() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      // What a reader whose notch app has just ended would post.
      refused_while_held = !notch->link->post(notch_detail::helper_exited);
    });
  });
  holding.get_future().wait();
  notch_at_exit(h.app());
  holder.join();
  EXPECT_TRUE(refused_while_held);
  ASSERT_TRUE(h.wait_for_log("exit 0"));
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.received(), std::vector<std::string>{"quit"});
  EXPECT_EQ(h.scheduler().pending_timers(), 0u);
}

// Quitting after the notch app has ended on its own: the write of "quit" fails (no reader), and the input
// is closed all the same. With the notch off there is no notch app, so the test puts the input in place.
TEST(NotchExit, AnEndedNotchAppsInputIsClosedDespiteTheFailedWrite) {
  NotchHarness h;
  h.write_settings(R"({"notch_off": true})");
  ASSERT_TRUE(h.start());
  ASSERT_EQ(h.starts(), 0u);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  h.notch()->stdin_fd.with([&](int& fd) { fd = fds[1]; });
  notch_at_exit(h.app());
  EXPECT_EQ(*h.notch()->stdin_fd.with([](int& fd) { return fd; }), -1);
  EXPECT_EQ(::fcntl(fds[1], F_GETFD), -1);
  // A second exit finds no input and leaves a descriptor that now means something else alone.
  ASSERT_EQ(::pipe(fds), 0);
  notch_at_exit(h.app());
  EXPECT_NE(::fcntl(fds[1], F_GETFD), -1);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(h.starts(), 0u);
}

// The lookups that stop the process on a missing state object must not be the ones the exit uses: an
// exit before the notch supervision began ends normally.
TEST(NotchExit, WithoutNotchStateTheProcessGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool started = false;
        {
          NotchHarness h;
          started = static_cast<bool>(h.start({.init_notch = false}));
          if (started) notch_at_exit(h.app());
        }
        std::exit(started ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// A failed start destroys the app without the exit event: the notch app still gets "quit", and its reader
// finishes without reaching the app.
TEST(NotchExit, AnAppDestroyedWithoutTheExitEventStillEndsTheNotchApp) {
  NotchHarness h;
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.wait_for([&] { return h.has_notch() == HasNotch::yes; }));
  auto notch = h.notch();
  h.destroy_app();
  EXPECT_EQ(*notch->stdin_fd.with([](int& f) { return f; }), -1);
  ASSERT_TRUE(h.wait_for([&] { return notch->live_readers.load() == 0; }));
  EXPECT_EQ(h.received(), std::vector<std::string>{"quit"});
  EXPECT_EQ(h.log().back(), "exit 0");
  EXPECT_FALSE(*notch->child.with([](auto& c) { return c.has_value(); }));
}

// A reader whose run is no longer the recorded one touches nothing of the current run: not its input,
// not its record, not its session, and it spends no restart.
TEST(NotchRuns, AReaderOfAnotherRunLeavesTheCurrentRunAlone) {
  NotchHarness h;
  h.script("say pronto\nserve\n");  // then quiet, so only the stale reader could change anything
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.wait_for([&] { return h.has_notch() == HasNotch::yes; }));
  auto notch = h.notch();
  const auto current = *h.child();
  const int input = *notch->stdin_fd.with([](int& f) { return f; });
  notch->session.with([](NotchSession& s) { s.status = SessionStatus{SessionStatusKind::role, "dono"}; });
  const TimePoint busy = h.scheduler().now();
  notch->busy_since.with([&](auto& b) { b = busy; });

  const pid_t stale = ::fork();
  ASSERT_GE(stale, 0);
  if (stale == 0) ::_exit(0);
  EXPECT_FALSE(notch_detail::end_helper_run(*notch, {current.run - 1, stale}));

  EXPECT_EQ(h.child()->pid, current.pid);
  EXPECT_EQ(*notch->stdin_fd.with([](int& f) { return f; }), input);
  EXPECT_EQ(h.session().status.kind, SessionStatusKind::role);
  EXPECT_EQ(*notch->busy_since.with([](auto& b) { return b; }), busy);
  h.scheduler().run_ready();
  EXPECT_EQ(h.restarts().count, 0u);
  // Its own process was reaped all the same.
  EXPECT_EQ(::waitpid(stale, nullptr, WNOHANG), -1);
  // The current run still works.
  EXPECT_TRUE(send_line(h.app(), "settings"));
  EXPECT_TRUE(h.wait_for_log("recv\tsettings"));
}

// A line that is not UTF-8 is dropped; the run goes on and later lines still count.
TEST(NotchRuns, InvalidUtf8DoesNotEndTheRun) {
  NotchHarness h;
  h.script("raw \\xff\\xfe\\n\nraw ocupado \\xc3\\x28\\n\nsay pronto\nserve\n");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(h.wait_for([&] { return h.has_notch() == HasNotch::yes; }));
  EXPECT_TRUE(h.child());
  EXPECT_FALSE(*h.notch()->busy_since.with([](auto& b) { return b; }));
  EXPECT_EQ(h.starts(), 1u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// From the local settings page, through the page bridge and the app's dispatcher.
TEST(NotchCommands, SetNotchAndNotchSettings) {
  NotchHarness h;
  ASSERT_TRUE(h.start());
  h.backend().finish_load("main");
  ASSERT_TRUE(h.wait_for([&] { return h.has_notch() == HasNotch::yes; }));
  auto call = [&](std::string command, nlohmann::json args) {
    shell::PageCall c;
    c.command = std::move(command);
    c.args = std::move(args);
    auto answer = h.backend().page_invoke("main", std::move(c));
    h.scheduler().run_ready();
    EXPECT_TRUE(answer->answered);
    return answer;
  };
  auto settings = call("notch_settings", nlohmann::json::object());
  ASSERT_TRUE(settings->ok) << settings->error;
  EXPECT_TRUE(settings->value.is_null());
  auto mistyped = call("set_notch", {{"enabled", "false"}});
  EXPECT_FALSE(mistyped->ok);
  EXPECT_TRUE(h.child());
  auto off = call("set_notch", {{"enabled", false}});
  ASSERT_TRUE(off->ok) << off->error;
  EXPECT_EQ(off->value, false);
  ASSERT_TRUE(h.settle());
  EXPECT_EQ(h.received(), (std::vector<std::string>{"settings", "quit"}));
  // Not running: answers null and writes nothing.
  auto again = notch_settings(h.app());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->is_null());
  EXPECT_EQ(h.received().size(), 2u);
}

}  // namespace
}  // namespace qv::desktop
