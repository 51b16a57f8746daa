// The live answer detail drawn from values (header, steps, answer, following the stream) and its actions
// on the shared objects; the progress bar's fill.
#include "live_detail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "card_host.h"

using namespace qv::notch;
using qv::notch::card_testing::CardHost;

namespace {

// Draws the detail and the progress bar from plain local values, without a store or server. The
// host's builder lambda captures those values by reference, so a test changes them and calls
// refresh to have the view rebuilt. Time comes from a manual scheduler that the test advances
// itself. Results are read as visible text, frames and rendered pixels, while button taps are
// recorded through callbacks.
constexpr qv::ui::Size kSize{640, 260};

}  // namespace

// With no steps, the steps area depends on the stream: "Pensando…" while running, "Sem ferramentas
// nesta resposta." once it has ended. Any step replaces both texts, even while running.
TEST(LiveDetail, HeaderStepsAndAnswerFollowTheValues) {
  qv::ManualScheduler sched;
  LiveDetailValue v;
  v.running = true;
  CardHost h(
      sched, [&] { return LiveDetail(v, {}); }, kSize);
  EXPECT_TRUE(h.shows("Conversa")) << "an empty title";
  EXPECT_TRUE(h.find("Parar", "button"));
  EXPECT_TRUE(h.shows("Pensando…"));
  EXPECT_TRUE(h.shows("…")) << "an empty answer";
  EXPECT_TRUE(h.shows("Abrir no painel"));
  EXPECT_EQ(h.rt.tooltip_at(h.rt.frame_of("open")->center()), "Abrir no painel");

  v.running = false;
  v.orb = qv::MascotState::done;
  v.title = "Relatório";
  h.refresh();
  EXPECT_FALSE(h.find("Parar", "button")) << "the stop pill goes with the stream";
  EXPECT_TRUE(h.shows("Sem ferramentas nesta resposta."));
  EXPECT_TRUE(h.shows("Pronto"));
  EXPECT_TRUE(h.shows("Relatório"));
  v.orb = qv::MascotState::idle;
  h.refresh();
  EXPECT_FALSE(h.shows("Pronto")) << "goes when the orb rests";

  // The last two fields are done and error. The first step sets both, to show that the error
  // decides its mark.
  v.steps = {
      {"s1", "Busca na web", true, true}, {"s2", "Planilha", false, false}, {"s3", "Leitura", true, false}};
  v.running = true;
  h.refresh();
  EXPECT_FALSE(h.shows("Pensando…"));
  for (const char* name : {"Busca na web", "Planilha", "Leitura"}) EXPECT_TRUE(h.shows(name)) << name;
  // Marks: the red cross wins over done, a spinner while running, else the green check.
  auto img = render(h.rt, 1, qv::ui::Color::black());
  ASSERT_TRUE(img);
  // Takes the brightest pixel in the 20 columns left of the step's name, where its mark is drawn.
  // Edge pixels blend with the dark background, so the brightest one is closest to the mark's own
  // colour.
  auto mark_colour = [&](const std::string& name) {
    const auto row = h.find(name)->frame;
    qv::ui::Color best{};
    for (int x = int(row.x) - 20; x < int(row.x); ++x)
      for (int y = int(row.y); y < int(row.max_y()); ++y) {
        const auto c = img->pixel(x, y);
        if (c.red + c.green + c.blue > best.red + best.green + best.blue) best = c;
      }
    return best;
  };
  EXPECT_GT(mark_colour("Busca na web").red, 0.8);
  EXPECT_GT(mark_colour("Leitura").green, 0.6);
  // Low red as well as high green tells the check from a white or yellowish mark.
  EXPECT_LT(mark_colour("Leitura").red, 0.4);
}

