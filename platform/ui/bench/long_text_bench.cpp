// One animation frame of an open panel whose chat holds a megabyte of text, scrolled to its end, while an
// orb animates beside it: the orb's timeline ticks at 60 frames per second, the text does not change. Each
// iteration advances the clock by one frame, updates the tree and draws all of it, as the window does when
// it draws a whole frame. What a frame costs should follow what shows, not how long the text is.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../src/text_p.h"
#include "panel_tree.h"
#include "qv/free_memory.h"
#include "qv/manual_scheduler.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/runtime.h"
#include "qv/ui/text.h"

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

// The open chat with `answer` in its scroll view, which scrolls to its end when it appears.
View chat_at_its_end(const View& answer) {
  return bench::open_chat(scroll_reader([answer](ScrollProxy& proxy) {
    return scroll_view(
               Axis::vertical,
               vstack(HAlign::leading, 10, {answer, color(Color::clear()).frame(std::nullopt, 1).id("fim")}))
        .on_appear([&proxy] { proxy.scroll_to("fim", UnitPoint::bottom()); });
  }));
}

void show(ViewRuntime& rt) {
  rt.set_size({660, 300});
  rt.update();
  rt.update();  // the scroll to the end asked for on appearing
}

void time_frames(benchmark::State& state, qv::ManualScheduler& sched, ViewRuntime& rt) {
  auto img = *OffscreenImage::create({660, 300}, 2);
  for (auto _ : state) {
    bench::next_frame(sched, rt, img);
    benchmark::DoNotOptimize(img);
  }
}

void BM_FrameOfAMegabyteScrolledToItsEnd(benchmark::State& state) {
  const std::string answer = long_text(state.range(0) == 1);
  qv::ManualScheduler sched;
  ViewRuntime rt(sched, [&] {
    return chat_at_its_end(
        text(answer)
            .font(Font::system(12))
            .frame_flex(std::nullopt, kInfinity, std::nullopt, std::nullopt, Alignment::leading())
            .id("answer"));
  });
  show(rt);
  time_frames(state, sched, rt);
}
BENCHMARK(BM_FrameOfAMegabyteScrolledToItsEnd)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("list")
    ->Unit(benchmark::kMillisecond);

// `answer` cut as the chat cuts a long answer: into pieces of about 2 KB at line breaks, or, with
// `anywhere`, of 16 KB between any two bytes (a text of ASCII without line breaks, such as a long word).
// Each piece, and the separator after it.
std::vector<std::pair<std::string, std::string>> in_pieces(const std::string& answer, bool anywhere = false) {
  std::vector<std::pair<std::string, std::string>> pieces;
  for (std::size_t at = 0; at < answer.size();) {
    if (anywhere) {
      pieces.emplace_back(answer.substr(at, 16384), "");
      at += 16384;
      continue;
    }
    std::size_t cut = answer.find('\n', std::min(answer.size(), at + 2048));
    if (cut == std::string::npos) cut = answer.size();
    pieces.emplace_back(answer.substr(at, cut - at), cut < answer.size() ? "\n" : "");
    at = cut + 1;
  }
  return pieces;
}

// The pieces in one selection group, full width, at the end of the open chat.
View pieces_at_the_end(const std::vector<std::pair<std::string, std::string>>& pieces) {
  std::vector<View> texts;
  std::vector<std::string> separators;
  for (const auto& [piece, separator] : pieces) {
    texts.push_back(text(piece)
                        .font(Font::system(12))
                        .frame_flex(std::nullopt, kInfinity, std::nullopt, std::nullopt, Alignment::leading())
                        .id("p-" + std::to_string(texts.size())));
    separators.push_back(separator);
  }
  return chat_at_its_end(
      vstack(HAlign::leading, 0, std::move(texts)).selection_group(std::move(separators)).text_selection());
}

// A point a few lines into the last of `count` pieces.
Point in_last_piece(const ViewRuntime& rt, std::size_t count) {
  const Rect last = rt.frame_of("p-" + std::to_string(count - 1)).value();
  return {last.x + 20, last.max_y() - 8};
}

