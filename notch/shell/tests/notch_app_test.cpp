/*
 * Drives the notch app's start-up, line protocol and busy reporting without a real window, process
 * or keychain prompt. The fixture builds the app around a fake window and hooks that append to one
 * event list, while lines meant for the desktop app go to a second list, so each test can compare
 * exact order. Commands reach the app either by a direct call to its line handler or through a
 * pipe whose read end it is given. Time moves by hand on two clocks, and the model holds both. A
 * test that needs a prepared store must make it before launching, because launching keeps a store
 * that already exists.
 */
#include "notch_app.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "store_fixture.h"

namespace qv::notch {
namespace {

using namespace std::chrono_literals;

// The first occurrence of a flag wins, and the argument after it is its value even when it looks
// like a flag: "--render-mascote --embutido" gives the folder "--embutido" and still turns
// embedded on. A missing value leaves the folder unset, but a bare "--demo" means "home". Flags
// match exactly, including case, and "--embutido" counts even as the very first argument.
TEST(LaunchOptions, ReadsTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> stills;
    bool embedded;
    std::optional<std::string> demo;
  } cases[] = {
      {{"VeskNotch"}, std::nullopt, false, std::nullopt},
      {{"VeskNotch", "--embutido"}, std::nullopt, true, std::nullopt},
      {{"--embutido"}, std::nullopt, true, std::nullopt},
      {{"VeskNotch", "--render-mascote", "out"}, "out", false, std::nullopt},
      {{"VeskNotch", "--render-mascote", "a", "--render-mascote", "b"}, "a", false, std::nullopt},
      {{"VeskNotch", "--render-mascote"}, std::nullopt, false, std::nullopt},
      {{"VeskNotch", "--embutido", "--render-mascote", "out"}, "out", true, std::nullopt},
      {{"VeskNotch", "--render-mascote", "--embutido"}, "--embutido", true, std::nullopt},
      {{"VeskNotch", "--demo"}, std::nullopt, false, "home"},
      {{"VeskNotch", "--demo", "card"}, std::nullopt, false, "card"},
      {{"VeskNotch", "--demo", "--embutido"}, std::nullopt, true, "--embutido"},
      {{"VeskNotch", "--demo", "chat", "--demo", "voice"}, std::nullopt, false, "chat"},
      {{"VeskNotch", "--DEMO", "x", "--render-mascote=out", "-embutido"}, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto o = parse_launch_options(c.args);
    std::string all;
    for (const auto& a : c.args) all += a + " ";
    EXPECT_EQ(o.stills_folder, c.stills ? std::optional<std::filesystem::path>(*c.stills) : std::nullopt)
        << all;
    EXPECT_EQ(o.embedded, c.embedded) << all;
    EXPECT_EQ(o.demo, c.demo) << all;
  }
}

// The window as start-up and the lines use it, recording every call into the test's event list.
class FakeWindow final : public NotchWindow {
 public:
  // Both references belong to the fixture, so the window must be gone before the event list and
  // the model are.
  FakeWindow(std::vector<std::string>& events, NotchModel& model) : events_(events), model_(model) {}
  // Changes the model itself, clearing the hidden time and setting open, so tests can tell from
  // the model that the app got as far as opening the panel.
  void open_panel() override {
    events_.push_back("open_panel");
    model_.set_hidden_until(std::nullopt);
    shown_ = true;
    model_.set_open(true);
  }
  // Leaves the window shown: closing the panel and taking the window off screen are separate
  // steps, which is why hiding records "close_panel" and then "out".
  void close_panel() override {
    events_.push_back("close_panel");
    model_.set_open(false);
  }
  void order_front() override {
    events_.push_back("front");
    shown_ = true;
  }
  void order_out() override {
    events_.push_back("out");
    shown_ = false;
  }
  bool visible() const override { return shown_; }

 private:
  std::vector<std::string>& events_;
  NotchModel& model_;
  bool shown_ = false;
};

class NotchAppTest : public StoreTest {
 protected:
  // The app holds references to the store and the model, and its hooks write into the fixture, so
  // it is destroyed while all of these still exist.
  ~NotchAppTest() override { app.reset(); }

