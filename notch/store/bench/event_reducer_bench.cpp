// Events per second of the event-stream reducer over a long recorded turn: the lines are generated once,
// the way the server writes them, then applied from a fresh live turn in every iteration.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "event_stream.h"

namespace {

using qv::notch::apply_stream_line;
using qv::notch::LiveTurn;
using qv::notch::StreamRun;

std::string data(const std::string& json) {
  return "data: " + json;
}

// A turn of many tool calls, each followed by a run of text deltas and sometimes a full text, an
// attachment or a question; blank separator lines and keep-alive comments as an event stream has them.
std::vector<std::string> recorded_turn(int tool_rounds, int deltas_per_round, bool extras = true) {
  std::mt19937 rng(42);
  const char* words[] = {"Setembro", "fechou", "em",     "R$", "184,2",   "mil,", "12%",
                         "acima",    "de",     "agosto", "—",  "veja",    "a",    "tabela",
                         "por",      "semana", "e",      "o",  "gráfico", "ação"};
  std::vector<std::string> lines;
  lines.push_back(data(R"({"type":"user","text":"Monta o relatório de vendas de setembro"})"));
  lines.emplace_back();
  for (int r = 0; r < tool_rounds; ++r) {
    std::string id = "toolu_" + std::to_string(r);
    lines.push_back(
        data(R"({"type":"tool_call","id":")" + id + R"(","name":"mcp__planilhas__ler_intervalo"})"));
    lines.emplace_back();
    lines.push_back(data(R"({"type":"tool_result","id":")" + id + R"(","isError":false})"));
    lines.emplace_back();
    for (int d = 0; d < deltas_per_round; ++d) {
      std::string word = words[rng() % std::size(words)];
      lines.push_back(data(R"({"type":"text_delta","text":")" + word + R"( "})"));
      lines.emplace_back();
    }
    if (!extras) continue;
    if (r % 5 == 0)
      lines.push_back(
          data(R"({"type":"text","text":"Resumo parcial da etapa )" + std::to_string(r) + R"("})"));
    if (r % 7 == 0) {
      lines.push_back(data(R"({"type":"attachment","filename":"grafico-)" + std::to_string(r) +
                           R"(.png","mimetype":"image/png"})"));
    }
    if (r % 11 == 0) {
      lines.push_back(data(
          R"({"type":"question","id":"q)" + std::to_string(r) +
          R"(","questions":[{"question":"Qual período comparo?","options":[{"label":"Agosto"},{"label":"Julho e agosto"}]}]})"));
      lines.push_back(data(R"({"type":"question_answered"})"));
    }
    if (r % 13 == 0) lines.push_back(": keep-alive");
  }
  lines.push_back(data(R"({"type":"done"})"));
  return lines;
}

void reduce(benchmark::State& state, const std::vector<std::string>& lines) {
  std::size_t bytes = 0;
  std::size_t events = 0;
  for (const std::string& l : lines) {
    bytes += l.size();
    if (l.starts_with("data:")) ++events;
  }
  std::size_t answer = 0;
  for (auto _ : state) {
    LiveTurn turn;
    turn.live_running = true;
    turn.orb = qv::MascotState::thinking;
    StreamRun run;
    for (const std::string& line : lines) {
      auto outcome = apply_stream_line(line, run, turn);
      benchmark::DoNotOptimize(outcome);
    }
    benchmark::DoNotOptimize(turn.live_text.data());
    answer = turn.live_text.size();
  }
  // Items are events ("data:" lines); blank lines and comments are read but not counted.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["events"] = static_cast<double>(events);
  state.counters["answer_bytes"] = static_cast<double>(answer);
}

// About 13,000 events over 26,000 lines.
void BM_ReduceMixedTurn(benchmark::State& state) {
  static const std::vector<std::string> lines = recorded_turn(400, 30);
  reduce(state, lines);
}
BENCHMARK(BM_ReduceMixedTurn)->Unit(benchmark::kMillisecond);

// One long answer streamed as 50,000 deltas with no tool call in between.
void BM_ReduceOneLongAnswer(benchmark::State& state) {
  static const std::vector<std::string> lines = recorded_turn(1, 50000, /*extras=*/false);
  reduce(state, lines);
}
BENCHMARK(BM_ReduceOneLongAnswer)->Unit(benchmark::kMillisecond);

}  // namespace
