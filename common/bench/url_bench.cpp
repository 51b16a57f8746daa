// Parsing cost of the addresses the desktop meets on every navigation and link decision.
#include <benchmark/benchmark.h>

#include "qv/url.h"

namespace {

void BM_ParseServerPage(benchmark::State& state) {
  for (auto _ : state) {
    auto url = qv::Url::parse("https://vesk.example.com:8443/admin/chat/abc?voz=1&dl=1#top");
    // Keeps the result observable, so the optimizer cannot drop the parse whose time is measured.
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseServerPage);

void BM_ParseInternationalHost(benchmark::State& state) {
  for (auto _ : state) {
    // The literal is split because a hex escape takes every hex digit after it: unsplit, the "c"
    // of "cher" would join "\xbc".
    auto url = qv::Url::parse(
        "https://b\xc3\xbc"
        "cher.example/x");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseInternationalHost);

void BM_JoinServerPath(benchmark::State& state) {
  // Parsed once outside the loop, so only the join is timed; `->` below aborts if this parse
  // failed.
  const auto server = qv::Url::parse("https://vesk.example.com/");
  for (auto _ : state) {
    auto url = server->join("/admin/chat?voz=1");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_JoinServerPath);

void BM_FormParse(benchmark::State& state) {
  for (auto _ : state) {
    auto pairs = qv::form_urlencoded_parse("code=abc%2Fdef&state=Zm9vYmFy-_x&x=a+b+c&voz=1");
    benchmark::DoNotOptimize(pairs);
  }
}
BENCHMARK(BM_FormParse);

}  // namespace
