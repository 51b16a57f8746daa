// The root view: the orb's state rule and voice map, the notch's sizes and glow, the badge's cases, what
// the closed and open notch look like (rendered offscreen and saved), taps on the ears, and that it
// rebuilds only for the fields it reads.
#include <gtest/gtest.h>

#include <filesystem>

#include "notch_root_view.h"
#include "qv/ui/offscreen.h"
#include "qv/web/fake_web_view.h"
#include "store_fixture.h"

namespace qv::notch {
namespace {

using M = MascotState;
using V = VoiceController::State;
using Inputs = NotchRootView::Inputs;

// Checks the root view from its plain rules up to live input. The orb, size and badge rules are
// functions of their arguments, so tables of cases cover them without a view. The drawing tests
// then hand a chosen set of inputs straight to the view's tree and sample pixels of the image,
// which leaves the shared model out of the picture. The last tests host the real body in a view
// runtime, where a tap or a setter changes the model or store, the scheduler runs what that
// posted, and an update rebuilds the tree.
const std::filesystem::path kOut = std::filesystem::path(QV_NOTCH_TEST_OUT) / "root_view";

TEST(RootOrbState, FirstRuleThatHolds) {
  struct Case {
    bool dizzy;
    V voice;
    bool logged_in;
    M store_orb;
    M expected;
  } cases[] = {
      {true, V::speaking, true, M::idle, M::dizzy},  // dizzy beats the voice
      {false, V::starting, true, M::done, M::thinking},
      {false, V::listening, true, M::done, M::idle},
      {false, V::hearing, false, M::done, M::answering},
      {false, V::thinking, true, M::idle, M::thinking},
      {false, V::speaking, true, M::idle, M::answering},
      {false, V::muted, true, M::idle, M::offline},  // also while logged in
      {false, V::error, true, M::idle, M::error},
      {false, V::off, false, M::answering, M::offline},
      {false, V::off, true, M::done, M::done},
      {false, V::off, true, M::idle, M::idle},
  };
  // The order of the rules is what the rows pin down: dizzy with a speaking voice gives dizzy, a
  // voice that is on hides the store's orb, and with the voice off a missing session gives offline
  // even though the store says answering.
  for (const auto& c : cases)
    EXPECT_EQ(root_orb_state(c.dizzy, c.voice, c.logged_in, c.store_orb), c.expected) << int(c.voice);
  // The voice map never gives listening or muted.
  for (V v : {V::starting, V::listening, V::hearing, V::thinking, V::speaking, V::muted, V::error}) {
    EXPECT_NE(root_orb_state(false, v, true, M::idle), M::listening);
    EXPECT_NE(root_orb_state(false, v, true, M::idle), M::muted);
  }
}

TEST(NotchLook, SizesCornersAndShadowsOfA185PointNotch) {
  // For a notch 185 wide the closed shape is 185 + 76 = 261 wide and keeps the notch's own height.
  // Hover adds 18 to the width and 5 to the height, giving 279 × 37, and raises the green's alpha
  // from 0 to 0.45. The colour itself is the same in both looks.
  const NotchLook closed = notch_look(false, false, 185, 32);
  EXPECT_EQ(closed, (NotchLook{261, 32, 10, 6, ui::Color::rgb(0.24, 0.72, 0.47, 0), 9, 0, 2}));
  const NotchLook hover = notch_look(false, true, 185, 32);
  EXPECT_EQ(hover, (NotchLook{279, 37, 13, 6, ui::Color::rgb(0.24, 0.72, 0.47, 0.45), 9, 0, 2}));
  const NotchLook open{660, 300, 26, 6, ui::Color::black(0.45), 18, 0, 8};
  EXPECT_EQ(notch_look(true, false, 185, 32), open);
  EXPECT_EQ(notch_look(true, true, 185, 32), open);  // hover changes nothing while open
}

TEST(RightBadge, FirstCaseThatHolds) {
  struct Case {
    V voice;
    bool logged_in;
    int running;
    M orb;
    Badge expected;
  } cases[] = {
      {V::muted, true, 2, M::done, Badge::voice_bars},
      {V::listening, false, 0, M::idle, Badge::voice_bars},
      {V::off, false, 3, M::done, Badge::signed_out},
      {V::off, true, 2, M::done, Badge::running},  // the count, not the check mark
      {V::off, true, 0, M::done, Badge::done},
      {V::off, true, 0, M::error, Badge::problem},
      {V::off, true, 0, M::offline, Badge::problem},
      {V::off, true, 0, M::idle, Badge::sparkles},
      {V::off, true, 0, M::thinking, Badge::sparkles},
      {V::off, true, 0, M::answering, Badge::sparkles},
  };
  // Rows that satisfy several cases fix the order: the voice bars come before the signed-out
  // badge, which comes before the running count, which comes before anything the orb says.
  for (const auto& c : cases) EXPECT_EQ(right_badge_kind(c.voice, c.logged_in, c.running, c.orb), c.expected);
}

class RootViewTest : public StoreTest {
 protected:
  // The store has to exist before the voice controller, which is built on it.
  RootViewTest() {
    make_store(true);
    model = std::make_unique<NotchModel>(sched, *defaults);
    voice = std::make_unique<VoiceController>(sched, *store, views);
  }
  // Users go before what they use: the runtime's builder calls the root, and the root was given
  // the model, the store and the voice controller. Resetting them here also means they are gone
  // before the base fixture tears down the scheduler and the store.
  ~RootViewTest() override {
    runtime.reset();
    root.reset();
    voice.reset();
    model.reset();
  }

