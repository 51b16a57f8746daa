// Time of `markdown` over answers of 20 and 32 KB of many shapes: ordinary prose with every inline construct,
// and shapes that make a careless inline parser recurse, rescan the rest of the text or multiply its output.
// Every shape should take about as long as the prose.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "markdown.h"

namespace {

constexpr std::size_t kSize = 32 * 1024;

// `piece` repeated up to the answer's size.
std::string repeat(const std::string& piece, std::size_t size = kSize) {
  std::string s;
  while (s.size() < size) s += piece;
  return s;
}

void parse(benchmark::State& state, const std::string& text) {
  std::size_t runs = 0;
  for (auto _ : state) {
    const auto out = qv::notch::markdown(text);
    benchmark::DoNotOptimize(out.runs.data());
    runs = out.runs.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["runs"] = static_cast<double>(runs);
}

void BM_Prose(benchmark::State& state) {
  static const std::string text = repeat(
      "Setembro fechou **R$ 184,2 mil**, *12%* acima de agosto: veja `vendas.csv` e [o "
      "painel](https://ex.org/"
      "painel?mes=9) ou <https://ex.org/a>. ~~Rascunho~~ snake_case_name, 2 * 3 * 4.\n\n");
  parse(state, text);
}
BENCHMARK(BM_Prose)->Unit(benchmark::kMicrosecond);

void BM_NestedLinks(benchmark::State& state) {
  static const std::string text = [] {
    const std::size_t depth = kSize / 5;
    std::string s(depth, '[');
    s += "x";
    for (std::size_t i = 0; i < depth; ++i) s += "](u)";
    return s;
  }();
  parse(state, text);
}
BENCHMARK(BM_NestedLinks)->Unit(benchmark::kMicrosecond);

void BM_UnmatchedBrackets(benchmark::State& state) {
  static const std::string text(kSize, '[');
  parse(state, text);
}
BENCHMARK(BM_UnmatchedBrackets)->Unit(benchmark::kMicrosecond);

void BM_ClosersWithoutOpeners(benchmark::State& state) {
  static const std::string text = repeat("a* ");
  parse(state, text);
}
BENCHMARK(BM_ClosersWithoutOpeners)->Unit(benchmark::kMicrosecond);

void BM_NestedEmphasis(benchmark::State& state) {
  static const std::string text = repeat("*a ", kSize / 2) + repeat("a* ", kSize / 2);
  parse(state, text);
}
BENCHMARK(BM_NestedEmphasis)->Unit(benchmark::kMicrosecond);

// Unmatched brackets followed by backtick runs of falling lengths, none closing another.
void BM_BracketsBeforeBacktickRuns(benchmark::State& state) {
  static const std::string text = [] {
    const std::size_t k = std::size_t(std::sqrt(1.2 * double(kSize)));
    std::string s(kSize - k * (k + 1) / 2 - k, '[');
    for (std::size_t run = k; run >= 1; --run) s += std::string(run, '`') + "x";
    return s;
  }();
  parse(state, text);
}
BENCHMARK(BM_BracketsBeforeBacktickRuns)->Unit(benchmark::kMicrosecond);

// Many "]" whose destinations share one long stretch and one title that never closes.
void BM_SharedLinkTails(benchmark::State& state) {
  static const std::string text = std::string(kSize / 2, '[') + repeat("](x", kSize / 2) + " 'titulo";
  parse(state, text);
}
BENCHMARK(BM_SharedLinkTails)->Unit(benchmark::kMicrosecond);

// One link whose text changes style thousands of times and whose target is 16 KB long.
void BM_StyledLinkWithLongTarget(benchmark::State& state) {
  static const std::string text =
      "[" + repeat("*a* b ", kSize / 2) + "](" + std::string(kSize / 2, 'x') + ")";
  parse(state, text);
}
BENCHMARK(BM_StyledLinkWithLongTarget)->Unit(benchmark::kMicrosecond);

void BM_MixedMarkers(benchmark::State& state) {
  static const std::string text = repeat("*_[`~<(\\]>)");
  parse(state, text);
}
BENCHMARK(BM_MixedMarkers)->Unit(benchmark::kMicrosecond);

// Answers of 20 KB made of one marker, or of a few repeated: runs too long to open or close, brackets that
// never close, and openers that wait for closers which never come.
constexpr std::size_t kAnswer = 20 * 1024;

void BM_Shape(benchmark::State& state, const std::string& text) {
  parse(state, text);
}
BENCHMARK_CAPTURE(BM_Shape, tildes, repeat("~~", kAnswer) + "x")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Shape, brackets_around_x, std::string(8000, '[') + "x" + std::string(8000, ']'))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Shape, asterisk_pairs, repeat("**", kAnswer))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Shape, underscores, std::string(kAnswer, '_'))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Shape, backticks, std::string(kAnswer, '`'))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Shape, asterisk_underscore, repeat("*_", kAnswer))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Shape, opened_link_tails, repeat("[a](", kAnswer))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Shape, angle_brackets, std::string(kAnswer, '<'))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Shape, nested_emphasis, repeat("*a ", kAnswer / 2) + repeat("a* ", kAnswer / 2))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Shape, alternating_openers, repeat("*a _a ~a ", kAnswer))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Shape, brackets_and_delimiters, repeat("[*", kAnswer))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Shape, single_tildes, repeat("a~", kAnswer))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Shape, code_runs, repeat("``a`", kAnswer))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Shape, short_paragraphs, repeat("*a* `b`\n\n", kAnswer))->Unit(benchmark::kMicrosecond);

// The same answers parsed and shaped as the chat shows its prose (12 points, 560 wide, a new width each time
// so that no shaping is found kept): a run of marks with no break in it is one word of 20 KB that the text
// engine breaks by characters, and that costs far more than parsing it.
void BM_ShapeLaidOut(benchmark::State& state, const std::string& text) {
  const qv::ui::TextStyle style{.font = qv::ui::Font::system(12)};
  double width = 560;
  for (auto _ : state) {
    const qv::ui::TextLayout layout(qv::notch::markdown(text), style, width);
    benchmark::DoNotOptimize(layout.line_count());
    width += 1.0 / 64;
  }
}
BENCHMARK_CAPTURE(BM_ShapeLaidOut, prose,
                  repeat("Setembro fechou **R$ 184,2 mil**, *12%* acima de agosto. ", kAnswer))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ShapeLaidOut, tildes, repeat("~~", kAnswer) + "x")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ShapeLaidOut, letters, std::string(kAnswer, 'a'))->Unit(benchmark::kMillisecond);

}  // namespace
