// One animation frame of the open panel on a chat of 200 lines while the orb animates: the orb's
// timeline ticks at 60 frames per second, the chat around it does not change. Each iteration advances
// the clock by one frame, updates the tree and draws it, as the window does on its frame clock.
//
// A chat line turns its text into styled runs when it is built (the panel's markdown does that), so
// `line_builds` counts how many times the chat was built again: an unchanged chat should not be.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "panel_tree.h"
#include "qv/manual_scheduler.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/runtime.h"

using namespace qv::ui;

namespace {

struct Chat : Observable {
  std::vector<std::string> lines;
};

long line_builds = 0;

// Styled runs for "**strong**" and "`code`" spans, in the manner of the panel's inline markdown.
AttributedString styled(const std::string& s) {
  ++line_builds;
  AttributedString out;
  out.runs.clear();
  std::size_t i = 0;
  bool strong = false, code = false;
  std::string run;
  auto flush = [&] {
    if (!run.empty()) out.runs.push_back({.text = run, .strong = strong, .code = code});
    run.clear();
  };
  while (i < s.size()) {
    if (s.compare(i, 2, "**") == 0) {
      flush();
      strong = !strong;
      i += 2;
    } else if (s[i] == '`') {
      flush();
      code = !code;
      ++i;
    } else {
      run += s[i++];
    }
  }
  flush();
  return out;
}

View chat_panel(Chat& chat) {
  return component([&chat](Scope& s) {
    s.observe(chat);
    std::vector<View> rows;
    rows.reserve(chat.lines.size());
    for (std::size_t i = 0; i < chat.lines.size(); ++i)
      rows.push_back(
          text(styled(chat.lines[i]))
              .foreground(Color::white(i % 2 ? 1.0 : 0.6))
              .frame_flex(std::nullopt, kInfinity, std::nullopt, std::nullopt, Alignment::leading())
              .id("line" + std::to_string(i)));
    return scroll_view(Axis::vertical, vstack(HAlign::leading, 6, std::move(rows)));
  });
}

void BM_OpenChatWhileOrbAnimates(benchmark::State& state) {
  qv::ManualScheduler sched;
  Chat chat;
  for (int i = 0; i < 200; ++i)
    chat.lines.push_back("Linha " + std::to_string(i) + " da conversa com **negrito** e `código` no meio, " +
                         "longa o bastante para quebrar em duas linhas no painel aberto");
  ViewRuntime rt(sched, [&] { return bench::open_chat(chat_panel(chat)); });
  rt.set_size({660, 300});
  rt.update();
  auto img = *OffscreenImage::create({660, 300}, 2);
  const long builds_before = line_builds;
  const int rebuilds_before = rt.build_count();
  long frames = 0;
  for (auto _ : state) {
    bench::next_frame(sched, rt, img);
    benchmark::DoNotOptimize(img);
    ++frames;
  }
  state.counters["line_builds_per_frame"] = double(line_builds - builds_before) / double(frames);
  state.counters["builds_per_frame"] = double(rt.build_count() - rebuilds_before) / double(frames);
}
BENCHMARK(BM_OpenChatWhileOrbAnimates)->Unit(benchmark::kMillisecond);

}  // namespace