// The same list cut into pieces of about 2 KB at line breaks, as the chat cuts a long answer, in one
// selection group; with `selected`, all of it is selected (a triple click), so every piece in sight draws
// its highlight. The frame should cost what the one text's does.
void BM_FrameOfAMegabyteInPiecesScrolledToItsEnd(benchmark::State& state) {
  const std::string answer = long_text(true);
  const auto pieces = in_pieces(answer);
  qv::ManualScheduler sched;
  ViewRuntime rt(sched, [&] { return pieces_at_the_end(pieces); });
  show(rt);
  if (state.range(0) == 1) {
    const Point p = in_last_piece(rt, pieces.size());
    for (int i = 0; i < 3; ++i) {
      rt.pointer_down(p);
      rt.pointer_up(p);
    }
    rt.update();
    if (rt.selected_text().size() != answer.size()) state.SkipWithError("the triple click selected less");
  }
  time_frames(state, sched, rt);
}
BENCHMARK(BM_FrameOfAMegabyteInPiecesScrolledToItsEnd)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("selected")
    ->Unit(benchmark::kMillisecond);

// A double click (its two presses and releases) near the end of a megabyte in pieces: on a word of the list,
// or in a megabyte that is one word without a blank (a long hash, cut between characters), which it selects
// whole. The click reads the word it lands on; the pieces are read once into the one text they make.
void BM_DoubleClickInAMegabyteInPieces(benchmark::State& state) {
  const bool one_word = state.range(0) == 1;
  std::string answer = long_text(true);
  if (one_word) {
    answer.clear();
    while (answer.size() < (std::size_t(1) << 20)) answer += "palavra";
  }
  const auto pieces = in_pieces(answer, one_word);
  qv::ManualScheduler sched;
  ViewRuntime rt(sched, [&] { return pieces_at_the_end(pieces); });
  show(rt);
  const Point p = in_last_piece(rt, pieces.size());
  for (auto _ : state) {
    sched.advance(std::chrono::seconds(1));
    for (int i = 0; i < 2; ++i) {
      rt.pointer_down(p);
      rt.pointer_up(p);
    }
  }
  const std::string picked = rt.selected_text();
  if (one_word ? picked != answer : picked.empty() || picked.find(' ') != std::string::npos)
    state.SkipWithError("the double click picked no word");
}
BENCHMARK(BM_DoubleClickInAMegabyteInPieces)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("one_word")
    ->Unit(benchmark::kMillisecond);

// A double click on the last word of a megabyte in pieces, held and dragged back into the megabyte without a
// blank before it (one word, cut between characters): one move of the pointer inside that word, which grows
// the selection over all of it. The word the drag reached is read once, not again at every move.
void BM_DragAfterADoubleClickThroughAMegabyteWord(benchmark::State& state) {
  std::string answer;
  while (answer.size() < (std::size_t(1) << 20)) answer += "palavra";
  answer += " fim";
  const auto pieces = in_pieces(answer, true);
  qv::ManualScheduler sched;
  ViewRuntime rt(sched, [&] { return pieces_at_the_end(pieces); });
  show(rt);
  const Rect last = rt.frame_of("p-" + std::to_string(pieces.size() - 1)).value();
  const Point end{last.max_x() - 2, last.max_y() - 4};  // beside the last line: at "fim"
  rt.pointer_down(end);
  rt.pointer_up(end);
  rt.pointer_down(end);
  const Point inside[] = {{last.x + 20, last.max_y() - 60}, {last.x + 90, last.max_y() - 90}};
  int moves = 0;
  for (auto _ : state) rt.pointer_move(inside[moves++ % 2]);
  rt.pointer_up(inside[0]);
  if (rt.selected_text() != answer) state.SkipWithError("the drag did not select the long word and the last");
}
BENCHMARK(BM_DragAfterADoubleClickThroughAMegabyteWord)->Unit(benchmark::kMillisecond);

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

