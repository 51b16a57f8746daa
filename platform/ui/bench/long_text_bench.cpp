// One animation frame of an open panel whose chat holds a megabyte of text, scrolled to its end, while an
// orb animates beside it: the orb's timeline ticks at 60 frames per second, the text does not change. Each
// iteration advances the clock by one frame, updates the tree and draws all of it, as the window does when
// it draws a whole frame. What a frame costs should follow what shows, not how long the text is.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../src/text_p.h"
#include "panel_tree.h"
#include "qv/free_memory.h"
#include "qv/manual_scheduler.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/runtime.h"

using namespace qv::ui;

namespace {

// `bytes` of words in an order of their own for each seed, one paragraph, or lines of a list.
std::string distinct_text(std::size_t bytes, std::uint64_t seed, bool list = false) {
  static const char* const kWords[] = {"uma ", "frase ", "da ", "resposta ", "comprida, ", "que ", "segue. "};
  std::string s;
  std::uint64_t x = seed;
  for (int n = 0; s.size() < bytes; ++n) {
    if (list && n % 8 == 0) s += "\n- ";
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    s += kWords[(x >> 33) % 7];
  }
  return s;
}

// A megabyte of words: one paragraph, or lines of a list.
std::string long_text(bool list) {
  return distinct_text(std::size_t(1) << 20, 1, list);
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

// Eight mebibytes of text that nothing else repeats, shaped as eight long texts (as eight long answers a
// panel shows) and then dropped: the process should keep the shaped text's bounded cache, not the text's
// glyphs nor the heap they took. Reported: the resident memory above what it was before, and what the
// cache holds by its own count. The figure is the process's: run it alone
// (--benchmark_filter=EightMebibytes), not after benchmarks that grew the heap.
void BM_ShapeEightMebibytesOfDistinctTextAndDropIt(benchmark::State& state) {
  const TextStyle style{.font = Font::system(12)};
  TextLayout(AttributedString(long_text(false).substr(0, 4096)), style, 320);  // the fonts, loaded once
  double above = 0;
  for (auto _ : state) {
    const std::size_t start = qv::resident_bytes();
    {
      std::vector<TextLayout> shown;
      for (std::uint64_t seed = 1; seed <= 8; ++seed)
        shown.emplace_back(
            AttributedString(distinct_text(std::size_t(1) << 20, seed + 1000 * state.iterations())), style,
            320);
      benchmark::DoNotOptimize(shown);
    }
    above = double(qv::resident_bytes()) - double(start);
  }
  state.counters["resident_above_start_MiB"] = above / (1 << 20);
  state.counters["kept_glyphs_MiB"] = double(detail::kept_glyph_bytes()) / (1 << 20);
}
BENCHMARK(BM_ShapeEightMebibytesOfDistinctTextAndDropIt)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