  // An existing store is kept, so a test can seed a session, wait for preferences or choose demo
  // data first. The demo option is read here, before the options are moved into the app.
  void launch(LaunchOptions options, bool has_notch = true) {
    if (!store) make_store(options.demo.has_value());
    NotchApp::Hooks hooks;
    hooks.make_window = [this] {
      events.push_back("window");
      return std::make_unique<FakeWindow>(events, model);
    };
    // Takes the flag by value because the hook lives on in the app after this function has
    // returned.
    hooks.has_notch = [this, has_notch] {
      events.push_back("has_notch");
      return has_notch;
    };
    hooks.retire_standalone_copies = [this] { events.push_back("retire"); };
    hooks.send = [this](std::string_view l) { lines.emplace_back(l); };
    hooks.terminate = [this] { events.push_back("terminate"); };
    hooks.exit_now = [this](int status) { events.push_back("exit " + std::to_string(status)); };
    // Reads the fixture's flag at each call, so a test can change it after launch and the next
    // tick sees it.
    hooks.voice_busy = [this] { return voice_busy; };
    hooks.voice_demo = [this](bool q) { events.push_back(q ? "voice_demo question" : "voice_demo"); };
    hooks.show_settings = [this] { events.push_back("settings"); };
    hooks.start_alone = [this] { events.push_back("alone"); };
    hooks.input_fd = input[0];
    app = std::make_unique<NotchApp>(sched, model, *store, std::move(options), std::move(hooks));
    app->did_finish_launching();
  }
  void launch_embedded() { launch(LaunchOptions{.embedded = true}); }
  // Hands over the list and empties it, so the next expectation covers just what happened since.
  std::vector<std::string> take_events() { return std::exchange(events, {}); }
  std::vector<std::string> take_lines() { return std::exchange(lines, {}); }
  std::string session() const { return "sessao dono " + vesk.origin() + " " + kToken; }

  struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
      for (int fd : fds)
        if (fd >= 0) ::close(fd);
    }
    int operator[](int i) const { return fds[i]; }
    // Ends the app's input. The stored descriptor becomes -1 so that the destructor does not close
    // the same number again.
    void close_write() { ::close(std::exchange(fds[1], -1)); }
  };

  // Time awake moves both clocks; time asleep moves only the one that counts through sleep.
  void later(Duration d) {
    // The sleep-counting clock moves first, so a timer run by the second advance already sees the
    // new time on both.
    wall.advance(d);
    sched.advance(d);
  }
  void asleep(Duration d) { wall.advance(d); }

  Pipe input;
  ManualScheduler wall;
  // Declared after the clock it points to, so that clock is built before the model and destroyed
  // after it.
  NotchModel model{sched, *defaults, &wall};
  bool voice_busy = false;
  std::vector<std::string> events;
  std::unique_ptr<NotchApp> app;
};

TEST_F(NotchAppTest, EmbeddedStartUpWritesProntoTheSessionThenBusy) {
  launch_embedded();
  EXPECT_EQ(take_events(), (std::vector<std::string>{"has_notch", "retire", "window", "front"}));
  EXPECT_EQ(take_lines(), (std::vector<std::string>{"pronto", "precisa-login", "livre"}));
}

TEST_F(NotchAppTest, EmbeddedStartUpReportsTheStoredSession) {
  seed_session("pessoa");
  launch_embedded();
  EXPECT_EQ(take_lines(), (std::vector<std::string>{"pronto", "sessao-ok pessoa", "livre"}));
}

// The first busy line normally follows the session line, but the watcher's first tick sends it if
// the keychain is still silent. Once the read is released only the session line arrives; the busy
// state is not repeated.
TEST_F(NotchAppTest, BusyLinesDoNotWaitForTheKeychain) {
  seed_session("pessoa");
  keychain.hold_reads = true;  // an unlock prompt nobody answers yet
  launch_embedded();
  EXPECT_EQ(take_lines(), std::vector<std::string>{"pronto"});
  voice_busy = true;
  later(BusyWatcher::kInterval);
  EXPECT_EQ(take_lines(), std::vector<std::string>{"ocupado"}) << "the first tick reports";
  later(BusyWatcher::kInterval);
  EXPECT_TRUE(take_lines().empty());
  keychain.release_reads();
  sched.run_ready();
  EXPECT_EQ(take_lines(), std::vector<std::string>{"sessao-ok pessoa"});
}