namespace {

// Eight mebibytes of text that nothing else repeats, shaped as eight long texts (as eight long answers a
// panel shows) and then dropped: the process should keep the shaped text's bounded cache, not the text's
// glyphs nor the heap they took. Dropping a text hands nothing back; the notch hands the heap's free memory
// back once it has been quiet for two seconds, which this does after the drop. Reported: the resident
// memory above what it was before, and, for a cache filled anew, what it holds by its own count against
// what the allocator had given it (the heap freed when it is forgotten). The figures are the process's:
// run it alone (--benchmark_filter=EightMebibytes), not after benchmarks that grew the heap.
void BM_ShapeEightMebibytesOfDistinctTextAndDropIt(benchmark::State& state) {
  const TextStyle style{.font = Font::system(12)};
  TextLayout(AttributedString(long_text(false).substr(0, 4096)), style, 320);  // the fonts, loaded once
  double above = 0, kept_after_drop = 0, counted = 0, freed = 0;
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
    qv::give_back_free_memory(std::size_t(32) << 20);  // the notch's threshold (notch/shell/main.cpp)
    above = double(qv::resident_bytes()) - double(start);
    kept_after_drop = double(detail::kept_glyph_bytes());
    // The count against the allocator: a cache filled from nothing with the glyphs of small texts (whose
    // lines, forgotten with them, weigh little), then forgotten.
    state.PauseTiming();
    TextLayout::forget_shaped();
    for (std::uint64_t seed = 1; seed <= 300; ++seed)
      TextLayout(AttributedString(distinct_text(4096, seed + 7000 * state.iterations())), style, 320);
    counted = double(detail::kept_glyph_bytes());
    const double kept = double(qv::heap_bytes_in_use());
    TextLayout::forget_shaped();
    freed = kept - double(qv::heap_bytes_in_use());
    state.ResumeTiming();
  }
  state.counters["resident_above_start_MiB"] = above / (1 << 20);
  state.counters["kept_glyphs_MiB"] = kept_after_drop / (1 << 20);
  if (qv::heap_bytes_in_use() > 0) {
    state.counters["refilled_count_MiB"] = counted / (1 << 20);
    state.counters["refilled_heap_MiB"] = freed / (1 << 20);
    state.counters["count_to_heap"] = freed > 0 ? counted / freed : 0;
  }
}
BENCHMARK(BM_ShapeEightMebibytesOfDistinctTextAndDropIt)->Unit(benchmark::kMillisecond)->Iterations(1);

// An open code block streamed past 256 KiB, as the chat's code card lays it out: at every delta the block,
// 200 bytes longer, is laid out again and the layout before it dropped, on a heap of 200 MB whose free
// memory lies between blocks still in use (a long session's). Its earlier lines are found shaped; a delta
// should cost its last lines, not a walk over the heap.
void BM_StreamACodeBlockPastAQuarterMebibyte(benchmark::State& state) {
  std::vector<std::unique_ptr<char[]>> heap;
  for (std::size_t i = 0, at = 0; at < (std::size_t(200) << 20); ++i) {
    const std::size_t n = 512 + (i * 2654435761u) % 3584;
    heap.push_back(std::make_unique<char[]>(n));
    std::memset(heap.back().get(), int(i), n);
    at += n;
  }
  for (std::size_t i = 0; i < heap.size(); ++i)
    if (i % 2 != 0) heap[i].reset();
  std::string code;
  for (int i = 0; code.size() < (std::size_t(260) << 10); ++i)
    code += "    total += linha_" + std::to_string(i) + " * fator;  # soma da linha\n";
  const TextStyle style{.font = Font::system(11).monospaced()};
  std::optional<TextLayout> shown(std::in_place, AttributedString(code), style, 600);
  const std::size_t given = qv::times_given_back();
  for (auto _ : state) {
    std::string delta = "    x = " + std::to_string(code.size()) + "  # mais uma linha de código";
    delta.resize(199, ' ');
    code += delta + "\n";
    shown.emplace(AttributedString(code), style, 600);
    benchmark::DoNotOptimize(shown->line_count());
  }
  state.counters["code_KiB"] = double(code.size()) / 1024;
  state.counters["given_back_per_delta"] = double(qv::times_given_back() - given) /
                                           double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_StreamACodeBlockPastAQuarterMebibyte)->Unit(benchmark::kMillisecond);

}  // namespace
