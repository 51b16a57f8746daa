// One animation frame of an open panel whose chat holds a megabyte of text, scrolled to its end, while an
// orb animates beside it: the orb's timeline ticks at 60 frames per second, the text does not change. Each
// iteration advances the clock by one frame, updates the tree and draws all of it, as the window does when
// it draws a whole frame. What a frame costs should follow what shows, not how long the text is.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

#include "panel_tree.h"
#include "qv/manual_scheduler.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/runtime.h"
#include "qv/ui/text.h"

using namespace qv::ui;

namespace {

// A megabyte of words: one paragraph, or lines of a list.
std::string long_text(bool list) {
  static const char* const kWords[] = {"uma ", "frase ", "da ", "resposta ", "comprida, ", "que ", "segue. "};
  std::string s;
  std::uint64_t x = 1;
  for (int n = 0; s.size() < (std::size_t(1) << 20); ++n) {
    if (list && n % 8 == 0) s += "\n- ";
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    s += kWords[(x >> 33) % 7];
  }
  return s;
}

void BM_FrameOfAMegabyteScrolledToItsEnd(benchmark::State& state) {
  const std::string answer = long_text(state.range(0) == 1);
  qv::ManualScheduler sched;
  ViewRuntime rt(sched, [&] {
    return bench::open_chat(scroll_reader([&answer](ScrollProxy& proxy) {
      return scroll_view(Axis::vertical, vstack(HAlign::leading, 10,
                                                {text(answer)
                                                     .font(Font::system(12))
                                                     .frame_flex(std::nullopt, kInfinity, std::nullopt,
                                                                 std::nullopt, Alignment::leading())
                                                     .id("answer"),
                                                 color(Color::clear()).frame(std::nullopt, 1).id("fim")}))
          .on_appear([&proxy] { proxy.scroll_to("fim", UnitPoint::bottom()); });
    }));
  });
  rt.set_size({660, 300});
  rt.update();
  rt.update();  // the scroll to the end asked for on appearing
  auto img = *OffscreenImage::create({660, 300}, 2);
  for (auto _ : state) {
    bench::next_frame(sched, rt, img);
    benchmark::DoNotOptimize(img);
  }
}
BENCHMARK(BM_FrameOfAMegabyteScrolledToItsEnd)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("list")
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A paragraph that lays out as one line however long its windows grow: 300,000 zero-width spaces, or one
// letter under 30,000 accents (one character, which Pango shapes at a cost that grows faster than its
// length). Laid out at a new width each time, so no shaping is found kept; the windows a long paragraph is
// cut from stop growing at a bound, which bounds this.
void BM_LayOutAParagraphThatStaysOneLine(benchmark::State& state) {
  const std::string unit = state.range(0) == 0 ? "\u200B" : "\u0301";
  std::string paragraph = state.range(0) == 0 ? "" : "e";
  for (int i = 0; i < (state.range(0) == 0 ? 300000 : 30000); ++i) paragraph += unit;
  paragraph += " fim";
  double width = 300;
  for (auto _ : state) {
    const TextLayout layout(paragraph, TextStyle{.font = Font::system(12)}, width);
    benchmark::DoNotOptimize(layout.line_count());
    width += 1.0 / 64;
  }
}
BENCHMARK(BM_LayOutAParagraphThatStaysOneLine)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("accents")
    ->Unit(benchmark::kMillisecond);

}  // namespace
