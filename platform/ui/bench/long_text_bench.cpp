// One animation frame of an open panel whose chat holds a megabyte of text, scrolled to its end, while an
// orb animates beside it: the orb's timeline ticks at 60 frames per second, the text does not change. Each
// iteration advances the clock by one frame, updates the tree and draws all of it, as the window does when
// it draws a whole frame. What a frame costs should follow what shows, not how long the text is.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

#include "qv/manual_scheduler.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/runtime.h"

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

View orb() {
  return timeline_view(1.0 / 60, false, [](const TimelineContext& t) {
    const double phase = std::fmod(t.date, 2.0) * M_PI;
    return canvas_view([phase](Canvas& c, Size s) {
      const double r = s.width / 2 * (0.8 + 0.2 * std::sin(phase));
      c.fill(Path::ellipse({s.width / 2 - r, s.height / 2 - r, 2 * r, 2 * r}), Color::rgb(0.24, 0.72, 0.47));
    });
  });
}

void BM_FrameOfAMegabyteScrolledToItsEnd(benchmark::State& state) {
  const std::string answer = long_text(state.range(0) == 1);
  qv::ManualScheduler sched;
  ViewRuntime rt(sched, [&] {
    return vstack(HAlign::leading, 8,
                  {hstack(VAlign::center, 8,
                          {orb().frame(20, 20), text("Conversa").font(Font::system(12, FontWeight::semibold)),
                           spacer()}),
                   scroll_reader([&answer](ScrollProxy& proxy) {
                     return scroll_view(Axis::vertical,
                                        vstack(HAlign::leading, 10,
                                               {text(answer)
                                                    .font(Font::system(12))
                                                    .frame_flex(std::nullopt, kInfinity, std::nullopt,
                                                                std::nullopt, Alignment::leading())
                                                    .id("answer"),
                                                color(Color::clear()).frame(std::nullopt, 1).id("fim")}))
                         .on_appear([&proxy] { proxy.scroll_to("fim", UnitPoint::bottom()); });
                   })})
        .padding(12)
        .frame(660, 300)
        .background(fill(Shape::rounded_rect(26), Color::black()));
  });
  rt.set_size({660, 300});
  rt.update();
  rt.update();  // the scroll to the end asked for on appearing
  auto img = *OffscreenImage::create({660, 300}, 2);
  for (auto _ : state) {
    sched.advance(std::chrono::microseconds(16667));
    rt.update();
    Canvas c = img.canvas();
    rt.draw(c);
    benchmark::DoNotOptimize(img);
  }
}
BENCHMARK(BM_FrameOfAMegabyteScrolledToItsEnd)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("list")
    ->Unit(benchmark::kMillisecond);

}  // namespace
