// The window controller on fake screens and a recorded panel: placement, the 30 Hz tracking with hover and
// click-through, hiding, the server's switch, and clicks that other windows receive.
#include <gtest/gtest.h>

#include "notch_window.h"
#include "qv/web/fake_web_view.h"
#include "store_fixture.h"
#include "test_panel.h"

namespace qv::notch {
namespace {

using sys::MouseButton;
using ui::Point;
using ui::Rect;

// A 1,512-point screen with a 206-point notch between its side strips and a 32-point safe area.
sys::Screen notched_screen() {
  sys::Screen s;
  s.name = "built-in";
  s.frame = {0, 0, 1512, 982};
  s.work_area = {0, 32, 1512, 950};
  s.safe_area_top = 32;
  s.auxiliary_top_left = Rect{0, 0, 653, 32};
  s.auxiliary_top_right = Rect{859, 0, 653, 32};
  s.status_bar_thickness = 24;
  return s;
}

// The outline the window shows without a compositor spans `bounds` and cuts the notch's lower corners
// round, as the views draw them: a point one point in from either lower corner of its sides lies outside.
void expect_drawn(const ui::Path& drawn, const Rect& bounds) {
  EXPECT_EQ(drawn.bounding_rect(), bounds);
  EXPECT_TRUE(drawn.contains(bounds.center()));
  for (const Point corner :
       {Point{bounds.x + 6 + 1, bounds.max_y() - 1}, Point{bounds.max_x() - 6 - 1, bounds.max_y() - 1}})
    EXPECT_FALSE(drawn.contains(corner)) << corner.x << ", " << corner.y;
}

sys::Screen plain_screen(Rect frame, double bar) {
  sys::Screen s;
  s.frame = frame;
  s.work_area = frame;
  s.status_bar_thickness = bar;
  return s;
}

class WindowTest : public StoreTest {
 protected:
  WindowTest() { screens.list = {notched_screen()}; }
  ~WindowTest() override {
    controller.reset();
    voice.reset();
    model.reset();
  }

  void start(bool demo = true) {
    if (!store) make_store(demo);
    model = std::make_unique<NotchModel>(sched, *defaults, &wall);
    voice = std::make_unique<VoiceController>(sched, *store, views);
    controller = std::make_unique<NotchWindowController>(sched, *model, *store, *voice, screens,
                                                         test_panel_factory(panel));
  }
  void tick() { sched.advance(NotchWindowController::kTrackInterval); }
  void point(Point p) {
    screens.move(p);
    tick();
  }
  // A click that another application receives.
  void click(Point p, MouseButton b = MouseButton::left, bool own = false) {
    screens.press(p, b, own);
    sched.run_ready();
  }

  // Time awake moves both clocks; time asleep moves only the one that counts through sleep.
  void later(Duration d) {
    wall.advance(d);
    sched.advance(d);
  }

