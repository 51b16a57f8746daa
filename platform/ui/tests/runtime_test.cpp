// The runtime: state by identity, observation, rebuild coalescing, animation on the manual clock,
// transitions, change handlers, timelines, and which parts a tick or a change builds again.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "../src/filters_p.h"
#include "../src/view_p.h"
#include "qv/manual_scheduler.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/runtime.h"
#include "view_host.h"

using namespace qv::ui;
using namespace std::chrono_literals;

namespace {

using qv::ui::testing::Host;

// A 60 fps timeline whose content only draws: a square.
View drawing_timeline() {
  return timeline_view(1.0 / 60, false, [](const TimelineContext& c) {
    return color(Color::white(c.date > 0 ? 1 : 0.5)).frame(20, 20);
  });
}

struct Model : Observable {
  int count = 0;
  void bump() {
    ++count;
    changed();
  }
};

// A grey backdrop of `size` with a part on it that is built again whenever `model` changes.
View part_on_backdrop(Model& model, Size size, std::function<View()> part) {
  return zstack(Alignment::center(), {color(Color::white(0.15)).frame(size.width, size.height),
                                      component([&model, part](Scope& s) {
                                        s.observe(model);
                                        return part();
                                      })});
}

}  // namespace

TEST(Runtime, StateLivesWithTheIdentityAndResetsWhenItChanges) {
  std::string key = "a";
  State<int> seen;
  Host h([&] {
    return component([&](Scope& s) {
             auto n = s.state(0);
             seen = n;
             return text(std::to_string(n.get()));
           })
        .id(key);
  });
  seen.set(5);
  h.settle();
  EXPECT_EQ(seen.get(), 5);
  h.rt.invalidate();
  h.settle();
  EXPECT_EQ(seen.get(), 5) << "a rebuild keeps the state";
  key = "b";
  h.rt.invalidate();
  h.settle();
  EXPECT_EQ(seen.get(), 0) << "a new id starts fresh";
}

TEST(Runtime, ForEachStateFollowsTheItemNotItsPosition) {
  std::vector<std::string> items = {"x", "y"};
  std::map<std::string, State<int>> states;
  Host h([&] {
    return vstack(for_each(
        items, [](const std::string& s) { return s; },
        [&](const std::string& s) {
          return component([&, s](Scope& sc) {
            states[s] = sc.state(0);
            return text(s);
          });
        }));
  });
  states["y"].set(7);
  h.settle();
  items = {"new", "x", "y"};
  h.rt.invalidate();
  h.settle();
  EXPECT_EQ(states["y"].get(), 7);
  EXPECT_EQ(states["new"].get(), 0);
}

TEST(Runtime, SeveralChangesInOneTurnGiveOneRebuild) {
  Model model;
  Host h([&] {
    return component([&](Scope& s) {
      s.observe(model);
      return text(std::to_string(model.count));
    });
  });
  const int before = h.rt.build_count();
  model.bump();
  model.bump();
  model.bump();
  EXPECT_EQ(h.sched.run_ready(), 1);
  EXPECT_EQ(h.rt.build_count(), before + 1);
  // No change: no rebuild.
  h.sched.run_ready();
  EXPECT_EQ(h.rt.build_count(), before + 1);
  EXPECT_FALSE(h.rt.needs_frame());
}

TEST(Runtime, ObservationEndsWithTheView) {
  Model model;
  bool shown = true;
  Host h([&] {
    if (!shown) return text("sem modelo");
    return component([&](Scope& s) {
      s.observe(model);
      return text("com modelo");
    });
  });
  shown = false;
  h.rt.invalidate();
  h.settle();
  const int before = h.rt.build_count();
  model.bump();
  h.sched.run_ready();
  EXPECT_EQ(h.rt.build_count(), before) << "a gone view no longer rebuilds on its model";
  // The model may go before the runtime without trouble.
  {
    Model short_lived;
    bool watch = true;
    Host h2([&] {
      return component([&](Scope& s) {
        if (watch) s.observe(short_lived);
        return text("x");
      });
    });
    watch = false;
  }
}

TEST(Runtime, WithAnimationInterpolatesOnTheClock) {
  qv::ManualScheduler* sched = nullptr;
  State<bool> open = State<bool>::detached(false);
  Host h(
      [&] {
        return color(Color::white())
            .frame(open.get() ? 200 : 100, 20)
            .id("box")
            .frame(300, 20, Alignment::leading());
      },
      {300, 20});
  sched = &h.sched;
  open.set(true);  // detached state does not reach the runtime: rebuild by hand
  with_animation(Animation::ease_in_out(1.0), [&] { h.rt.invalidate(); });
  h.settle();
  EXPECT_EQ(h.frame("box").width, 200) << "layout is at the target at once";
  EXPECT_TRUE(h.rt.needs_frame());
  // The drawn width runs from 100 to 200 over one second.
  auto drawn_width = [&] {
    auto img = *render(h.rt, 1);
    int w = 0;
    while (w < 300 && img.pixel(w, 10).alpha > 0.5) ++w;
    return w;
  };
  EXPECT_NEAR(drawn_width(), 100, 1);
  h.advance(500ms);
  EXPECT_NEAR(drawn_width(), 150, 2);
  h.advance(600ms);
  EXPECT_EQ(drawn_width(), 200);
  EXPECT_FALSE(h.rt.needs_frame()) << "a finished animation wants no more frames";
  (void)sched;
}

TEST(Runtime, ChangesWithoutAnimationJump) {
  double w = 100;
  Host h([&] { return color(Color::white()).frame(w, 20).id("box"); }, {300, 20});
  w = 200;
  h.rt.invalidate();
  h.settle();
  EXPECT_FALSE(h.rt.needs_frame());
}

TEST(Runtime, ValueTiedAnimationRunsOnlyWhenItsValueChanges) {
  double scale = 1;
  std::string tied = "a";
  Host h([&] {
    return color(Color::white()).frame(20, 20).scale_effect(scale).animation(Animation::linear(1), tied);
  });
  scale = 2;
  h.rt.invalidate();
  h.settle();
  EXPECT_FALSE(h.rt.needs_frame()) << "the tied value did not change";
  scale = 3;
  tied = "b";
  h.rt.invalidate();
  h.settle();
  EXPECT_TRUE(h.rt.needs_frame());
}

TEST(Runtime, SpringSettlesNearItsResponse) {
  auto s = Animation::spring(0.3, 0.4);
  EXPECT_GT(s.progress(0.15), 1.0) << "an underdamped spring overshoots";
  EXPECT_NEAR(s.progress(s.settle_time()), 1, 1e-3);
  auto crit = Animation::spring(0.35, 1.0);
  for (double t = 0; t < 2; t += 0.01) EXPECT_LE(crit.progress(t), 1.0 + 1e-9);
  EXPECT_EQ(Animation::ease_in_out(0.35).progress(0.35), 1);
  EXPECT_NEAR(Animation::ease_in_out(1).progress(0.5), 0.5, 1e-6);
}

