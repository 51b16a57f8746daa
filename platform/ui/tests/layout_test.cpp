// Layout by proposal and reply: tables of proposed sizes → frames.
#include <gtest/gtest.h>

#include "qv/manual_scheduler.h"
#include "qv/ui/runtime.h"

using namespace qv::ui;

namespace {

// Lays `view` out in a host of `size` and returns the frame of each id asked for.
std::vector<Rect> frames(const View& view, Size size, const std::vector<std::string>& ids) {
  // Declared before the runtime that is built on it, so it is destroyed after it.
  qv::ManualScheduler sched;
  // The builder holds its own copy of the view and hands back the same tree whenever the runtime
  // asks for it.
  ViewRuntime rt(sched, [view] { return view; });
  // The host size must be set before the update, since the frames read below come from that one
  // pass.
  rt.set_size(size);
  rt.update();
  std::vector<Rect> out;
  for (const auto& id : ids) {
    auto f = rt.frame_of(id);
    // A non-fatal check, because the fatal gtest assertions need a function that returns void. The
    // id names the missing view in the failure.
    EXPECT_TRUE(f.has_value()) << id;
    // A missing id still adds a rectangle, one that no case expects, so the result keeps one entry
    // per id in the order asked and callers can index it.
    out.push_back(f.value_or(Rect{-1, -1, -1, -1}));
  }
  return out;
}

// A colour takes whatever size it is offered, so the frame is what makes the box rigid. The id
// goes on last and therefore reports the w by h frame.
View box(double w, double h, const std::string& id) {
  return color(Color::white()).frame(w, h).id(id);
}

}  // namespace

// A stack smaller than its host is centred in it. In "hstack centre" the width is 20 + 10 + 30 =
// 60 and the height 30, so in 100 by 100 the stack starts at (20, 35); "a", 10 high, sits 10 lower
// at y 45, and "b" starts at 20 + 20 + 10 = 50. The same centring gives "spacer minimum" its
// negative x: 20 + 30 + 20 = 70 in a host of 50 starts at -10.
TEST(Layout, StacksPlaceChildrenWithSpacingAndAlignment) {
  struct Case {
    const char* name;
    View view;
    Size host;
    std::vector<std::string> ids;
    // Paired with ids by index, in absolute host coordinates rather than relative to the stack.
    std::vector<Rect> want;
  } cases[] = {
      {"hstack centre",
       hstack(VAlign::center, 10, {box(20, 10, "a"), box(30, 30, "b")}).id("s"),
       {100, 100},
       {"s", "a", "b"},
       {{20, 35, 60, 30}, {20, 45, 20, 10}, {50, 35, 30, 30}}},
      {"hstack top",
       hstack(VAlign::top, 0, {box(20, 10, "a"), box(30, 30, "b")}),
       {50, 30},
       {"a", "b"},
       {{0, 0, 20, 10}, {20, 0, 30, 30}}},
      {"hstack bottom",
       hstack(VAlign::bottom, 0, {box(20, 10, "a"), box(30, 30, "b")}),
       {50, 30},
       {"a"},
       {{0, 20, 20, 10}}},
      {"vstack leading",
       vstack(HAlign::leading, 4, {box(20, 10, "a"), box(40, 10, "b")}),
       {40, 24},
       {"a", "b"},
       {{0, 0, 20, 10}, {0, 14, 40, 10}}},
      {"vstack trailing",
       vstack(HAlign::trailing, 4, {box(20, 10, "a"), box(40, 10, "b")}),
       {40, 24},
       {"a"},
       {{20, 0, 20, 10}}},
      // A spacer takes what is left; the stack then fills the host.
      {"spacer pushes",
       hstack(VAlign::center, 0, {box(20, 10, "a"), spacer(), box(20, 10, "b")}),
       {100, 10},
       {"a", "b"},
       {{0, 0, 20, 10}, {80, 0, 20, 10}}},
      // A spacer keeps its minimum length even when the stack is squeezed: the stack overflows, centred.
      {"spacer minimum",
       hstack(VAlign::center, 0, {box(20, 10, "a"), spacer(30), box(20, 10, "b")}),
       {50, 10},
       {"a", "b"},
       {{-10, 0, 20, 10}, {40, 0, 20, 10}}},
      // Two flexible children share the space equally.
      {"equal share",
       hstack(VAlign::top, 0, {color(Color::white()).id("a"), color(Color::white()).id("b")}),
       {100, 20},
       {"a", "b"},
       {{0, 0, 50, 20}, {50, 0, 50, 20}}},
      // The least flexible child is served first; the flexible one takes the rest.
      {"least flexible first",
       hstack(VAlign::top, 0, {color(Color::white()).id("a"), box(70, 20, "b")}),
       {100, 20},
       {"a", "b"},
       {{0, 0, 30, 20}, {30, 0, 70, 20}}},
      // Layout priority serves its child before the others.
      {"priority",
       hstack(
           VAlign::top, 0,
           {color(Color::white()).frame_flex(0, 80, std::nullopt, std::nullopt).id("a"),
            color(Color::white()).frame_flex(0, 80, std::nullopt, std::nullopt).layout_priority(1).id("b")}),
       {100, 20},
       {"a", "b"},
       {{0, 0, 20, 20}, {20, 0, 80, 20}}},
  };
  for (auto& c : cases) {
    auto got = frames(c.view, c.host, c.ids);
    // Bounded by the expected frames, so a case may not list more of them than ids; an id beyond
    // them is only checked to exist.
    for (std::size_t i = 0; i < c.want.size(); ++i)
      EXPECT_EQ(got[i], c.want[i]) << c.name << " / " << c.ids[i];
  }
}