TEST(LiveDetail, TheAnswerScrollsToItsEndOnEveryChangeButNotWhenItAppears) {
  qv::ManualScheduler sched;
  LiveDetailValue v;
  v.running = true;
  // Sixty lines are far taller than the 260-point view, so the end starts out of sight and
  // scrolling has somewhere to go.
  for (int i = 0; i < 60; ++i) v.text += "Linha " + std::to_string(i) + " da resposta.\n";
  CardHost h(
      sched, [&] { return LiveDetail(v, {}); }, kSize);
  // "fim" is the anchor after the answer; its y falls as the content scrolls up, so it measures
  // the scroll position.
  const double top = h.rt.frame_of("fim")->y;
  h.settle();
  EXPECT_EQ(h.rt.frame_of("fim")->y, top) << "no scrolling on the first showing";
  v.text += "Mais uma linha.\n";
  h.refresh();
  h.settle();
  const auto fim = h.rt.frame_of("fim").value();
  EXPECT_LT(fim.y, top - 200) << "scrolled";
  EXPECT_LE(fim.max_y(), kSize.height) << "the end is in sight";
  // Together with the check above, this puts the anchor's bottom edge in the last 40 points of the
  // view, between 220 and 260.
  EXPECT_GT(fim.max_y(), kSize.height - 40);
}

TEST(LiveDetail, ActionsReachTheirTargets) {
  qv::ManualScheduler sched;
  std::vector<std::string> log;
  // The callbacks are matched by position: back, stop, chat, voice, open. Reordering the struct's
  // fields would connect buttons to the wrong entries.
  LiveDetailActions a{[&] { log.push_back("back"); }, [&] { log.push_back("stop"); },
                      [&] { log.push_back("chat"); }, [&] { log.push_back("voice"); },
                      [&] { log.push_back("open"); }};
  LiveDetailValue v;
  // The stop button exists only while the answer runs, so its click needs this.
  v.running = true;
  CardHost h(
      sched, [&] { return LiveDetail(v, a); }, kSize);
  for (const char* id : {"back", "stop", "chat", "voice", "open"}) {
    sched.advance(std::chrono::seconds(1));
    ASSERT_TRUE(h.click(id)) << id;
  }
  EXPECT_EQ(log, (std::vector<std::string>{"back", "stop", "chat", "voice", "open"}));
}

// The fill is width times value, raised to at least 4 and capped at 1e6: 280 × 0.01 = 2.8 becomes
// 4, and 100 × 1e300 becomes 1e6. A product that isn't finite, such as an infinite width times
// 0.5, also gives 4. Values above 1 are not cut to the bar's width, so 1.5 of 100 gives 150.
TEST(ProgressBar, FillIsAtLeastFourPointsAndNeverPoisoned) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double width, value, fill;
  } cases[] = {{280, 0.5, 140}, {280, 0, 4},     {280, 0.01, 4},    {100, 0.375, 37.5},
               {100, 1, 100},   {100, 1.5, 150}, {100, -2, 4},      {100, nan, 4},
               {100, inf, 4},   {100, -inf, 4},  {100, 1e300, 1e6}, {inf, 0.5, 4}};
  for (const auto& c : cases)
    EXPECT_EQ(progress_fill_width(c.width, c.value), c.fill) << c.width << " " << c.value;

  qv::ManualScheduler sched;
  double value = 0.5;
  CardHost h(sched, [&] { return ProgressBar(value, qv::ui::Color::rgb(0, 1, 0)).frame(200, 10); },
             {200, 10});
  auto img = render(h.rt, 1, qv::ui::Color::black());
  // Half of 200 puts the edge at 100; sampling five points to either side avoids its blended
  // pixels.
  EXPECT_GT(img->pixel(95, 5).green, 0.9);
  EXPECT_LT(img->pixel(105, 5).green, 0.5);
  value = nan;
  h.refresh();
  // Lets a change of width from 100 to 4 points finish before the next picture, since pixel 20
  // lies inside the old fill.
  sched.advance(std::chrono::seconds(2));
  h.rt.update();
  img = render(h.rt, 1, qv::ui::Color::black());
  EXPECT_GT(img->pixel(1, 5).green, 0.5) << "the 4-point stub";
  EXPECT_LT(img->pixel(20, 5).green, 0.5);
}