TEST(Runtime, TransitionsFadeViewsInAndOut) {
  bool shown = false;
  Host h([&] {
    std::vector<View> kids{color(Color::white()).frame(10, 10)};
    if (shown)
      kids.push_back(color(Color::white()).frame(10, 10).transition(Transition::opacity()).id("ear"));
    return hstack(VAlign::center, 0, kids);
  });
  with_animation(Animation::linear(1), [&] {
    shown = true;
    h.rt.invalidate();
  });
  h.settle();
  ASSERT_TRUE(h.rt.frame_of("ear"));
  auto alpha_at_ear = [&] {
    Rect r = h.frame("ear");
    auto img = *render(h.rt, 1);
    return img.pixel(int(r.mid_x()), int(r.mid_y())).alpha;
  };
  EXPECT_LT(alpha_at_ear(), 0.05);
  h.advance(500ms);
  EXPECT_NEAR(alpha_at_ear(), 0.5, 0.05);
  h.advance(600ms);
  EXPECT_NEAR(alpha_at_ear(), 1, 0.01);
  // Leaving inside an animation, it stays drawn while it fades.
  Rect where = h.frame("ear");
  with_animation(Animation::linear(1), [&] {
    shown = false;
    h.rt.invalidate();
  });
  h.settle();
  EXPECT_FALSE(h.rt.frame_of("ear"));
  h.advance(250ms);
  auto img = *render(h.rt, 1);
  EXPECT_NEAR(img.pixel(int(where.mid_x()), int(where.mid_y())).alpha, 0.75, 0.05);
  h.advance(900ms);
  img = *render(h.rt, 1);
  EXPECT_EQ(img.pixel(int(where.mid_x()), int(where.mid_y())).alpha, 0);
  EXPECT_FALSE(h.rt.needs_frame());
}

