// Window-state persistence: the file format and a restart through the headless backend.
#include "qv/shell/window_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "qv/atomic_file.h"
#include "qv/shell/assets.h"
#include "shell_fixture.h"

namespace qv::shell {
namespace {

namespace fs = std::filesystem;

// The two entries set every flag to opposite values, so each flag is carried once as true and once
// as false. The x of -20 covers negative coordinates, and operator== on the whole map also catches
// a lost or extra window.
TEST(WindowStateFile, RoundTrip) {
  SavedWindowStates states;
  states["main"] = {{1180, 800}, {-20, 40}, true, false, true, false};
  states["config"] = {{600, 700}, {10, 10}, false, true, false, true};
  auto back = parse_window_states(serialize_window_states(states));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, states);
}

TEST(WindowStateFile, MalformedInput) {
  // A failure here rejects the whole text: empty input, a non-JSON word, a top level that is not
  // an object, an unclosed object, and data after the closing brace.
  for (const char* text : {"", "not json", "[1,2]", "\"main\"", "{\"main\": {}", "{} trailing"}) {
    EXPECT_FALSE(parse_window_states(text).ok()) << text;
  }
  // Good entries survive beside bad ones.
  const char* text = R"({
    "main": {"width": 900, "height": 700, "x": 5, "y": 6, "maximized": false, "visible": true,
             "decorated": true, "fullscreen": false},
    "no-size": {"x": 5, "y": 6, "maximized": false, "visible": true, "decorated": true, "fullscreen": false},
    "zero": {"width": 0, "height": 700, "x": 5, "y": 6, "maximized": false, "visible": true,
             "decorated": true, "fullscreen": false},
    "string": {"width": "900", "height": 700, "x": 5, "y": 6, "maximized": false, "visible": true,
               "decorated": true, "fullscreen": false},
    "huge": {"width": 900, "height": 700, "x": 5e9, "y": 6, "maximized": false, "visible": true,
             "decorated": true, "fullscreen": false},
    "flag": {"width": 900, "height": 700, "x": 5, "y": 6, "maximized": 1, "visible": true,
             "decorated": true, "fullscreen": false},
    "array": [1, 2]
  })";
  // Bad entries are dropped one at a time without failing the parse. Of the seven, six go: a
  // missing size, a zero width, a width given as a string, an x of 5e9 (beyond a 32-bit int), a
  // number where a bool belongs, and an array in place of an object. Only "main" is left.
  auto parsed = parse_window_states(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  ASSERT_EQ(parsed->size(), 1u);
  EXPECT_EQ(parsed->at("main").size, (Size{900, 700}));
}

// Points XDG_CONFIG_HOME at a scratch directory, so that consecutive app runs in one test share
// nothing but the state file on disk.
class WindowStateRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running in parallel processes out of each other's
    // directory.
    dir_ = fs::temp_directory_path() / ("qv-window-state-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left, since a stale file would
    // be restored as saved state.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // SetUp creates only dir_, so a test that plants a file must create the parent directory first.
  fs::path file() const { return dir_ / "test.qv.shell" / ".window-state.json"; }

  // One run of the app: creates "main" at 1180 x 800, lets `act` play the user, then quits.
  void run_once(const std::function<void(testing::ShellHarness&)>& act,
                const std::vector<Rect>& monitors = {Rect{{0, 0}, {1920, 1080}}}) {
    // A fresh harness for each call stands for a new process: no window or plugin object outlives
    // the run. An ASSERT_ that fails inside `act` leaves only the lambda, and the run still goes
    // on to quit.
    testing::ShellHarness h;
    h.build([](AppBuilder& b) { b.plugin(window_state_plugin()); });
    // Set before the window opens, because restoring a position depends on the monitors present.
    h.headless->set_monitors(monitors);
    ASSERT_TRUE(h.app->launch().ok());
    WindowOptions options;
    options.inner_size = {1180, 800};
    h.open_window("main", app_url("index.html"), options);
    act(h);
    // The exit is requested before the loop starts, so run() returns with code 0 instead of
    // waiting for events. Callers read the file straight after this.
    h.app->exit(0);
    EXPECT_EQ(h.app->run(), 0);
  }

  fs::path dir_;
};