// The exit hook merely records here, so the app carries on after the call; the missing window and
// the silent 10 s show that start-up really stopped there.
TEST_F(NotchAppTest, AMachineWithoutANotchSaysSoAndExits) {
  launch(LaunchOptions{.embedded = true}, false);
  EXPECT_EQ(take_events(), (std::vector<std::string>{"has_notch", "exit 0"}));
  EXPECT_EQ(take_lines(), std::vector<std::string>{"sem-notch"});
  EXPECT_EQ(app->window(), nullptr);
  later(10s);
  EXPECT_TRUE(lines.empty()) << "no busy watcher";
}

// A standalone start neither asks about the notch nor retires other copies. Closing the pipe must
// post nothing, since its end would otherwise terminate the app.
TEST_F(NotchAppTest, StandaloneWritesNoLineAndReadsNothing) {
  launch(LaunchOptions{});
  EXPECT_EQ(take_events(), (std::vector<std::string>{"window", "front", "alone"}));
  later(10s);
  input.close_write();
  EXPECT_FALSE(sched.wait_for_post(200ms));
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(events.empty()) << "no end of input";
}

TEST_F(NotchAppTest, ANotchTheServerSwitchedOffStaysOut) {
  vesk.set_ui_prefs(R"({"notch": false})");
  seed_session();
  make_store();
  // The preference has to arrive before launch, or start-up would still find the notch allowed and
  // bring the window to the front.
  ASSERT_TRUE(run_until([&] { return !store->notch_enabled(); }));
  launch_embedded();
  EXPECT_EQ(take_events(), (std::vector<std::string>{"has_notch", "retire", "window"}));
  app->handle("show");
  EXPECT_TRUE(events.empty()) << "show brings it back only when the server allows the notch";
  app->handle("open");
  EXPECT_EQ(take_events(), std::vector<std::string>{"open_panel"}) << "open opens whatever the server says";
}

// The rows share one app and run in order, so each starts from the state the previous one left.
// Only the first word selects a command, so "hide now" hides. A session line without a token or
// with the role "admin" gets no answer, whereas "sair" is answered even when already logged out.
// The terminate hook only records, so rows after "quit" still run.
TEST_F(NotchAppTest, CarriesOutEachLine) {
  launch_embedded();
  take_events();
  take_lines();
  struct Case {
    std::string line;
    std::vector<std::string> events;
    std::vector<std::string> lines;
  } cases[] = {
      {"open", {"open_panel"}, {}},
      {"open /chat/x", {"open_panel"}, {}},
      {"hide", {"close_panel", "out"}, {}},
      {"show", {"front"}, {}},
      {"hide now", {"close_panel", "out"}, {}},
      {"open", {"open_panel"}, {}},
      {"settings", {"settings"}, {}},
      {"quit", {"terminate"}, {}},
      {"quit later", {"terminate"}, {}},
      {session(), {}, {"sessao-ok dono"}},
      {"sessao pessoa " + vesk.origin() + " " + kOtherToken, {}, {"sessao-ok pessoa"}},
      {"sessao dono " + vesk.origin(), {}, {}},
      {"sessao admin " + vesk.origin() + " " + kToken, {}, {}},
      {"sair", {}, {"precisa-login"}},
      {"sair", {}, {"precisa-login"}},
      {"", {}, {}},
      {"pronto", {}, {}},
      {"Open", {}, {}},
  };
  for (const auto& c : cases) {
    app->handle(c.line);
    EXPECT_EQ(take_events(), c.events) << c.line;
    EXPECT_EQ(take_lines(), c.lines) << c.line;
  }
}