// A view replaced inside an animation while a transition inside it leaves: the one that leaves is kept
// beside the new one under a parent that holds a single child (a frame, an effect, a layer), and the new
// one is still the child that parent lays out and draws.
TEST(Runtime, AViewReplacedUnderAModifierIsLaidOutBesideTheOneLeaving) {
  struct Case {
    const char* name;
    std::function<View(View)> wrap;
    bool draws_leaving;  // whether the parent draws every child it holds, or only its own ones
  };
  const std::vector<Case> cases{
      {"frame", [](View v) { return v.frame(100, 100); }, true},
      {"padding",
       [](View v) {
         return v.padding(EdgeInsets{0, 0, 0, 0});
       },
       true},
      {"effect", [](View v) { return v.opacity(1); }, false},
      {"background", [](View v) { return v.background(color(Color::clear())); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool second = false;
    Host h(
        [&] {
          View content = second
                             ? color(Color::black()).frame(40, 40).id("new")
                             : vstack(HAlign::center, 0,
                                      {color(Color::white()).frame(40, 40).transition(Transition::opacity())})
                                   .id("old");
          return c.wrap(content);
        },
        {100, 100});
    h.settle();
    ASSERT_TRUE(h.rt.frame_of("old"));
    with_animation(Animation::linear(1), [&] {
      second = true;
      h.rt.invalidate();
    });
    h.settle();
    ASSERT_TRUE(h.rt.frame_of("new"));
    EXPECT_EQ(h.frame("new"), (Rect{30, 30, 40, 40}));
    h.advance(250ms);
    auto img = render(h.rt, 1);
    ASSERT_TRUE(img);
    // The new view is drawn where it was laid out, under the old one fading out above it.
    const Color mid = img->pixel(50, 50);
    EXPECT_NEAR(mid.alpha, 1, 0.01);
    if (c.draws_leaving) {
      EXPECT_GT(mid.red, 0.5) << "the leaving view still shows while it fades";
      EXPECT_LT(mid.red, 0.9);
    } else {
      EXPECT_LT(mid.red, 0.05);
    }
    h.advance(900ms);
    img = render(h.rt, 1);
    ASSERT_TRUE(img);
    EXPECT_LT(img->pixel(50, 50).red, 0.05);
    EXPECT_FALSE(h.rt.needs_frame());
  }
}

TEST(Runtime, ChangeHandlersSkipTheFirstValue) {
  std::vector<std::pair<double, double>> calls;
  double value = 1;
  Host h([&] { return text("x").on_change(value, [&](double a, double b) { calls.emplace_back(a, b); }); });
  EXPECT_TRUE(calls.empty());
  h.rt.invalidate();
  h.settle();
  EXPECT_TRUE(calls.empty()) << "same value";
  value = 2;
  h.rt.invalidate();
  h.settle();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(1.0, 2.0));
}

TEST(Runtime, TimelineTicksAtItsIntervalAndStopsWhenPaused) {
  bool paused = false;
  std::vector<double> dates;
  double wall = 100;
  Host h([&] {
    return timeline_view(1.0 / 30, paused, [&](const TimelineContext& c) {
      dates.push_back(c.date);
      return text("t");
    });
  });
  h.rt.set_wall_clock([&] { return wall; });
  const auto first = dates.size();
  wall = 100.5;
  h.sched.advance(34ms);
  h.settle();
  EXPECT_GT(dates.size(), first);
  EXPECT_EQ(dates.back(), 100.5);
  paused = true;
  h.rt.invalidate();
  h.settle();
  const auto n = dates.size();
  h.sched.advance(1s);
  h.sched.run_ready();
  EXPECT_EQ(h.sched.pending_timers(), 0u);
  EXPECT_LE(dates.size(), n + 1);
}

// A timeline built between two ticks of another, or whose interval got shorter, is served when its own
// interval has passed, not a whole period of the timer that was already waiting.
TEST(Runtime, TimelineIsServedWhenItsOwnIntervalPasses) {
  double interval = 10;
  std::vector<double> dates;
  double wall = 0;
  Host h([&] {
    return vstack({timeline_view(7, false, [](const TimelineContext&) { return text("a"); }),
                   timeline_view(interval, false, [&](const TimelineContext& c) {
                     dates.push_back(c.date);
                     return text("b");
                   })});
  });
  h.rt.set_wall_clock([&] { return wall; });
  // At 3 s the second timeline is built again with 2 s to wait: it ticks at 5 s, not at 7 s or 10 s.
  for (int s = 1; s <= 3; ++s) {
    wall = s;
    h.advance(1s);
  }
  interval = 2;
  h.rt.invalidate();
  h.settle();
  dates.clear();
  for (int s = 4; s <= 6; ++s) {
    wall = s;
    h.advance(1s);
  }
  ASSERT_FALSE(dates.empty());
  EXPECT_EQ(dates.front(), 5);
}

// Content faded out to nothing costs nothing while it stays so: its timelines and spinners ask for no
// frames and are not built, it takes no hits. Fading in, its timelines come back at once with the current
// date and it shows the layout and the values it had; fading out, it is drawn until the fade ends.
TEST(Runtime, ContentFadedOutPausesUntilItFadesIn) {
  bool shown = false, spinning = false;
  int taps = 0;
  std::vector<double> dates;
  double wall = 10;
  Host h(
      [&] {
        std::vector<View> layers{timeline_view(1.0 / 60, false, [&](const TimelineContext& c) {
          dates.push_back(c.date);
          return color(Color::white()).frame(20, 20).transition(Transition::opacity()).on_tap([&] {
            ++taps;
          });
        })};
        if (spinning) layers.push_back(progress_spinner(10));
        return zstack(Alignment::center(), layers).opacity(shown ? 1 : 0);
      },
      {20, 20});
  h.rt.set_wall_clock([&] { return wall; });
  auto alpha = [&] { return render(h.rt, 1)->pixel(10, 10).alpha; };
  auto run_for = [&](qv::Duration d) {
    for (auto t = qv::Duration::zero(); t < d; t += 16ms) h.advance(16ms);
  };

  spinning = true;
  h.rt.invalidate();
  h.settle();
  const auto built = dates.size();
  EXPECT_FALSE(h.rt.needs_frame());
  EXPECT_EQ(h.sched.pending_timers(), 0u) << "neither the timeline nor the spinner wants a tick";
  run_for(1s);
  EXPECT_EQ(dates.size(), built) << "a hidden timeline is not built";
  EXPECT_FALSE(h.rt.hit({10, 10}));
  h.click({10, 10});
  EXPECT_EQ(taps, 0);

  wall = 20;
  with_animation(Animation::linear(1), [&] {
    shown = true;
    h.rt.invalidate();
  });
  h.settle();
  ASSERT_GT(dates.size(), built);
  EXPECT_EQ(dates.back(), 20) << "the timeline resumes at once with the current date";
  EXPECT_TRUE(h.rt.needs_frame());
  h.advance(500ms);
  // Only the fade moves: the view inside was laid out while hidden and does not play its own insertion.
  EXPECT_NEAR(alpha(), 0.5, 0.05);
  run_for(600ms);
  EXPECT_NEAR(alpha(), 1, 0.01);
  EXPECT_GT(dates.size(), built + 30) << "shown, the timeline ticks again";
  h.click({10, 10});
  EXPECT_EQ(taps, 1);

  with_animation(Animation::linear(1), [&] {
    shown = false;
    h.rt.invalidate();
  });
  h.settle();
  h.advance(500ms);
  EXPECT_NEAR(alpha(), 0.5, 0.05) << "fading out, it is still drawn";
  EXPECT_TRUE(h.rt.needs_frame());
  const auto fading = dates.size();
  h.advance(20ms);
  EXPECT_GT(dates.size(), fading) << "and its timeline still ticks";
  run_for(600ms);
  EXPECT_EQ(alpha(), 0);
  h.sched.run_ready();
  const auto settled = dates.size();
  run_for(1s);
  EXPECT_EQ(dates.size(), settled);
  EXPECT_FALSE(h.rt.needs_frame());
  EXPECT_EQ(h.sched.pending_timers(), 0u);
}

// What each part of a tree builds, counted by the part's name.
struct BuildCounts {
  std::map<std::string, int> n;
  int operator[](const std::string& k) const { return n.count(k) ? n.at(k) : 0; }
};

TEST(Runtime, TimelineTickRebuildsOnlyItsOwnContent) {
  BuildCounts built;
  Host h(
      [&] {
        ++built.n["root"];
        return vstack({timeline_view(1.0 / 60, false,
                                     [&](const TimelineContext& c) {
                                       ++built.n["orb"];
                                       return text(c.date > 0 ? "orb" : "orb").frame(20, 20);
                                     }),
                       component([&](Scope&) {
                         ++built.n["chat"];
                         std::vector<View> lines;
                         for (int i = 0; i < 50; ++i)
                           lines.push_back(text("Linha " + std::to_string(i) + " da conversa"));
                         return vstack(HAlign::leading, 2, lines);
                       })});
      },
      {300, 600});
  const int orb = built["orb"];
  const long layouts = h.rt.text_layout_count();
  for (int i = 0; i < 10; ++i) h.advance(std::chrono::microseconds(16667));
  EXPECT_GE(built["orb"] - orb, 9) << "the timeline's own content follows every tick";
  EXPECT_EQ(built["root"], 1) << "a tick does not rebuild the tree around the timeline";
  EXPECT_EQ(built["chat"], 1) << "nor a component beside it";
  // The orb's own text is laid out again as it is rebuilt; the fifty lines keep theirs.
  EXPECT_LE(h.rt.text_layout_count() - layouts, 2 * (built["orb"] - orb));
}

// A frame places only what changed: a timeline's tick places the path down to its content, a running
// animation the views it moves; the lines beside them keep their layout.
TEST(Runtime, AFramePlacesOnlyWhatChanged) {
  Model bar;
  Host h(
      [&] {
        return vstack(
                   HAlign::leading, 0,
                   {drawing_timeline(), component([](Scope&) {
                      std::vector<View> lines;
                      for (int i = 0; i < 50; ++i)
                        lines.push_back(text("Linha " + std::to_string(i)).id("line " + std::to_string(i)));
                      return vstack(HAlign::leading, 2, lines);
                    }),
                    component([&](Scope& s) {
                      s.observe(bar);
                      return color(Color::white()).frame(100 + 100.0 * bar.count, 10).id("bar");
                    })})
            .frame_flex(std::nullopt, kInfinity, std::nullopt, kInfinity, Alignment::top_leading());
      },
      {300, 1200});
  const long whole = h.rt.placed_count();
  EXPECT_GT(whole, 100);
  const Rect line = h.frame("line 7");
  h.advance(17ms);
  EXPECT_LE(h.rt.placed_count(), 6) << "a tick places the timeline's path";
  EXPECT_EQ(h.frame("line 7"), line);

  with_animation(Animation::linear(1), [&] { bar.bump(); });
  h.settle();
  EXPECT_EQ(h.frame("bar").width, 200);
  h.advance(500ms);
  EXPECT_LE(h.rt.placed_count(), 12) << "an animation places the views it moves";
  // The drawn bar is halfway: the animation still runs in the views that were placed.
  const Rect b = h.frame("bar");
  auto img = *render(h.rt, 1);
  int drawn = 0;
  while (drawn < 300 && img.pixel(int(b.x) + drawn, int(b.mid_y())).alpha > 0.5) ++drawn;
  EXPECT_NEAR(drawn, 150, 2);
  h.advance(600ms);
  h.advance(17ms);
  EXPECT_LE(h.rt.placed_count(), 6) << "a settled animation no longer places its views";
}

// A column that follows its growing last line: the lines above keep their layout as the line grows and the
// view scrolls to its end (scrolling moves the content, it does not place it again), hosts see the lines
// where they show, a scroll that goes nowhere changes nothing, and drawing only the damage gives the
// pixels of a whole frame.
TEST(Runtime, ScrollingMovesContentWithoutPlacingItAgain) {
  Model live;
  int answer_lines = 1;
  ScrollProxy* shown_by = nullptr;
  Host h(
      [&] {
        return scroll_reader([&](ScrollProxy& proxy) {
          ScrollProxy* p = &proxy;
          shown_by = p;
          std::vector<View> rows;
          for (int i = 0; i < 40; ++i)
            rows.push_back(text("Linha " + std::to_string(i))
                               .frame(200, 20, Alignment::leading())
                               .id("line " + std::to_string(i)));
          rows.push_back(component([&](Scope& s) {
            s.observe(live);
            std::string answer = "Resposta";
            for (int i = 1; i < answer_lines; ++i) answer += "\nmais uma linha";
            return text(answer).id("answer");
          }));
          rows.push_back(component([&, p](Scope& s) {
            s.observe(live);
            return color(Color::rgb(1, 0.5, 0))
                .frame(200, 2)
                .id("end")
                .on_change(std::to_string(answer_lines), [p](const std::string&, const std::string&) {
                  p->scroll_to("end", UnitPoint::bottom());
                });
          }));
          return scroll_view(Axis::vertical, vstack(HAlign::leading, 0, rows), true)
              .frame(220, 150)
              .id("port");
        });
      },
      {240, 170});
  // Frames as a host draws them: the rebuild, then the scroll its change handler asks for.
  bool wanted = false;
  h.rt.set_redraw_hook([&] { wanted = true; });
  auto grow = [&] {
    ++answer_lines;
    live.changed();
    long placed = 0;
    for (int frames = 0; frames < 5; ++frames) {
      h.sched.run_ready();
      if (!std::exchange(wanted, false)) break;
      h.rt.update();
      placed += h.rt.placed_count();
    }
    return placed;
  };
  grow();
  const Rect port = h.frame("port");
  EXPECT_NEAR(h.frame("end").max_y(), port.max_y(), 0.01) << "scrolled to the end";
  auto kept = *render(h.rt, 2, Color::black());
  h.rt.take_damage();

  const Rect line = h.frame("line 39");
  const double answer_height = h.frame("answer").height;
  const long placed = grow();
  EXPECT_GT(placed, 4) << "the answer and what follows it are placed";
  EXPECT_LT(placed, 40) << "the forty lines above keep their layout";
  const double grew = h.frame("answer").height - answer_height;
  EXPECT_GT(grew, 5);
  EXPECT_NEAR(h.frame("line 39").y, line.y - grew, 0.01) << "the lines show moved up by what the answer grew";
  EXPECT_NEAR(h.frame("end").max_y(), port.max_y(), 0.01);
  bool found = false;
  for (const auto& n : h.rt.accessibility_tree())
    if (n.label == "Linha 39") {
      found = true;
      // The text sits centred in its line's frame.
      EXPECT_NEAR(n.frame.mid_y(), h.frame("line 39").mid_y(), 0.01)
          << "screen readers see it where it shows";
    }
  EXPECT_TRUE(found);
  const auto drawn = render_changes(h.rt, kept, Color::black());
  ASSERT_TRUE(drawn);
  EXPECT_EQ(kept.argb(), render(h.rt, 2, Color::black())->argb());

  // Scrolling back by hand moves the lines without placing them, and hits them where they show.
  h.rt.scroll(port.center(), 0, -45);
  h.settle();
  EXPECT_LT(h.rt.placed_count(), 10);
  EXPECT_NEAR(h.frame("line 39").y, line.y - grew + 45, 0.01);
  EXPECT_TRUE(h.rt.hit(h.center("line 39")));
  render_changes(h.rt, kept, Color::black());
  EXPECT_EQ(kept.argb(), render(h.rt, 2, Color::black())->argb());

  // Asked to show what it already shows, the view neither moves nor damages anything.
  h.rt.scroll(port.center(), 0, 1000);
  h.settle();
  h.rt.take_damage();
  const Rect end = h.frame("end");
  ASSERT_NE(shown_by, nullptr);
  shown_by->scroll_to("end", UnitPoint::bottom());
  h.settle();
  const auto none = h.rt.take_damage();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty()) << *none;
  EXPECT_EQ(h.frame("end"), end);
}

