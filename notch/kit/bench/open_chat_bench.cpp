// The open panel on a chat of 200 lines while the orb animates: the navigation row's orb (a moving
// mascot at 60 frames per second) above a scroll view of 200 assistant lines, each turned into styled
// text by `markdown` when the chat is built. Each iteration is one frame: the clock moves by 1/60 s, the
// tree updates and draws at scale 2, as the window does on its frame clock. 16.7 ms of CPU per frame is a
// whole core; `markdown_per_frame` says how many lines were parsed again per frame (none, for a chat that
// did not change).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "markdown.h"
#include "panel_kit.h"
#include "qv/manual_scheduler.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/runtime.h"
#include "vesk_orb_view.h"

namespace {

using namespace qv;
using namespace qv::notch;

long parsed = 0;

ui::View chat(const std::vector<std::string>& lines) {
  return ui::component([&lines](ui::Scope&) {
    std::vector<ui::View> rows;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ++parsed;
      rows.push_back(
          ui::text(markdown(lines[i]))
              .foreground(i % 2 ? Ink::fg() : Ink::dim())
              .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, std::nullopt, ui::Alignment::leading())
              .id("line" + std::to_string(i)));
    }
    return ui::scroll_view(ui::Axis::vertical, ui::vstack(ui::HAlign::leading, 6, std::move(rows)));
  });
}

void BM_OpenPanelChatOf200LinesWhileTheOrbAnimates(benchmark::State& state) {
  ManualScheduler sched;
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i)
    lines.push_back(
        "Linha " + std::to_string(i) + ": setembro fechou em **R$ 184,2 mil**, _12%_ acima de " +
        "agosto; a consulta `SELECT semana, SUM(total)` está em [relatório](https://vesk.example/r).");
  ui::ViewRuntime rt(sched, [&] {
    return ui::vstack(
               ui::HAlign::leading, 8,
               {ui::hstack(
                    ui::VAlign::center, 8,
                    {VeskOrbView{MascotState::thinking, 20, true}.view(),
                     ui::text("Relatório de vendas").font(ui::Font::system(12, ui::FontWeight::semibold)),
                     ui::spacer()})
                    .frame(std::nullopt, 32),
                chat(lines)})
        .padding(ui::EdgeInsets::horizontal(14))
        .frame(660, 300)
        .background(ui::fill(NotchShape(26, 6), ui::Color::black()));
  });
  rt.set_size({720, 380});
  rt.update();
  auto img = *ui::OffscreenImage::create({720, 380}, 2);
  const long parsed_before = parsed;
  long frames = 0;
  for (auto _ : state) {
    sched.advance(std::chrono::microseconds(16667));
    rt.update();
    ui::Canvas c = img.canvas();
    rt.draw(c);
    benchmark::DoNotOptimize(img);
    ++frames;
  }
  state.counters["markdown_per_frame"] = double(parsed - parsed_before) / double(frames);
}
BENCHMARK(BM_OpenPanelChatOf200LinesWhileTheOrbAnimates)->Unit(benchmark::kMillisecond);

}  // namespace