  ManualScheduler wall;
  sys::FakeScreens screens;
  web::FakeWebViewFactory views;
  std::unique_ptr<VoiceController> voice;
  std::unique_ptr<NotchModel> model;
  TestPanel* panel = nullptr;
  std::unique_ptr<NotchWindowController> controller;
};

TEST_F(WindowTest, SitsAtTheTopCentreOfTheNotchedScreenAndFollowsScreenChanges) {
  screens.list = {plain_screen({0, 0, 1920, 1080}, 25), notched_screen()};
  screens.list[1].frame.x = 1920;
  start();
  EXPECT_EQ(panel->frame(), (Rect{1920 + 756 - 360, 0, 720, 380}));
  EXPECT_TRUE(model->has_notch());
  EXPECT_EQ(model->notch_width(), 206);
  EXPECT_EQ(model->notch_height(), 32);
  expect_drawn(panel->drawn, Rect{360 - 141, 0, 282, 32});
  EXPECT_FALSE(panel->visible());         // ordered out until the first tick
  EXPECT_EQ(voice->host(), panel->host);  // the voice conversation's web view goes into the panel

  screens.set_screens({plain_screen({0, 0, 1920, 1080}, 25)});
  sched.run_ready();
  EXPECT_EQ(panel->frame(), (Rect{600, 0, 720, 380}));
  EXPECT_FALSE(model->has_notch());
  EXPECT_EQ(model->notch_width(), 180);
  EXPECT_EQ(model->notch_height(), 25);

  // With no screen at all the panel stays where it was, and tracking goes on.
  screens.set_screens({});
  sched.run_ready();
  EXPECT_EQ(panel->frame(), (Rect{600, 0, 720, 380}));
  tick();
  EXPECT_TRUE(panel->visible());
}

TEST_F(WindowTest, TracksThePointerForHoverAndClickThrough) {
  start();
  // Panel frame x = 396; the closed hot area is 292 × 36 around x = 756, 310 × 41 while hovering.
  struct Step {
    Point pointer;
    bool hover;
    std::optional<Rect> area;  // in panel points
  } steps[] = {
      {{100, 500}, false, std::nullopt},
      {{756, 10}, true, Rect{214, 0, 292, 36}},  // enters: the small area
      {{756, 10}, true, Rect{205, 0, 310, 41}},  // hovering: the grown area
      {{604, 38}, true, Rect{205, 0, 310, 41}},  // outside the small area, inside the grown one
      {{600, 10}, false, std::nullopt},          // leaves
      {{606, 38}, false, std::nullopt},          // not inside the small area
  };
  for (const auto& s : steps) {
    point(s.pointer);
    EXPECT_TRUE(panel->visible());
    EXPECT_EQ(model->hover(), s.hover) << s.pointer.x << "," << s.pointer.y;
    EXPECT_EQ(panel->area, s.area) << s.pointer.x << "," << s.pointer.y;
  }
  // A tick that changes nothing touches nothing.
  const int sets = panel->area_sets;
  point({606, 38});
  EXPECT_EQ(panel->area_sets, sets);
  EXPECT_EQ(panel->fronts, 1);
}

TEST_F(WindowTest, TrackingSleepsWhileThePointerRestsAndWakesWhenItMoves) {
  start();
  tick();
  ASSERT_TRUE(panel->visible());
  sched.advance(std::chrono::seconds(1));
  EXPECT_FALSE(controller->tracking());  // an untouched notch costs no wake-ups

  screens.move({756, 10});
  sched.run_ready();
  EXPECT_TRUE(controller->tracking());
  tick();
  EXPECT_TRUE(model->hover());
  sched.advance(std::chrono::seconds(1));
  EXPECT_FALSE(controller->tracking());

  // The server's switch and the panel's state wake it too.
  model->set_open(true);
  EXPECT_TRUE(controller->tracking());
  tick();
  EXPECT_FALSE(model->hover());
  sched.advance(std::chrono::seconds(1));
  screens.press({10, 500});
  sched.run_ready();
  EXPECT_FALSE(model->open());
  EXPECT_TRUE(controller->tracking());
  // A pointer moved without any event (it cannot be, but ticks read it anyway) is seen while awake.
  screens.pointer = {756, 10};
  tick();
  EXPECT_TRUE(model->hover());
}

TEST_F(WindowTest, HoverNeverShowsWhileOpenAndAnOpeningPanelTakesTheKeyboard) {
  start();
  point({756, 10});
  ASSERT_TRUE(model->hover());
  expect_drawn(panel->drawn, Rect{360 - 150, 0, 300, 37});  // 206 + 94 by 32 + 5
  model->set_open(true);                                    // as the views open it
  EXPECT_EQ(panel->keys, 1);
  expect_drawn(panel->drawn, Rect{30, 0, 660, 300});
  point({756, 10});
  EXPECT_FALSE(model->hover());
  EXPECT_EQ(panel->area, (Rect{10, 0, 700, 308}));
  point({756, 200});
  EXPECT_FALSE(model->hover());
}

TEST_F(WindowTest, RepaintsOnlyAroundTheClosedNotch) {
  start();
  sched.advance(std::chrono::seconds(1));
  // 206 + 94 by 32 + 5, and the shadow's reach around it.
  EXPECT_EQ(panel->paint, (Rect{210 - 40, 0, 300 + 80, 37 + 40}));
  model->set_open(true);
  EXPECT_EQ(panel->paint, std::nullopt);
  model->set_open(false);
  sched.advance(std::chrono::milliseconds(600));
  EXPECT_EQ(panel->paint, std::nullopt);  // the closing animation still draws the larger panel
  sched.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(panel->paint, (Rect{170, 0, 380, 77}));
}

TEST_F(WindowTest, ClicksOfOtherWindowsOpenAndClose) {
  start();
  tick();
  model->set_hidden_until(wall.now() - std::chrono::seconds(1));  // past: not hidden
  struct Step {
    const char* what;
    Point at;
    MouseButton button;
    bool own;
    bool open_after;
  } steps[] = {
      {"outside the closed notch", {100, 100}, MouseButton::left, false, false},
      {"middle button into the notch", {756, 10}, MouseButton::middle, false, false},
      {"into the notch, through our own window", {756, 10}, MouseButton::left, true, false},
      {"into the closed notch", {756, 10}, MouseButton::left, false, true},
      {"into the open panel", {756, 300}, MouseButton::right, false, true},
      {"5 points inside the window's side", {396 + 5, 100}, MouseButton::middle, false, true},
      {"5 points inside the window's side, right button", {396 + 5, 100}, MouseButton::right, false, false},
      {"into the closed notch with the right button", {756, 10}, MouseButton::right, false, true},
      {"below the open panel", {756, 320}, MouseButton::left, false, false},
  };
  for (const auto& s : steps) {
    click(s.at, s.button, s.own);
    EXPECT_EQ(model->open(), s.open_after) << s.what;
  }
  // Opening cleared the hidden time and took the keyboard; closing clears typing.
  EXPECT_FALSE(model->hidden_until());
  EXPECT_GE(panel->keys, 2);
  model->set_typing(true);
  click({756, 10});
  click({10, 500});
  EXPECT_FALSE(model->typing());
}

TEST_F(WindowTest, OpenPanelShowsAndClearsTheHiddenTime) {
  start();
  model->set_hidden_until(NotchModel::kDistantFuture);
  tick();
  EXPECT_FALSE(panel->visible());
  controller->open_panel();
  EXPECT_TRUE(panel->visible());
  EXPECT_TRUE(model->open());
  EXPECT_FALSE(model->hidden_until());
  EXPECT_EQ(panel->keys, 1);
  controller->close_panel();
  EXPECT_FALSE(model->open());
  EXPECT_TRUE(panel->visible());  // the panel stays; the views draw the closed notch
}

TEST_F(WindowTest, HiddenUntilKeepsThePanelOutThenItShowsAgainByItself) {
  start();
  tick();
  ASSERT_TRUE(panel->visible());
  model->set_hidden_until(wall.now() + std::chrono::seconds(60));
  tick();
  EXPECT_FALSE(panel->visible());
  point({756, 10});
  EXPECT_FALSE(model->hover());  // nothing else happens while hidden
  later(std::chrono::seconds(59));
  EXPECT_FALSE(panel->visible());
  later(std::chrono::seconds(1));
  tick();
  EXPECT_TRUE(panel->visible());
  EXPECT_TRUE(model->hidden_until());  // expired, not cleared
}

TEST_F(WindowTest, AnHourHiddenCountsTimeAsleep) {
  start();
  tick();
  model->set_hidden_until(wall.now() + std::chrono::hours(1));
  tick();
  EXPECT_FALSE(panel->visible());
  wall.advance(std::chrono::hours(1));  // the machine slept through the hour
  tick();
  EXPECT_TRUE(panel->visible());
}

TEST_F(WindowTest, TheServerSwitchingTheNotchOffOrdersItOutAndClicksDoNothing) {
  vesk.set_ui_prefs(R"({"notch":false})");
  seed_session();
  make_store();
  ASSERT_TRUE(run_until([&] { return !store->notch_enabled(); }));
  start();
  model->set_open(true);
  tick();
  EXPECT_FALSE(panel->visible());
  EXPECT_TRUE(model->open());  // open again when the notch comes back
  model->set_open(false);
  click({756, 10});
  EXPECT_FALSE(model->open());
}

TEST_F(WindowTest, LosingTheKeyboardEndsTyping) {
  start();
  model->set_typing(true);
  panel->resign_key();
  sched.run_ready();
  EXPECT_FALSE(model->typing());
}

TEST_F(WindowTest, WorkQueuedForAControllerThatIsGoneDoesNothing) {
  start();
  tick();
  screens.press({756, 10});
  screens.set_screens({plain_screen({0, 0, 800, 600}, 20)});
  controller.reset();
  sched.run_ready();
  sched.advance(std::chrono::seconds(1));
  EXPECT_FALSE(model->open());
  EXPECT_EQ(model->notch_width(), 206);
}

}  // namespace
}  // namespace qv::notch