// A part built again at the size it had keeps the sizes measured around it: only the part is measured
// again, however deep it sits. A part that takes another size has everything around it measured again.
TEST(Runtime, APartBuiltAgainAtItsSizeKeepsTheSizesAroundIt) {
  Model model;
  double width = 40;
  Host h(
      [&] {
        View v = hstack(VAlign::center, 4,
                        {text("Ao lado"), component([&](Scope& s) {
                           s.observe(model);
                           return color(Color::white(model.count % 2 ? 1 : 0.5)).frame(width, 10).id("part");
                         }),
                         spacer()});
        for (int i = 0; i < 30; ++i) v = v.padding(1);
        return v;
      },
      {300, 200});
  auto measured = [&](const std::function<void()>& change) {
    const long before = fits_computed();
    change();
    h.settle();
    return fits_computed() - before;
  };
  EXPECT_LT(measured([&] { model.bump(); }), 30) << "the part alone, not the thirty paddings around it";
  EXPECT_GT(measured([&] {
              width = 60;
              model.bump();
            }),
            30);
  EXPECT_EQ(h.frame("part").width, 60);
  const Rect beside = h.frame("part");
  model.bump();
  h.settle();
  EXPECT_EQ(h.frame("part"), beside);
}

// A frame tells the host what changed: a tick in one small view damages only around it, and drawing
// only the damage over the last frame gives the pixels of a whole frame, for views that move, fade,
// carry a shadow or leave with a transition.
TEST(Runtime, DrawingOnlyTheDamageGivesTheWholeFrame) {
  double wall = 0;
  Host ticking(
      [&] {
        return vstack(HAlign::leading, 4,
                      {text("Uma linha parada").id("still"),
                       timeline_view(
                           1.0 / 60, false,
                           [](const TimelineContext& c) {
                             return color(Color::white(0.2 + 0.1 * std::fmod(c.date, 5.0))).frame(12, 12);
                           })
                           .id("orb"),
                       color(Color::white(0.4)).frame(200, 200)})
            .frame_flex(std::nullopt, kInfinity, std::nullopt, kInfinity, Alignment::top_leading());
      },
      {300, 300});
  ticking.rt.set_wall_clock([&] { return wall; });
  auto picture = *render(ticking.rt, 2);
  ticking.rt.take_damage();
  wall = 1;
  ticking.advance(17ms);
  const auto damage = ticking.rt.take_damage();
  ASSERT_TRUE(damage);
  const Rect orb = ticking.frame("orb");
  EXPECT_LE(damage->x, orb.x);
  EXPECT_GE(damage->max_x(), orb.max_x());
  EXPECT_LE(damage->width * damage->height, 30 * 30) << *damage;

  bool after = false;
  struct Case {
    const char* name;
    std::function<View()> view;
  };
  const std::vector<Case> cases = {
      {"moves",
       [&] {
         return color(Color::rgb(1, 0.5, 0))
             .frame(30, 30)
             .offset(after ? 80 : 10, 20)
             .frame(200, 120, Alignment::top_leading());
       }},
      {"fades",
       [&] {
         return zstack(Alignment::center(), {color(Color::rgb(0, 0, 1)).frame(60, 60),
                                             text("Desbotando").opacity(after ? 0.1 : 1)})
             .frame(200, 120);
       }},
      {"casts a shadow",
       [&] {
         return hstack(VAlign::center, 10,
                       {color(Color::white()).frame(40, 40).shadow(Color::black(0.8), 8, 0, 4),
                        fill(Shape::rounded_rect(6), Color::rgb(0.2, 0.8, 0.3))
                            .frame(after ? 70 : 40, 40)
                            .shadow(Color::rgb(1, 0, 0, 0.9), 12, after ? 6 : -6, 6)})
             .frame(200, 120);
       }},
      {"leaves with a transition",
       [&] {
         std::vector<View> kids{color(Color::white(0.5)).frame(30, 30)};
         if (!after)
           kids.push_back(color(Color::rgb(1, 1, 0))
                              .frame(30, 30)
                              .transition(Transition::scale(0.2).combined(Transition::opacity())));
         return hstack(VAlign::center, 6, kids).frame(200, 120);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    after = false;
    Model model;
    Host h([&] { return part_on_backdrop(model, {150, 90}, c.view); }, {200, 120});
    auto kept = *render(h.rt, 2, Color::black());
    h.rt.take_damage();
    with_animation(Animation::linear(1), [&] {
      after = true;
      model.changed();
    });
    bool partial = false;
    for (int step = 0; step < 6; ++step) {
      h.sched.run_ready();
      const auto drawn = render_changes(h.rt, kept, Color::black());
      partial = partial || (drawn && drawn->width * drawn->height < 200 * 120);
      EXPECT_EQ(kept.argb(), render(h.rt, 2, Color::black())->argb()) << "step " << step;
      h.sched.advance(250ms);
    }
    EXPECT_TRUE(partial) << "only what changed was drawn again";
  }
}

// Two small things that move far apart (two orbs in opposite corners) are damaged as two boxes, not as the
// box holding both; drawing each box again gives the whole frame.
TEST(Runtime, ThingsMovingFarApartAreDamagedAsSeparateBoxes) {
  double wall = 0;
  const auto orb = [](const TimelineContext& c) {
    return color(Color::white(0.2 + 0.1 * std::fmod(c.date, 5.0))).frame(12, 12);
  };
  Host h(
      [&] {
        return zstack(Alignment::center(), {color(Color::rgb(0.1, 0.2, 0.3)).frame(280, 280),
                                            timeline_view(1.0 / 60, false, orb).id("a").offset(-120, -120),
                                            timeline_view(1.0 / 60, false, orb).id("b").offset(120, 120)});
      },
      {300, 300});
  h.rt.set_wall_clock([&] { return wall; });
  auto kept = *render(h.rt, 2, Color::black());
  h.rt.take_damage();
  for (int frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE(frame);
    wall = frame;
    h.advance(17ms);
    const auto boxes = h.rt.take_damage_areas();
    ASSERT_TRUE(boxes);
    ASSERT_EQ(boxes->size(), 2u);
    double area = 0;
    for (const Rect& b : *boxes) area += b.width * b.height;
    EXPECT_LT(area, 2 * 30 * 30);
    for (const auto& [id, shift] : {std::pair{"a", -120.0}, std::pair{"b", 120.0}}) {
      const Rect r = h.frame(id).offset(shift, shift);  // where its offset draws it
      EXPECT_TRUE(std::any_of(boxes->begin(), boxes->end(), [&](const Rect& b) {
        return b.x <= r.x && b.y <= r.y && b.max_x() >= r.max_x() && b.max_y() >= r.max_y();
      })) << id;
    }
    for (const Rect& b : *boxes) repaint(h.rt, kept, b, Color::black());
    EXPECT_EQ(kept.argb(), render(h.rt, 2, Color::black())->argb());
  }
  // The union is still what take_damage gives.
  wall = 9;
  h.advance(17ms);
  const auto all = h.rt.take_damage();
  ASSERT_TRUE(all);
  EXPECT_GE(all->width, 240);
}

// A panel with a shadow is drawn as one layer. An area drawn again wholly inside its opaque fill needs no
// layer (no shadow shows there); one that runs across its top edge needs a layer only for the band that
// the fill leaves uncovered; one across its side edge still draws one layer. All give the pixels of a
// whole frame.
TEST(Runtime, ARepaintInsideAnOpaquePanelDrawsWithoutItsShadowLayer) {
  enum class Layer { none, band, whole };
  struct Case {
    const char* name;
    std::vector<Point> squares;  // where the changing squares sit
    Layer layer;
    std::optional<Rect> area = std::nullopt;  // drawn again instead of what changed
  };
  const std::vector<Case> cases{
      {"inside the panel", {{70, 50}}, Layer::none},
      {"across its top edge and down into it", {{60, 14}, {60, 90}}, Layer::band},
      {"across its side edge", {{16, 50}}, Layer::whole},
      {"along its straight side edge, inside", {}, Layer::none, Rect{20, 55, 40, 30}},
      {"along its straight side edge, from outside", {}, Layer::whole, Rect{19.5, 55, 40, 30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Model model;
    Host h(
        [&] {
          std::vector<View> layers{fill(Shape::rounded_rect(18), Color::black())
                                       .shadow(Color::rgb(1, 0, 0, 0.8), 3, 0, 2)
                                       .frame(160, 100)
                                       .offset(20, 20)};
          for (Point at : c.squares)
            layers.push_back(component([&, at](Scope& s) {
              s.observe(model);
              return color(model.count % 2 ? Color::rgb(0, 1, 0) : Color::rgb(0, 0, 1))
                  .frame(60, 12)
                  .offset(at.x, at.y);
            }));
          return zstack(Alignment::top_leading(), layers).frame(220, 160, Alignment::top_leading());
        },
        {220, 160});
    auto kept = *render(h.rt, 2, Color::white());
    h.rt.take_damage();
    model.bump();
    h.settle();
    const long layers = detail::layer_count(), pixels = detail::layer_pixels();
    const auto drawn =
        c.area ? repaint(h.rt, kept, c.area, Color::white()) : render_changes(h.rt, kept, Color::white());
    ASSERT_TRUE(drawn);
    EXPECT_LT(drawn->width * drawn->height, 120 * 120) << *drawn;
    EXPECT_EQ(detail::layer_count() > layers, c.layer != Layer::none);
    // At scale 2: a layer for the band holds less than the area drawn again.
    const double drawn_pixels = drawn->width * drawn->height * 4;
    const double layer_pixels = double(detail::layer_pixels() - pixels);
    if (c.layer == Layer::band) {
      EXPECT_LT(layer_pixels, drawn_pixels);
    } else if (c.layer == Layer::whole) {
      EXPECT_GT(layer_pixels, drawn_pixels);
    }
    EXPECT_EQ(kept.argb(), render(h.rt, 2, Color::white())->argb());
  }
}

TEST(Runtime, ChangesRebuildOnlyThePartsThatReadThem) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::set<std::string> rebuilt;
  };
  Model model;
  BuildCounts built;
  State<int> outer_count, inner_count, passed_down;
  Host h([&] {
    ++built.n["root"];
    return vstack({component([&](Scope& s) {
                     ++built.n["outer"];
                     outer_count = s.state(0);
                     passed_down = s.state(0);
                     auto shown = outer_count.get();
                     auto handle = passed_down;
                     return vstack({text(std::to_string(shown)), component([&, handle](Scope& s2) {
                                      ++built.n["inner"];
                                      inner_count = s2.state(0);
                                      // Reads its parent's state: only it depends on that state.
                                      return text(std::to_string(inner_count.get() + handle.get()));
                                    })});
                   }),
                   component([&](Scope& s) {
                     ++built.n["watcher"];
                     s.observe(model);
                     return text(std::to_string(model.count));
                   })});
  });
  const std::vector<Case> cases{
      {"own state of the inner component", [&] { inner_count.set(1); }, {"inner"}},
      {"state owned above, read only below", [&] { passed_down.set(5); }, {"inner"}},
      {"state read by the outer component", [&] { outer_count.set(2); }, {"outer", "inner"}},
      // Both marked in one update: building the outer one frees the inner one, which must not be built.
      {"states of both components at once",
       [&] {
         inner_count.set(inner_count.get() + 1);
         outer_count.set(outer_count.get() + 1);
       },
       {"outer", "inner"}},
      {"an observed model", [&] { model.bump(); }, {"watcher"}},
      {"state the same as before", [&] { inner_count.set(inner_count.get()); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BuildCounts before = built;
    c.change();
    h.settle();
    for (const char* part : {"root", "outer", "inner", "watcher"})
      EXPECT_EQ(built[part] - before[part], c.rebuilt.count(part) ? 1 : 0) << part;
  }
}

TEST(Runtime, StateReadByTheRootBuilderRebuildsTheWholeTree) {
  State<int> n;
  int roots = 0;
  Host h([&] {
    ++roots;
    // The root builder reads, through a handle kept from the last build, state that a component owns.
    return vstack({component([&](Scope& s) {
                     n = s.state(0);
                     return text("x");
                   }),
                   text(std::to_string(n.get()))});
  });
  h.rt.invalidate();
  h.settle();
  const int before = roots;
  n.set(3);
  h.settle();
  EXPECT_EQ(roots, before + 1);
  ASSERT_EQ(h.rt.accessibility_tree().size(), 2u);
  EXPECT_EQ(h.rt.accessibility_tree()[1].label, "3");
}

TEST(Runtime, APartRebuiltWithoutAChildDropsItsStateObservationAndAppearance) {
  Model model;
  State<bool> shown;
  int child_builds = 0, disappeared = 0;
  State<int> child_state;
  Host h([&] {
    return component([&](Scope& s) {
      shown = s.state(true);
      if (!shown.get()) return text("sem filho");
      return component([&](Scope& s2) {
               ++child_builds;
               s2.observe(model);
               child_state = s2.state(0);
               return text("filho");
             })
          .on_disappear([&] { ++disappeared; });
    });
  });
  child_state.set(4);
  h.settle();
  shown.set(false);
  h.settle();
  EXPECT_EQ(disappeared, 1);
  const int builds = child_builds;
  model.bump();
  h.settle();
  EXPECT_EQ(child_builds, builds) << "a gone view no longer rebuilds on its model";
  shown.set(true);
  h.settle();
  EXPECT_EQ(child_state.get(), 0) << "a view that comes back starts with fresh state";
}

TEST(Runtime, PressingAButtonRebuildsOnlyItsBody) {
  int bodies = 0, around = 0;
  Host h([&] {
    return component([&](Scope&) {
      ++around;
      ButtonStyle counting{[&](const ButtonConfiguration& c) {
        ++bodies;
        return c.label.opacity(c.pressed ? 0.5 : 1);
      }};
      return button(
                 text("Enviar"), [] {}, counting)
          .id("b");
    });
  });
  const int a = around, b = bodies;
  h.rt.pointer_down(h.center("b"));
  h.settle();
  h.rt.pointer_up(h.center("b"));
  h.settle();
  EXPECT_EQ(around, a);
  EXPECT_EQ(bodies, b + 2);
}

// The accessibility tree moves on only when what it holds may have changed: a timeline that only draws,
// or an animation, keeps it; a label built anew, a view laid out in another frame, a timeline whose
// content is text, or a view that leaves move it. Whenever the tree differs, the version moved.
TEST(Runtime, TheAccessibilityVersionMovesOnlyWithWhatTheTreeHolds) {
  struct Case {
    const char* name;
    std::function<void()> step;
    bool moves;
  };
  Model fade, width;
  State<std::string> label;
  State<bool> ticking_text, badge;
  ScrollProxy* proxy = nullptr;
  Host h(
      [&] {
        return vstack(
            HAlign::leading, 0,
            {drawing_timeline(), component([&](Scope& s) {
               s.observe(fade);
               return color(Color::white()).frame(30, 10).opacity(fade.count % 2 ? 0.2 : 1);
             }),
             component([&](Scope& s) {
               s.observe(width);
               return color(Color::white()).frame(100 + 50.0 * width.count, 10 + 10.0 * width.count);
             }),
             component([&](Scope& s) {
               label = s.state<std::string>("Olá");
               return text(label.get());
             }),
             component([&](Scope& s) {
               ticking_text = s.state(false);
               if (!ticking_text.get()) return color(Color::clear()).frame(10, 10);
               return timeline_view(1.0 / 60, false, [](const TimelineContext& c) {
                 return text(std::to_string(static_cast<long long>(c.date * 60) % 7)).frame(40, 14);
               });
             }),
             component([&](Scope& s) {
               badge = s.state(true);
               if (!badge.get()) return color(Color::clear()).frame(10, 10);
               return text("Novo").transition(Transition::opacity());
             }),
             scroll_reader([&](ScrollProxy& p) {
               proxy = &p;
               std::vector<View> rows;
               for (int i = 0; i < 10; ++i)
                 rows.push_back(
                     text("Fila " + std::to_string(i)).frame(100, 20).id("row " + std::to_string(i)));
               return scroll_view(Axis::vertical, vstack(HAlign::leading, 0, rows)).frame(100, 60).id("rows");
             })});
      },
      {300, 300});
  const std::vector<Case> cases{
      {"ticks of a timeline that only draws",
       [&] {
         for (int i = 0; i < 5; ++i) h.advance(16667us);
       },
       false},
      {"an opacity animation, start to end",
       [&] {
         with_animation(Animation::linear(0.2), [&] { fade.bump(); });
         h.settle();
         for (int i = 0; i < 15; ++i) h.advance(16667us);
       },
       false},
      {"a label built with another text",
       [&] {
         label.set("Olá de novo");
         h.settle();
       },
       true},
      {"a view above the label in a new frame, the label moved",
       [&] {
         width.bump();
         h.settle();
       },
       true},
      {"a timeline whose content is text starts",
       [&] {
         ticking_text.set(true);
         h.settle();
       },
       true},
      {"that timeline ticks",
       [&] {
         h.advance(16667us);
         h.advance(16667us);
       },
       true},
      {"it stops; drawing ticks again",
       [&] {
         ticking_text.set(false);
         h.settle();
       },
       true},
      {"drawing ticks keep it",
       [&] {
         for (int i = 0; i < 5; ++i) h.advance(16667us);
       },
       false},
      {"a text leaves with a transition",
       [&] {
         with_animation(Animation::linear(0.1), [&] { badge.set(false); });
         h.settle();
       },
       true},
      {"and is gone when its transition ends",
       [&] {
         for (int i = 0; i < 10; ++i) h.advance(16667us);
       },
       true},
      {"the wheel scrolls the named rows",
       [&] {
         h.rt.scroll(h.center("rows"), 0, 30);
         h.settle();
       },
       true},
      {"the wheel scrolls them to the end",
       [&] {
         h.rt.scroll(h.center("rows"), 0, 500);
         h.settle();
       },
       true},
      {"the wheel past the end moves nothing",
       [&] {
         h.rt.scroll(h.center("rows"), 0, 50);
         h.settle();
       },
       false},
      {"a scroll to a row",
       [&] {
         proxy->scroll_to("row 2");
         h.settle();
       },
       true},
      {"a scroll to where the row already shows",
       [&] {
         proxy->scroll_to("row 2");
         h.settle();
       },
       false},
      {"a new size lays every view out in new frames",
       [&] {
         h.rt.set_size({320, 300});
         h.settle();
       },
       true},
  };
  auto flat = [](const std::vector<AccessibleNode>& tree) {
    std::vector<std::tuple<std::string, std::string, Rect>> out;
    for (const auto& n : tree) out.emplace_back(n.role, n.label, n.frame);
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto version = h.rt.accessibility_version();
    const auto tree = flat(h.rt.accessibility_tree());
    c.step();
    const bool moved = h.rt.accessibility_version() != version;
    EXPECT_EQ(moved, c.moves);
    if (!moved) {
      EXPECT_EQ(flat(h.rt.accessibility_tree()), tree) << "the tree changed under the same version";
    }
  }
}

// A host that draws on a frame clock serves ticks in its frames: a tick due within half a frame is built
// in the frame, and the runtime's own timer, for ticks due by the next frames, stands in several frames
// late, when no frame came; a host that stops serving them (its window hides) gets them on time again.
TEST(Runtime, AHostsFramesServeTicksAndTheTimerStandsInWhenTheyStop) {
  int built = 0;
  Host h([&] {
    return timeline_view(1.0 / 60, false, [&](const TimelineContext&) {
      ++built;
      return color(Color::white()).frame(10, 10);
    });
  });
  const auto frame = std::chrono::microseconds(16667);
  h.rt.set_frame_ticks(frame);
  h.settle();
  const int before = built;
  // When the next tick is due, from now, in microseconds.
  auto due_in = [&] {
    return std::chrono::duration_cast<std::chrono::microseconds>(*h.rt.next_tick() - h.sched.now()).count();
  };
  ASSERT_TRUE(h.rt.next_tick());
  EXPECT_NEAR(due_in(), 16667, 1);

  h.sched.advance(5ms);
  EXPECT_FALSE(h.rt.serve_ticks(frame / 2)) << "due in 11.7 ms, after this frame";
  h.sched.advance(5ms);
  EXPECT_TRUE(h.rt.serve_ticks(frame / 2)) << "due in 6.7 ms, by this frame";
  h.rt.update();
  EXPECT_EQ(built, before + 1);
  EXPECT_NEAR(due_in(), 16667, 1) << "the next tick counts from this build";

  // Frames keep serving the ticks: the timer is not set again on each of them, and never fires.
  const std::size_t timers = h.sched.pending_timers();
  for (int i = 0; i < 20; ++i) {
    h.sched.advance(frame);
    EXPECT_TRUE(h.rt.serve_ticks(frame / 2));
    h.rt.update();
    EXPECT_EQ(h.sched.pending_timers(), timers);
  }
  EXPECT_EQ(built, before + 21);

  // No frame comes: the timer builds the timeline, two to eight frames after the tick was due.
  h.advance(frame + frame / 2);
  EXPECT_EQ(built, before + 21);
  h.advance(8 * frame);
  EXPECT_EQ(built, before + 22);
  // The host no longer serves ticks: the next comes when it is due.
  h.rt.set_frame_ticks({});
  h.advance(frame + 1ms);
  EXPECT_EQ(built, before + 23);
}

// A slow timeline that did not tick while its content faded out is paused from the frame the fade ends:
// its next tick does not build it inside the hidden content.
TEST(Runtime, ASlowTimelinePausesWhenItsContentHides) {
  Model shown;
  int built = 0;
  Host h([&] {
    return component([&](Scope& s) {
      s.observe(shown);
      return timeline_view(1, false,
                           [&](const TimelineContext&) {
                             ++built;
                             return color(Color::white()).frame(10, 10);
                           })
          .opacity(shown.count % 2 ? 0 : 1);
    });
  });
  h.advance(900ms);
  with_animation(Animation::linear(0.2), [&] { shown.bump(); });
  h.settle();
  const int before = built;
  for (int i = 0; i < 150; ++i) h.advance(16ms);
  EXPECT_EQ(built, before) << "hidden after 0.2 s, its tick at 1 s waits";
}

namespace {

// A chat as the notch shows it while an answer streams: a still history and the live turn (an orb that
// animates beside the answer) in a scroll view that follows the end, a text field below, and a panel with
// a shadow behind it all.
struct StreamingChat : Model {
  std::string answer =
      "Uma resposta que chega aos poucos, palavra por palavra, e que já ocupa várias linhas da conversa "
      "antes "
      "de crescer mais um pouco a cada quadro, como as respostas longas costumam fazer";
  double wall = 0;
  State<std::string> draft;
  View live() {
    return component([this](Scope& s) {
      s.observe(*this);
      const View orb = timeline_view(1.0 / 60, false, [](const TimelineContext& c) {
        return fill(Shape::circle(), Color::white(0.3 + 0.1 * std::fmod(c.date, 5.0))).frame(14, 14);
      });
      return hstack(VAlign::top, 8,
                    {orb, text(answer).font(Font::system(12)).text_selection().id("answer"), spacer(30)})
          .padding(EdgeInsets{0, 0, 10, 0});
    });
  }
  View end(ScrollProxy* proxy) {
    return component([this, proxy](Scope& s) {
      s.observe(*this);
      return color(Color::clear())
          .frame(std::nullopt, 1)
          .id("end")
          .on_change(answer, [proxy](const std::string&, const std::string&) {
            proxy->scroll_to("end", UnitPoint::bottom());
          });
    });
  }
  View root() {
    View conversation = scroll_reader([this](ScrollProxy& proxy) {
      std::vector<View> rows;
      for (int i = 0; i < 12; ++i)
        rows.push_back(text("Linha antiga " + std::to_string(i) + ", que não muda mais.")
                           .font(Font::system(12))
                           .padding(EdgeInsets{0, 0, 10, 0}));
      rows.push_back(live());
      rows.push_back(end(&proxy));
      ScrollProxy* p = &proxy;
      return scroll_view(Axis::vertical, vstack(HAlign::leading, 0, std::move(rows)), true).on_appear([p] {
        p->scroll_to("end", UnitPoint::bottom());
      });
    });
    View field =
        component([this](Scope& s) {
          draft = s.state<std::string>("");
          return text_field(draft,
                            {.placeholder = "Pergunte qualquer coisa…", .min_lines = 1, .max_lines = 3})
              .font(Font::system(13))
              .id("field");
        })
            .padding(EdgeInsets{5, 10, 5, 10})
            .background(fill(Shape::rounded_rect(14), Color::white(0.09)));
    return vstack(HAlign::center, 10, {conversation, field})
        .padding(12)
        .background(fill(Shape::rounded_rect(18), Color::black()).shadow(Color::black(0.6), 6, 0, 3))
        .frame(300, 220)
        .padding(10);
  }
  Host h{[this] { return root(); }, {320, 240}};
  StreamingChat() {
    h.rt.set_wall_clock([this] { return wall; });
    h.settle();
  }
};

}  // namespace

// While an answer streams, a frame damages what changed in it: the orb that animates and the answer's last
// lines, not the still history, the panel around it or the text field that did not change, hosted or drawn.
// An answer that takes a new line scrolls, which damages the scroll view. The kept picture drawn again in
// the boxes is the whole frame.
TEST(Runtime, AStreamingAnswerDamagesItsLastLinesAndTheOrbNotThePanel) {
  for (const bool hosted : {true, false}) {
    SCOPED_TRACE(hosted ? "field hosted" : "field drawn");
    StreamingChat chat;
    Host& h = chat.h;
    h.rt.set_hosted_text_fields(hosted);
    h.settle();
    auto kept = *render(h.rt, 2, Color::white());
    h.rt.take_damage_areas();
    const Rect field = h.frame("field");
    int within = 0, wrapped = 0;
    for (int frame = 1; frame <= 24; ++frame) {
      SCOPED_TRACE(frame);
      chat.wall = frame;
      // A word every other frame, as 50 words a second come into 60 frames.
      const double lines = h.frame("answer").height;
      if (frame % 2 == 0) {
        chat.answer += frame % 4 ? " mais" : " e";
        chat.changed();
      }
      h.advance(17ms);
      const auto boxes = h.rt.take_damage_areas();
      ASSERT_TRUE(boxes);
      double area = 0;
      for (const Rect& b : *boxes) {
        area += b.width * b.height;
        EXPECT_TRUE(intersect(b, field).empty()) << b << ": the field did not change";
      }
      if (h.frame("answer").height == lines) {
        ++within;
        EXPECT_LT(area, 300 * 50) << "the orb and the answer's last lines, not the panel";
      } else {
        ++wrapped;
      }
      for (const Rect& b : *boxes) repaint(h.rt, kept, b, Color::white());
      EXPECT_EQ(kept.argb(), render(h.rt, 2, Color::white())->argb());
    }
    EXPECT_GT(within, 12);
    EXPECT_GT(wrapped, 0);

    // Typing changes what the field shows (its text, or the placeholder going): that is damaged.
    h.click(h.center("field"));
    h.rt.take_damage_areas();
    repaint(h.rt, kept, std::nullopt, Color::white());
    for (const char* typed : {"O", "i"}) {
      SCOPED_TRACE(typed);
      h.rt.type_text(typed);
      h.settle();
      const auto boxes = h.rt.take_damage_areas();
      ASSERT_TRUE(boxes);
      if (!hosted || std::string_view(typed) == "O") {
        EXPECT_TRUE(std::any_of(boxes->begin(), boxes->end(),
                                [&](const Rect& b) { return !intersect(b, field).empty(); }));
      }
      for (const Rect& b : *boxes) repaint(h.rt, kept, b, Color::white());
      EXPECT_EQ(kept.argb(), render(h.rt, 2, Color::white())->argb());
    }
  }
}

// A scroll view's bar shows how much of its content shows: content that grows below, out of sight, moves it,
// which is drawn again.
TEST(Runtime, ContentGrowingOutOfSightMovesTheScrollBar) {
  Model model;
  Host h(
      [&] {
        return scroll_view(Axis::vertical, component([&](Scope& s) {
                             s.observe(model);
                             std::vector<View> rows;
                             for (int i = 0; i < 4 + model.count; ++i)
                               rows.push_back(text("Linha " + std::to_string(i)));
                             return vstack(HAlign::leading, 0, rows);
                           }),
                           true)
            .frame(120, 50);
      },
      {140, 70});
  auto kept = *render(h.rt, 2, Color::black());
  h.rt.take_damage_areas();
  for (int step = 0; step < 3; ++step) {
    model.bump();
    h.settle();
    ASSERT_TRUE(render_changes(h.rt, kept, Color::black()));
    EXPECT_EQ(kept.argb(), render(h.rt, 2, Color::black())->argb()) << step;
  }
}

// A part built again damages what changed in it, whatever it was (what a node holds and does not animate,
// a view that goes or comes, a text that grew or changed), and nothing of what it built again the same;
// the kept picture drawn again in the boxes is the whole frame.
TEST(Runtime, APartBuiltAgainDamagesOnlyWhatChangedInIt) {
  bool after = false;
  const auto gradient = [](double x) {
    return LinearGradient{{{Color::rgb(1, 0, 0), 0}, {Color::rgb(0, 0, 1), 1}}, {x, 0}, {1, 1}};
  };
  struct Case {
    const char* name;
    std::function<View()> changing;
    bool damages = true;
  };
  const std::vector<Case> cases = {
      {"nothing changes", [] { return text("Sempre igual").padding(4); }, false},
      {"a gradient", [&] { return fill(Shape::capsule(), gradient(after ? 0.5 : 0)).frame(60, 20); }},
      {"a symbol", [&] { return symbol(after ? "arrow.up" : "waveform").font(Font::system(14)); }},
      {"a text's font", [&] { return text("Mesmo texto").font(Font::system(after ? 13 : 12)); }},
      {"a blur", [&] { return color(Color::rgb(0, 1, 0)).frame(30, 20).blur(after ? 3 : 1); }},
      {"a corner style",
       [&] {
         return fill(Shape::rounded_rect(10, after ? CornerStyle::circular : CornerStyle::continuous),
                     Color::rgb(1, 1, 0))
             .frame(60, 40);
       }},
      {"a view that goes",
       [&] {
         std::vector<View> kids{text("Fica")};
         if (!after) kids.push_back(text("Vai embora"));
         return vstack(HAlign::leading, 2, kids);
       }},
      {"a view that comes",
       [&] {
         std::vector<View> kids{text("Fica")};
         if (after) kids.push_back(text("Chegou agora"));
         return vstack(HAlign::leading, 2, kids);
       }},
      {"a text that changes inside", [&] { return text(after ? "Um texto outro" : "Um texto velho"); }},
      {"views that swap places over each other",
       [&] {
         std::vector<View> kids{color(Color::rgb(1, 0, 0)).frame(40, 20).id("red"),
                                color(Color::rgb(0, 0, 1)).frame(20, 40).id("blue")};
         if (after) std::swap(kids[0], kids[1]);
         return zstack(Alignment::center(), kids);
       }},
      {"a scroll view's content that grows under its bar",
       [&] {
         std::vector<View> rows;
         for (int i = 0; i < (after ? 8 : 4); ++i) rows.push_back(text("Linha " + std::to_string(i)));
         return scroll_view(Axis::vertical, vstack(HAlign::leading, 0, rows), true).frame(100, 40);
       }},
      {"a text that grows at its end",
       [&] {
         return text(after ? "Uma frase que cresce no fim, e mais" : "Uma frase que cresce no fim")
             .frame(120, std::nullopt);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    after = false;
    Model model;
    // Far enough apart that what the changing view's glyphs and blur reach misses the text above, which is
    // the wider: the stack keeps its frame.
    Host h(
        [&] {
          return part_on_backdrop(model, {180, 110}, [&] {
            return vstack(HAlign::center, 24,
                          {text("Parado acima, bem largo").id("still"), c.changing().id("changing")});
          });
        },
        {200, 120});
    auto kept = *render(h.rt, 2, Color::black());
    h.rt.take_damage_areas();
    const Rect still = h.frame("still");
    after = true;
    model.bump();
    h.settle();
    const auto boxes = h.rt.take_damage_areas();
    ASSERT_TRUE(boxes);
    EXPECT_EQ(!boxes->empty(), c.damages);
    for (const Rect& b : *boxes) {
      // Moved down when the changing view grew, the still text is drawn again; otherwise it is not.
      if (h.frame("still") == still) {
        EXPECT_TRUE(intersect(b, still.inset(2)).empty()) << b;
      }
      repaint(h.rt, kept, b, Color::black());
    }
    EXPECT_EQ(kept.argb(), render(h.rt, 2, Color::black())->argb());
  }
}