// The insets run top, leading, bottom, trailing: 1, 2, 3, 4 around a 10 by 10 box give 16 by 14,
// with the child at (2, 1). In the grid, three columns share 110 less two gaps of 10, so each is
// 30 wide; "g3" opens the second row at y 10 + 5 = 15, centred in its column at x 10.
TEST(Layout, FramesPaddingOverlayAndOffset) {
  struct Case {
    const char* name;
    View view;
    Size host;
    std::string id;
    Rect want;
  } cases[] = {
      {"fixed frame aligns its child",
       box(10, 10, "a").frame(40, 20, Alignment::bottom_trailing()),
       {40, 20},
       "a",
       {30, 10, 10, 10}},
      {"fixed width only",
       color(Color::white()).id("a").frame(30, std::nullopt),
       {100, 50},
       "a",
       {35, 0, 30, 50}},
      {"padding", box(10, 10, "a").padding(EdgeInsets{1, 2, 3, 4}).id("p"), {16, 14}, "p", {0, 0, 16, 14}},
      {"padding inset child",
       box(10, 10, "a").padding(EdgeInsets{1, 2, 3, 4}),
       {16, 14},
       "a",
       {2, 1, 10, 10}},
      {"flex max infinity fills",
       box(10, 10, "a")
           .frame_flex(std::nullopt, kInfinity, std::nullopt, kInfinity, Alignment::top_leading())
           .id("f"),
       {80, 60},
       "f",
       {0, 0, 80, 60}},
      {"flex max infinity aligns child",
       box(10, 10, "a")
           .frame_flex(std::nullopt, kInfinity, std::nullopt, kInfinity, Alignment::top_leading()),
       {80, 60},
       "a",
       {0, 0, 10, 10}},
      {"flex min grows",
       box(10, 10, "a").frame_flex(30, std::nullopt, std::nullopt, std::nullopt).id("f"),
       {100, 100},
       "f",
       {35, 45, 30, 10}},
      {"flex max caps a greedy child",
       color(Color::white()).frame_flex(std::nullopt, 40, std::nullopt, 10).id("f"),
       {100, 100},
       "f",
       {30, 45, 40, 10}},
      {"overlay takes the primary's size",
       box(40, 20, "a").overlay(box(10, 10, "o"), Alignment::top_trailing()),
       {40, 20},
       "o",
       {30, 0, 10, 10}},
      {"background sized by primary",
       box(40, 20, "a").background(color(Color::black()).id("bg")),
       {40, 20},
       "bg",
       {0, 0, 40, 20}},
      {"offset moves drawing only",
       hstack(VAlign::top, 0, {box(10, 10, "a").offset(5, 5), box(10, 10, "b")}),
       {20, 10},
       "b",
       {10, 0, 10, 10}},
      {"zstack aligns",
       zstack(Alignment::bottom_leading(), {box(40, 40, "a"), box(10, 10, "b")}),
       {40, 40},
       "b",
       {0, 30, 10, 10}},
      {"fixed size ignores the proposal",
       text("uma frase longa que não cabe").fixed_size().id("t").frame(20, 20).clipped(),
       {20, 20},
       "t",
       {0, 0, 0, 0}},
      {"grid columns",
       vgrid(3, 10, 5, {box(10, 10, "g0"), box(10, 10, "g1"), box(10, 10, "g2"), box(10, 10, "g3")}),
       {110, 25},
       "g3",
       {10, 15, 10, 10}},
  };
  for (auto& c : cases) {
    Rect got = frames(c.view, c.host, {c.id})[0];
    // Picked out by its name, compared as a string, not as a pointer. Renaming the case sends it
    // to the exact comparison below, where its all-zero rectangle would fail.
    if (std::string(c.name) == "fixed size ignores the proposal") {
      EXPECT_GT(got.width, 100) << c.name;  // the text keeps its one-line width
      continue;
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Text measures depend on the installed font, so the checks compare one layout with another or
// with a bound, not with fixed text sizes.
TEST(Layout, TextWrapsToItsProposalAndStacksShareWithIt) {
  // The id sits on the text itself, inside the modifiers added later, so the frames read are the
  // text's own and not those of the frame around it.
  const View long_text = text("uma frase comprida o bastante para quebrar em mais de uma linha").id("t");
  Rect one_line = frames(long_text.fixed_size(), {1000, 200}, {"t"})[0];
  Rect wrapped = frames(long_text.frame(120, std::nullopt), {1000, 400}, {"t"})[0];
  EXPECT_LE(wrapped.width, 120);
  // Two lines are about twice as high as one, so a factor of 1.5 tells wrapping from small
  // differences in measuring.
  EXPECT_GT(wrapped.height, one_line.height * 1.5);
  // Beside a fixed box, the text gets what the box leaves.
  auto row = frames(hstack(VAlign::top, 0, {box(60, 10, "b"), long_text}), {200, 200}, {"b", "t"});
  Rect t = row[1];
  EXPECT_EQ(t.x, row[0].max_x());
  // The host's 200 less the box's 60; the stack has no spacing.
  EXPECT_LE(t.width, 140);
  // A line limit of one keeps one line.
  Rect limited = frames(long_text.line_limit(1).frame(120, std::nullopt), {1000, 400}, {"t"})[0];
  EXPECT_NEAR(limited.height, one_line.height, 1);
}

TEST(Layout, TextBesideASpacerKeepsItsLine) {
  const View title = text("Painel de teste").id("t");
  Rect alone = frames(title.fixed_size(), {400, 100}, {"t"})[0];
  // The title can be offered at most 300 - 80 - 2 * 8 = 204, the spacer having a gap on either
  // side.
  auto row = frames(hstack(VAlign::center, 8, {title, spacer(), color(Color::white()).frame(80, 20).id("b")}),
                    {300, 100}, {"t", "b"});
  EXPECT_EQ(row[0].height, alone.height) << "one line";
  // This holds only if the stack fills the host; one that hugged its content would be centred and
  // end short of 300.
  EXPECT_EQ(row[1].max_x(), 300) << "the spacer pushes the box to the end";
}