// The fake's order_front does not touch the model, so after "show" the cleared hidden time is the
// app's own doing.
TEST_F(NotchAppTest, HideAndShowMoveTheHiddenTime) {
  launch_embedded();
  app->handle("hide");
  EXPECT_EQ(model.hidden_until(), NotchModel::kDistantFuture);
  EXPECT_FALSE(app->window()->visible());
  app->handle("show");
  EXPECT_EQ(model.hidden_until(), std::nullopt);
  EXPECT_TRUE(app->window()->visible());
  app->handle("hide");
  app->handle("open");
  EXPECT_EQ(model.hidden_until(), std::nullopt) << "open after hide opens the panel";
  EXPECT_TRUE(model.open());
}

TEST_F(NotchAppTest, TheSessionLineFollowsTheStore) {
  launch_embedded();
  take_lines();
  app->handle(session());
  EXPECT_TRUE(store->logged_in());
  EXPECT_EQ(store->server(), vesk.origin());
  // A token the store refuses leaves the session as it was, and the line says so.
  app->handle("sessao pessoa ftp://elsewhere " + std::string(kOtherToken));
  EXPECT_EQ(take_lines(), (std::vector<std::string>{"sessao-ok dono", "sessao-ok dono"}));
  EXPECT_EQ(store->role(), Role::dono);
}

TEST_F(NotchAppTest, ReadsTheDesktopAppsLinesUntilTheEnd) {
  launch_embedded();
  take_events();
  // Covers surrounding blanks, a carriage return, an empty line and a last line without a newline.
  // "show" must still be carried out, and before the end of input terminates the app.
  const std::string text = "  open \t\r\nhide\n\n" + session() + "\nshow";
  ASSERT_EQ(::write(input[1], text.data(), text.size()), ssize_t(text.size()));
  input.close_write();
  ASSERT_TRUE(sched.run_until([&] { return !events.empty() && events.back() == "terminate"; }, 5000ms));
  EXPECT_EQ(events, (std::vector<std::string>{"open_panel", "close_panel", "out", "front", "terminate"}));
  EXPECT_TRUE(store->logged_in());
}

TEST_F(NotchAppTest, EndOfInputTerminatesEvenWithoutALine) {
  launch_embedded();
  take_events();
  input.close_write();
  ASSERT_TRUE(sched.run_until([&] { return !events.empty(); }, 5000ms));
  EXPECT_EQ(events, std::vector<std::string>{"terminate"});
}

TEST_F(NotchAppTest, BusyWhileThePanelIsOpenAndShown) {
  launch_embedded();
  take_lines();
  app->handle("open");
  later(2s);
  EXPECT_EQ(take_lines(), std::vector<std::string>{"ocupado"});
  // The first busy line came at 2 s, so at 300 s only 298 s have passed and nothing is due; the
  // repeat comes by 302 s.
  later(298s);
  EXPECT_TRUE(take_lines().empty());
  later(2s);
  EXPECT_EQ(take_lines(), std::vector<std::string>{"ocupado"}) << "repeated 300 s after the last line";

  // Hidden while open: the panel is out of sight, so it is not in use.
  app->handle("hide");
  // Hiding also closed the panel, so open is set again by hand to get the state under test: open
  // but not visible.
  model.set_open(true);
  EXPECT_FALSE(app->window()->visible());
  later(2s);
  EXPECT_EQ(take_lines(), std::vector<std::string>{"livre"});
  later(3600s);
  EXPECT_TRUE(take_lines().empty()) << "an hour hidden with open still true: still free";
}

TEST_F(NotchAppTest, BusyLimitsCountTimeAsleep) {
  launch_embedded();
  take_lines();
  app->handle("open");
  later(2s);
  EXPECT_EQ(take_lines(), std::vector<std::string>{"ocupado"});
  asleep(300s);
  EXPECT_EQ(take_lines(), std::vector<std::string>{"ocupado"}) << "300 s passed, most of them asleep";
  // Brings the clock to 2 + 300 + 6898 = 7200 s, which is 7198 s after the first busy line, so the
  // state is still busy. Repeats pile up on the way, hence only the last line is compared. The
  // next 2 s reach the limit of 7200 s.
  asleep(6898s);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(take_lines().back(), "ocupado");
  asleep(2s);
  EXPECT_EQ(take_lines(), std::vector<std::string>{"livre"}) << "busy for 7,200 s without a break";
}