  // The builder reaches the root through this, so the member has to be filled before the update at
  // the end, which makes the first build. The wall clock is fixed so that what is drawn doesn't
  // depend on when the test runs.
  void host(NotchRootView::Parts parts = {}) {
    root = std::make_unique<NotchRootView>(*model, *store, *voice, std::move(parts));
    runtime = std::make_unique<ui::ViewRuntime>(sched, [this] { return root->body(); });
    runtime->set_size({720, 380});
    runtime->set_wall_clock([] { return 500.25; });
    runtime->update();
  }

  // Renders the tree of `in` (not what the shared objects hold) and saves it as `name`.png.
  ui::OffscreenImage render(const Inputs& in, const std::string& name, NotchRootView::Parts parts = {},
                            ui::Size size = {720, 380}) {
    // A view and a scheduler of its own keep each still apart from whatever is hosted. Nothing
    // here advances that scheduler, so the image shows the state given in the inputs and no later
    // step of an animation.
    NotchRootView view(*model, *store, *voice, std::move(parts));
    ManualScheduler s;
    ui::ViewRuntime rt(s, [&] {
      return ui::component([&](ui::Scope& scope) {
        // The context carries the shared objects, but the tree takes its values from the inputs.
        // The two states start empty and false for each still.
        const NotchRootView::Context ctx{
            *model, *store, *voice, view, scope.state<std::vector<TimePoint>>({}), scope.state(false)};
        return view.tree(ctx, in);
      });
    });
    rt.set_size(size);
    rt.set_wall_clock([] { return 500.25; });
    // Two pixels to a point: the usual 720 × 380 points become 1440 × 760 pixels, which is why the
    // tests double their coordinates when they call pixel directly.
    auto img = ui::render(rt, 2);
    EXPECT_TRUE(img.ok());
    std::filesystem::create_directories(kOut);
    EXPECT_TRUE(img->write_png(kOut / (name + ".png")).ok());
    return std::move(*img);
  }

