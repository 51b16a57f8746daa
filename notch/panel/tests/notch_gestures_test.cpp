// The notch's gestures: counting taps on the orb and the dizzy mascot, the bounce on every opening, drags
// and drops of files over the notch, and the sounds of the store's orb.
#include <gtest/gtest.h>

#include <filesystem>

#include "notch_gestures.h"
#include "panel_fixture.h"

namespace qv::notch {
namespace {

using M = MascotState;
using std::chrono::milliseconds;

TEST(CountTap, TapWindowAndDizzyThreshold) {
  struct Case {
    const char* name;
    std::vector<int> at_ms;
    bool dizzy;                     // the mascot's state before the first tap
    std::vector<std::size_t> kept;  // taps kept after each tap
    int turns_dizzy_at;             // index of the tap that makes the mascot dizzy, -1: none
  } cases[] = {
      {"five taps within 1.5 s", {0, 375, 750, 1125, 1500}, false, {1, 2, 3, 4, 0}, 4},
      {"two taps a second never", {0, 500, 1000, 1500, 2000, 2500, 3000}, false, {1, 2, 3, 4, 4, 4, 4}, -1},
      {"exactly 1.6 s does not count", {0, 400, 800, 1200, 1600}, false, {1, 2, 3, 4, 4}, -1},
      {"just under 1.6 s counts", {0, 400, 800, 1200, 1599}, false, {1, 2, 3, 4, 0}, 4},
      {"an old tap ages out", {0, 1600}, false, {1, 1}, -1},
      {"tapping while dizzy", {0, 100, 200, 300, 400, 500}, true, {1, 2, 3, 4, 5, 6}, -1},
  };
  const TimePoint t0{std::chrono::seconds(100)};
  for (const auto& c : cases) {
    std::vector<TimePoint> taps;
    bool dizzy = c.dizzy;
    int turned = -1;
    for (std::size_t i = 0; i < c.at_ms.size(); ++i) {
      const TapCount tap = count_tap(taps, t0 + milliseconds(c.at_ms[i]), i > 0, dizzy);
      EXPECT_EQ(tap.opens, i == 0) << c.name;
      EXPECT_EQ(tap.taps.size(), c.kept[i]) << c.name << " tap " << i;
      if (tap.turns_dizzy) {
        EXPECT_EQ(turned, -1) << c.name;
        turned = int(i);
        dizzy = true;
      }
      taps = tap.taps;
    }
    EXPECT_EQ(turned, c.turns_dizzy_at) << c.name;
  }
}

TEST(OrbSound, DoneAndErrorOnlyWhileSoundsAreOn) {
  using S = sys::SystemSound;
  struct Case {
    M from, to;
    bool on;
    std::optional<S> expected;
  } cases[] = {
      {M::answering, M::done, true, S::glass},         {M::thinking, M::error, true, S::basso},
      {M::done, M::idle, true, std::nullopt},          {M::idle, M::thinking, true, std::nullopt},
      {M::thinking, M::answering, true, std::nullopt}, {M::error, M::offline, true, std::nullopt},
      {M::answering, M::done, false, std::nullopt},    {M::thinking, M::error, false, std::nullopt},
      {M::done, M::done, true, std::nullopt},  // no change, no sound
  };
  for (const auto& c : cases)
    EXPECT_EQ(orb_sound(c.from, c.to, c.on), c.expected) << int(c.from) << "→" << int(c.to) << " " << c.on;
}

class GesturesTest : public PanelTest {
 protected:
  // The orb of the closed notch (200-point notch: the ears row starts at 360 − 144 + 6) and of the
  // navigation row of the open panel (30 + 20 points in, about 19 wide).
  static constexpr ui::Point kClosedOrb{241, 16};
  static constexpr ui::Point kNavOrb{59, 18};
};

TEST_F(GesturesTest, FiveQuickTapsOpenThePanelThenMakeTheMascotDizzyForThreeSeconds) {
  host();
  tap(kClosedOrb);
  EXPECT_TRUE(model->open());  // the first tap opens
  for (int i = 0; i < 3; ++i) {
    pass(milliseconds(300));
    tap(kNavOrb);
  }
  EXPECT_FALSE(model->dizzy());
  pass(milliseconds(300));
  tap(kNavOrb);
  EXPECT_TRUE(model->dizzy());
  EXPECT_TRUE(model->open());

  // Tapping on while dizzy starts no second timer.
  for (int i = 0; i < 5; ++i) {
    pass(milliseconds(200));
    tap(kNavOrb);
  }
  EXPECT_TRUE(model->dizzy());
  pass(milliseconds(1999));  // 2.999 s after the dizzy tap
  EXPECT_TRUE(model->dizzy());
  pass(milliseconds(1));
  EXPECT_FALSE(model->dizzy());
  // The taps made while dizzy are 2 s old by now; the fifth of a new burst makes it dizzy again at once.
  for (int i = 0; i < 4; ++i) tap(kNavOrb);
  EXPECT_FALSE(model->dizzy());
  tap(kNavOrb);
  EXPECT_TRUE(model->dizzy());
}

TEST_F(GesturesTest, ATapOnTheOpenPanelsOrbNeitherOpensNorCloses) {
  model->set_open(true);
  host();
  tap(kNavOrb);
  EXPECT_TRUE(model->open());
  EXPECT_FALSE(model->dizzy());
}

TEST_F(GesturesTest, EveryOpeningBouncesTheOrbFor380Milliseconds) {
  host();
  ui::State<bool> wave = ui::State<bool>::detached(false);
  NotchGestures& gestures = parts->gestures();
  ui::ViewRuntime rt(sched, [&] {
    return ui::component([&](ui::Scope& scope) {
      const NotchRootView::Context ctx{*model, *store, *voice, *root, scope.state<std::vector<TimePoint>>({}),
                                       wave};
      scope.observe(*voice);  // any observable: the test rebuilds by hand below
      return gestures.attach(ui::color(ui::Color::black()), ctx);
    });
  });
  rt.set_size({100, 100});
  auto rebuild = [&] {
    rt.invalidate();
    sched.run_ready();
    rt.update();
    sched.run_ready();
  };
  rebuild();
  EXPECT_FALSE(wave.get());
  model->set_open(true);
  rebuild();
  EXPECT_TRUE(wave.get());
  sched.advance(milliseconds(379));
  EXPECT_TRUE(wave.get());
  sched.advance(milliseconds(1));
  EXPECT_FALSE(wave.get());
  model->set_open(false);  // closing bounces nothing
  rebuild();
  EXPECT_FALSE(wave.get());
  // Two openings close together: the first timer ends the bounce.
  model->set_open(true);
  rebuild();
  sched.advance(milliseconds(200));
  model->set_open(false);
  rebuild();
  model->set_open(true);
  rebuild();
  sched.advance(milliseconds(180));
  EXPECT_FALSE(wave.get());
}

TEST_F(GesturesTest, DroppedUrisBecomeWaitingFilesEachSwallowed) {
  struct Case {
    const char* name;
    std::vector<std::filesystem::path> waiting;
    std::vector<std::string> uris;
    bool signed_in;
    std::vector<std::filesystem::path> expected;
    int swallows;
  } cases[] = {
      {"three files at once",
       {},
       {"file:///tmp/a.pdf", "file:///tmp/b%20c.png", "file://localhost/tmp/d.txt"},
       true,
       {"/tmp/a.pdf", "/tmp/b c.png", "/tmp/d.txt"},
       3},
      {"a file that already waits", {"/tmp/a.pdf"}, {"file:///tmp/a.pdf"}, true, {"/tmp/a.pdf"}, 1},
      {"the same file twice", {}, {"file:///tmp/a.pdf", "file:///tmp/a.pdf"}, true, {"/tmp/a.pdf"}, 2},
      {"another machine's file", {}, {"file://otherhost/etc/passwd"}, true, {}, 0},
      {"a web link", {}, {"https://example.com/a.pdf"}, true, {}, 0},
      {"text", {}, {"só um texto"}, true, {}, 0},
      {"mixed", {}, {"https://x.org/", "file:///tmp/e.csv", "texto"}, true, {"/tmp/e.csv"}, 1},
      {"signed out", {}, {"file:///tmp/a.pdf"}, false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store->demo("home");
    if (!c.signed_in) store->logout();
    store->set_dropped_files(c.waiting);
    model = std::make_unique<NotchModel>(sched, *defaults);
    model->set_tab(NotchTab::home);
    NotchGestures gestures(sched, *model, *store, services);
    EXPECT_EQ(gestures.take_drop(c.uris), c.swallows);
    EXPECT_EQ(store->dropped_files(), c.expected);
    EXPECT_EQ(model->swallowing(), c.swallows > 0);
    EXPECT_EQ(model->open(), c.swallows > 0);
    EXPECT_EQ(model->tab(), c.swallows > 0 ? NotchTab::drop : NotchTab::home);
    // The swallow ends 0.65 s after the first one.
    sched.advance(milliseconds(649));
    EXPECT_EQ(model->swallowing(), c.swallows > 0);
    sched.advance(milliseconds(1));
    EXPECT_FALSE(model->swallowing());
  }
}

TEST_F(GesturesTest, ADragOverTheClosedNotchOpensTheDropTabAndADropLandsInTheStore) {
  model->set_tab(NotchTab::chat);
  host();
  const std::vector<std::string> uris{"file:///tmp/relatorio.pdf"};
  EXPECT_TRUE(runtime->drag_motion({360, 16}, uris));
  settle_view();
  EXPECT_TRUE(model->open());
  EXPECT_EQ(model->tab(), NotchTab::drop);
  EXPECT_EQ(defaults->string(NotchModel::kTabKey), "drop");
  runtime->drag_leave();  // leaving keeps the panel open
  settle_view();
  EXPECT_TRUE(model->open());

  EXPECT_TRUE(runtime->drop({360, 100}, uris));
  settle_view();
  EXPECT_EQ(store->dropped_files(), std::vector<std::filesystem::path>{"/tmp/relatorio.pdf"});
  EXPECT_TRUE(model->swallowing());
}

TEST_F(GesturesTest, DragsOverTheOpenPanelOrWhileSignedOutChangeNothing) {
  model->set_tab(NotchTab::chat);
  model->set_open(true);
  host();
  runtime->drag_motion({360, 100}, {"file:///tmp/a.pdf"});
  settle_view();
  EXPECT_EQ(model->tab(), NotchTab::chat);
  runtime->drag_leave();

  model->set_open(false);
  sign_out();
  runtime->drag_motion({360, 16}, {"file:///tmp/a.pdf"});
  settle_view();
  EXPECT_FALSE(model->open());
  EXPECT_TRUE(runtime->drop({360, 16}, {"file:///tmp/a.pdf"}));  // accepted, then ignored
  settle_view();
  EXPECT_TRUE(store->dropped_files().empty());
  EXPECT_FALSE(model->open());
}

TEST_F(GesturesTest, TheStoresOrbPlaysItsSoundsOnlyWhileSoundsAreOn) {
  store->demo("home");  // answering
  host();
  store->demo("done");
  settle_view();
  EXPECT_EQ(sounds.played, std::vector<sys::SystemSound>{sys::SystemSound::glass});
  store->demo("home");
  settle_view();
  EXPECT_EQ(sounds.played.size(), 1u);

  model->set_sound_on(false);
  store->demo("done");
  settle_view();
  EXPECT_EQ(sounds.played.size(), 1u);

  // The dizzy mascot and a voice conversation change the orb shown, not the store's: no sound.
  model->set_sound_on(true);
  model->set_dizzy(true);
  settle_view();
  EXPECT_EQ(sounds.played.size(), 1u);
}

}  // namespace
}  // namespace qv::notch