// Voice alone is enough; the panel counts only when it is both open and visible.
TEST_F(NotchAppTest, BusyTable) {
  launch_embedded();
  struct Case {
    bool voice, open, shown;
    bool busy;
  } cases[] = {
      {false, false, false, false}, {false, false, true, false}, {false, true, false, false},
      {false, true, true, true},    {true, false, false, true},  {true, true, false, true},
  };
  for (const auto& c : cases) {
    voice_busy = c.voice;
    model.set_open(c.open);
    if (c.shown) {
      app->window()->order_front();
    } else {
      app->window()->order_out();
    }
    EXPECT_EQ(app->busy_now(), c.busy) << c.voice << c.open << c.shown;
  }
}

TEST(VoiceBusy, OnlyALiveConversationCounts) {
  using S = VoiceController::State;
  struct Case {
    S state;
    bool busy;
  } cases[] = {
      {S::off, false},     {S::starting, true}, {S::listening, true}, {S::hearing, true},
      {S::thinking, true}, {S::speaking, true}, {S::muted, false},    {S::error, false},
  };
  for (const auto& c : cases) EXPECT_EQ(voice_keeps_busy(c.state), c.busy) << raw_value(c.state);
}

TEST_F(NotchAppTest, AStoreAnswerOrUploadIsBusy) {
  make_store(true);
  launch(LaunchOptions{.embedded = true, .demo = "chat"});
  // Launching with a demo word opened the panel. Closing it, with the voice flag false, leaves the
  // store's running answer as the only reason to be busy.
  model.set_open(false);
  // The demo's live answer runs with the orb answering.
  EXPECT_TRUE(store->live_running());
  EXPECT_TRUE(app->busy_now());
}

// An unknown word falls back to the home tab. "voicex" shows that the voice demo starts for a word
// that merely begins with "voice", while the tab needs an exact word.
TEST_F(NotchAppTest, DemoWords) {
  struct Case {
    std::string word;
    NotchTab tab;
    bool card;
    std::vector<std::string> voice;
    bool question_in_store;
  } cases[] = {
      {"home", NotchTab::home, false, {}, false},
      {"list", NotchTab::list, false, {}, false},
      {"chat", NotchTab::chat, false, {}, false},
      {"drop", NotchTab::drop, false, {}, false},
      {"chatq", NotchTab::chat, false, {}, true},
      {"voice", NotchTab::voice, false, {"voice_demo"}, false},
      {"voiceq", NotchTab::voice, false, {"voice_demo question"}, false},
      {"card", NotchTab::home, true, {}, false},
      {"voicex", NotchTab::home, false, {"voice_demo"}, false},
      {"nada", NotchTab::home, false, {}, false},
  };
  for (const auto& c : cases) {
    // The app refers to the old store, so it must go before that store is replaced.
    app.reset();
    make_store(true);
    model.set_tab(NotchTab::list);
    // The model is shared by all rows, so the card starts opposite to what is expected, with
    // typing and open off and the window hidden; leftovers from the previous row cannot satisfy
    // the checks.
    model.set_card_expanded(!c.card);
    model.set_typing(false);
    model.set_open(false);
    model.set_hidden_until(NotchModel::kDistantFuture);
    events.clear();
    launch(LaunchOptions{.demo = c.word});
    std::vector<std::string> expected{"window", "front", "alone"};
    expected.insert(expected.end(), c.voice.begin(), c.voice.end());
    // The panel opens last, after the voice demo has been started.
    expected.push_back("open_panel");
    EXPECT_EQ(events, expected) << c.word;
    EXPECT_EQ(model.tab(), c.tab) << c.word;
    EXPECT_EQ(model.card_expanded(), c.card) << c.word;
    EXPECT_TRUE(model.typing()) << c.word;
    EXPECT_TRUE(model.open()) << c.word;
    EXPECT_EQ(model.hidden_until(), std::nullopt) << c.word;
    EXPECT_EQ(store->live_question().has_value(), c.question_in_store) << c.word;
  }
}

}  // namespace
}  // namespace qv::notch