TEST_F(WindowStateRestart, SizePositionAndFlagsSurviveARestart) {
  run_once([](testing::ShellHarness& h) {
    EXPECT_EQ(h.headless->window("main")->inner_size, (Size{1180, 800}));  // nothing saved yet
    h.headless->user_resize("main", {900, 640});
    h.headless->user_move("main", {120, 80});
    // Maximizing comes after the resize and move, so the test can tell the earlier geometry from
    // the maximized one.
    ASSERT_TRUE(h.app->get_window("main")->maximize().ok());
    ASSERT_TRUE(h.app->get_window("main")->set_decorations(false).ok());
  });
  ASSERT_TRUE(fs::exists(file()));
  auto saved = parse_window_states(read_file(file(), kMaxWindowStateFileBytes).value());
  ASSERT_TRUE(saved.ok());
  // Maximized: the plain geometry from before is what is kept.
  EXPECT_EQ(saved->at("main"), (SavedWindowState{{900, 640}, {120, 80}, true, true, false, false}));

  run_once([](testing::ShellHarness& h) {
    const HeadlessWindow* w = h.headless->window("main");
    // The window was again requested at 1180 x 800, so 900 x 640 can only come from the file.
    EXPECT_EQ(w->inner_size, (Size{900, 640}));
    EXPECT_EQ(w->position, (Point{120, 80}));
    EXPECT_TRUE(w->maximized);
    EXPECT_FALSE(w->decorated);
    EXPECT_TRUE(w->visible);
  });
}

TEST_F(WindowStateRestart, APositionOffEveryMonitorIsNotRestored) {
  // With two monitors side by side, x = 2500 lies 580 into the second one. The next run has only
  // the default monitor, which ends at x = 1920, so the saved point is off screen and the window
  // stays at the origin.
  run_once(
      [](testing::ShellHarness& h) {
        h.headless->user_move("main", {2500, 100});
      },
      {Rect{{0, 0}, {1920, 1080}}, Rect{{1920, 0}, {1920, 1080}}});
  run_once([](testing::ShellHarness& h) { EXPECT_EQ(h.headless->window("main")->position, (Point{0, 0})); });
}

TEST_F(WindowStateRestart, SavedOnCloseRequestEvenWhenTheAppKeepsTheWindow) {
  // Uses the harness directly because run_once has no place for an event handler. The app never
  // exits here, so the file read below must have been written while the close request was handled.
  testing::ShellHarness h;
  h.build([](AppBuilder& b) {
    b.plugin(window_state_plugin());
    b.on_window_event([](Window w, WindowEvent& e) {
      if (e.kind == WindowEvent::Kind::close_requested) {
        e.prevent_close();
        (void)w.hide();
      }
    });
  });
  ASSERT_TRUE(h.app->launch().ok());
  h.open_window("main", app_url("index.html"));
  h.headless->user_resize("main", {700, 500});
  h.headless->user_close("main");
  auto saved = parse_window_states(read_file(file(), kMaxWindowStateFileBytes).value());
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->at("main").size, (Size{700, 500}));
  EXPECT_TRUE(saved->at("main").visible);  // captured before the app hid it
}

TEST_F(WindowStateRestart, AMalformedFileIsIgnoredAndReplaced) {
  fs::create_directories(file().parent_path());
  // Cut off in mid-value, so the parse fails as a whole and the window opens at its requested
  // size.
  ASSERT_TRUE(write_file_atomically(file(), "{\"main\": {\"width\": ").ok());
  run_once([](testing::ShellHarness& h) {
    EXPECT_EQ(h.headless->window("main")->inner_size, (Size{1180, 800}));
    h.headless->user_resize("main", {1000, 700});
  });
  auto saved = parse_window_states(read_file(file(), kMaxWindowStateFileBytes).value());
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved->at("main").size, (Size{1000, 700}));
}

TEST_F(WindowStateRestart, OtherWindowsEntriesAreKept) {
  fs::create_directories(file().parent_path());
  SavedWindowStates before;
  // No "config" window is opened in this run, so its entry must be carried over from the old file
  // when "main" is written.
  before["config"] = {{600, 700}, {1, 2}, false, true, true, false};
  ASSERT_TRUE(write_file_atomically(file(), serialize_window_states(before)).ok());
  run_once([](testing::ShellHarness&) {});
  auto saved = parse_window_states(read_file(file(), kMaxWindowStateFileBytes).value());
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->at("config"), before.at("config"));
  EXPECT_EQ(saved->at("main").size, (Size{1180, 800}));
}

}  // namespace
}  // namespace qv::shell