  // Declared before the voice controller that is built with it, so it outlives the controller.
  web::FakeWebViewFactory views;
  std::unique_ptr<VoiceController> voice;
  std::unique_ptr<NotchModel> model;
  std::unique_ptr<NotchRootView> root;
  std::unique_ptr<ui::ViewRuntime> runtime;
};

// Takes points and scales them, so (360, 16) reads pixel (720, 32) at scale 2. The alpha test
// matters because a fully transparent pixel can also have all its colours at zero.
bool black_at(const ui::OffscreenImage& img, double x, double y) {
  const auto c = img.pixel(int(x * img.scale()), int(y * img.scale()));
  return c.alpha > 0.95 && c.red < 0.05 && c.green < 0.05 && c.blue < 0.05;
}
bool clear_at(const ui::OffscreenImage& img, double x, double y) {
  return img.pixel(int(x * img.scale()), int(y * img.scale())).alpha < 0.02;
}

TEST_F(RootViewTest, ClosedHoveredAndOpenShapes) {
  const Inputs closed{.notch_width = 185, .notch_height = 32, .logged_in = true, .store_orb = M::idle};
  Inputs hover = closed;
  hover.hover = true;
  Inputs open = closed;
  open.open = true;
  open.hover = true;

  const auto a = render(closed, "closed_idle");
  // The shape is 261 wide and centred on 360, so its left edge lies at 229.5. The samples at 243.5
  // and 227.5 fall on either side of it.
  EXPECT_TRUE(black_at(a, 360, 16));
  EXPECT_TRUE(black_at(a, 360 - 261 / 2.0 + 14, 20));  // inside the shape, left of the orb's ear...
  EXPECT_TRUE(clear_at(a, 360 - 261 / 2.0 - 2, 20));   // ...and just outside it
  EXPECT_TRUE(clear_at(a, 360, 36));                   // below it, no glow at rest

  const auto b = render(hover, "closed_hover");
  // A height of 35 lies below the resting 32 but within the hovered 37, so this fails if the shape
  // doesn't grow.
  EXPECT_TRUE(black_at(b, 360, 35));
  EXPECT_TRUE(black_at(b, 360 - 279 / 2.0 + 14, 20));
  const auto glow = b.pixel(720, 2 * 39);  // 2 points under the shape: the green glow
  EXPECT_GT(glow.alpha, 0.05);
  EXPECT_GT(glow.green, glow.red);

  const auto c = render(open, "open_empty");
  // The open panel is 660 × 300, so it covers x from 30 to 690 and y from 0 to 300. The black
  // samples lie inside those bounds and the clear ones outside.
  EXPECT_TRUE(black_at(c, 360, 250));
  EXPECT_TRUE(black_at(c, 40, 150));
  EXPECT_TRUE(clear_at(c, 20, 150));
  EXPECT_TRUE(clear_at(c, 360, 340));
}

TEST_F(RootViewTest, RendersEveryOrbStateAndBadge) {
  // One still per case; the file names say what each shows. Look at them in build/notch/root_view/.
  struct Case {
    const char* name;
    Inputs in;
  } cases[] = {
      {"signed_out", {.notch_width = 185, .logged_in = false}},
      {"idle_sparkles", {.notch_width = 185, .logged_in = true, .store_orb = M::idle}},
      {"thinking", {.notch_width = 185, .logged_in = true, .store_orb = M::thinking}},
      {"answering", {.notch_width = 185, .logged_in = true, .store_orb = M::answering}},
      {"done_check", {.notch_width = 185, .logged_in = true, .store_orb = M::done}},
      {"error_mark", {.notch_width = 185, .logged_in = true, .store_orb = M::error}},
      {"offline_mark", {.notch_width = 185, .logged_in = true, .store_orb = M::offline}},
      {"running_two", {.notch_width = 185, .logged_in = true, .store_orb = M::done, .running_count = 2}},
      {"dizzy_voice",
       {.notch_width = 185, .dizzy = true, .logged_in = true, .voice = V::speaking, .level = 0.5}},
      {"voice_hearing", {.notch_width = 185, .logged_in = true, .voice = V::hearing, .level = 0.8}},
      {"voice_muted", {.notch_width = 185, .logged_in = true, .voice = V::muted, .muted = true}},
  };
  // A contact sheet of the closed notches on grey, each 300 × 44 points with its name.
  auto sheet =
      ui::OffscreenImage::create({420, 46.0 * std::size(cases)}, 2, ui::Color::rgb(0.55, 0.55, 0.58));
  ASSERT_TRUE(sheet.ok());
  ui::Canvas canvas = sheet->canvas();
  double y = 0;
  for (const auto& c : cases) {
    // The prefix keeps these small stills from being overwritten by the full-size ones saved below
    // under the bare names.
    const auto small = render(c.in, std::string("small_") + c.name, {}, {300, 44});
    canvas.draw_image(small.to_image(), {0, y, 300, 44});
    canvas.draw_text(c.name, ui::TextStyle{.font = ui::Font::system(11)}, {305, y + 16},
                     ui::UnitPoint::leading());
    // The 44-point image plus a gap of 2, matching the 46 per case that the sheet's height was
    // computed from.
    y += 46;
  }
  EXPECT_TRUE(sheet->write_png(kOut / "contact_sheet.png").ok());

  // The second pass draws at full size and judges the badge by colour, since the sheet is meant
  // for the eye.
  for (const auto& c : cases) {
    const auto img = render(c.in, c.name);
    // The right ear: 6 + 38 / 2 points in from the right end of the ears row, centred on the notch.
    const double ear_x = 360 + (185 + 88) / 2.0 - 6 - 19;
    // Counts over 17 × 17 samples a point apart. The counts overlap: a bright green sample adds to
    // both lit and green.
    int lit = 0, green = 0, red = 0;
    for (int dy = -8; dy <= 8; ++dy)
      for (int dx = -8; dx <= 8; ++dx) {
        // With the ear at 360 + 136.5 - 25 = 471.5, the middle sample is pixel (943, 32).
        const auto p = img.pixel(int((ear_x + dx) * 2), int((16 + dy) * 2));
        if (p.alpha > 0.5 && (p.red > 0.2 || p.green > 0.2)) ++lit;
        if (p.green > 0.5 && p.red < 0.4) ++green;
        if (p.red > 0.7 && p.green < 0.5) ++red;
      }
    // Whatever the case, the ear must hold some drawing on the black shape.
    EXPECT_GT(lit, 5) << c.name;
    const std::string n = c.name;
    // The check, the running count and the bars of an active voice are green. Being dizzy changes
    // the orb but not the badge, so dizzy_voice still shows the bars.
    if (n == "done_check" || n == "running_two" || n == "voice_hearing" || n == "dizzy_voice") {
      EXPECT_GT(green, 5) << c.name;
    }
    if (n == "error_mark" || n == "offline_mark") {
      EXPECT_GT(red, 5) << c.name;
    }
    // Muted still draws the bars, but without the green.
    if (n == "signed_out" || n == "idle_sparkles" || n == "voice_muted") {
      EXPECT_EQ(green + red, 0) << c.name;
    }
  }
}

TEST_F(RootViewTest, TheOpenContentShowsOnlyWhileOpenAndTakesNoClicksWhileClosed) {
  int clicks = 0;
  NotchRootView::Parts parts;
  parts.open_content = [&](const NotchRootView::Context&) {
    // A plain red fill stands out against the black shape, and the counter tells whether a tap
    // reached the content or the notch around it.
    return ui::color(ui::Color::rgb(1, 0, 0)).on_tap([&] { ++clicks; });
  };
  const Inputs closed{.notch_width = 185, .logged_in = true, .store_orb = M::idle};
  Inputs open = closed;
  open.open = true;
  const auto shut = render(closed, "content_closed", parts);
  const auto shown = render(open, "content_open", parts);
  // Pixel (720, 20) is the point (360, 10), inside the closed shape, so red there would mean that
  // the content shows through.
  EXPECT_LT(shut.pixel(720, 20).red, 0.1);
  EXPECT_GT(shown.pixel(720, 300).red, 0.9);

  host(parts);
  // The same part is now hosted with a closed model, and the tap lands where the content would
  // lie.
  runtime->pointer_down({360, 10});
  runtime->pointer_up({360, 10});
  EXPECT_EQ(clicks, 0);
  EXPECT_TRUE(model->open());              // the tap opened the panel instead
  sched.advance(std::chrono::seconds(1));  // the opening spring settles
  runtime->update();
  // This point is far below the closed notch, so a hit here shows that the open area takes the
  // pointer before the next tap relies on it.
  EXPECT_TRUE(runtime->hit({360, 150}));

  runtime->pointer_down({360, 150});
  runtime->pointer_up({360, 150});
  EXPECT_EQ(clicks, 1);
}

TEST_F(RootViewTest, TapsOnTheEarsOpenAndOnTheOrbPoke) {
  int pokes = 0;
  NotchRootView::Parts parts;
  parts.poke = [&](const NotchRootView::Context&) { ++pokes; };
  host(parts);
  // The closed notch is 276 × 32 around x = 360 (notch 200 wide); the orb's ear is 38 wide, 6 in.
  const double orb_x = 360 - (200 + 88) / 2.0 + 6 + 19;
  // For a notch 200 wide the orb's centre is 360 - 144 + 25 = 241. The tap must be used up there:
  // it pokes and doesn't also open the panel.
  runtime->pointer_down({orb_x, 16});
  runtime->pointer_up({orb_x, 16});
  EXPECT_EQ(pokes, 1);
  EXPECT_FALSE(model->open());
  runtime->pointer_down({420, 16});  // over the notch itself, outside the orb
  runtime->pointer_up({420, 16});
  EXPECT_TRUE(model->open());
  EXPECT_EQ(pokes, 1);
}

TEST_F(RootViewTest, ContextMenuComesFromItsPart) {
  // Without the part the menu is empty rather than an error.
  host();
  EXPECT_TRUE(runtime->context_menu_at({360, 16}).empty());
  NotchRootView::Parts parts;
  parts.context_menu = [](const NotchRootView::Context&) {
    return std::vector<ui::MenuItem>{{"Esconder por 1 hora", [] {}}};
  };
  host(parts);
  const auto items = runtime->context_menu_at({360, 16});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "Esconder por 1 hora");
}

TEST_F(RootViewTest, RebuildsOnlyForTheFieldsItReads) {
  host();
  // The count is taken after the first build, so the checks below measure just the rebuilds that
  // follow.
  const int builds = runtime->build_count();
  model->set_card_expanded(true);
  model->set_typing(true);
  model->set_chat_new(true);
  // Setters don't rebuild by themselves. What they posted has to run before the update, or a
  // rebuild could be missed and the count would prove nothing.
  sched.run_ready();
  runtime->update();
  EXPECT_EQ(runtime->build_count(), builds);
  model->set_hover(true);
  sched.run_ready();
  runtime->update();
  EXPECT_EQ(runtime->build_count(), builds + 1);
  model->set_hover(true);  // the same value tells nobody
  store->demo("");         // logged in, conversations, orb: one rebuild for the lot
  sched.run_ready();
  runtime->update();
  // One rebuild for the hover and one for the demo. The repeated hover adds none.
  EXPECT_EQ(runtime->build_count(), builds + 2);
  // A voice conversation: the orb follows the voice state, the badge shows the bars.
  voice->demo(false);
  sched.run_ready();
  runtime->update();
  EXPECT_EQ(runtime->build_count(), builds + 3);
  // Reading the inputs back and passing them to the plain rules ties the live state to the tables
  // at the top.
  const auto in = root->read();
  EXPECT_EQ(in.voice, V::speaking);
  EXPECT_EQ(root_orb_state(in.dizzy, in.voice, in.logged_in, in.store_orb), M::answering);
  EXPECT_EQ(right_badge_kind(in.voice, in.logged_in, in.running_count, in.store_orb), Badge::voice_bars);
}

}  // namespace
}  // namespace qv::notch
