// The open panel on the chat tab, as the program builds it (root view, navigation row with the moving orb,
// the tab views over the real store), with a conversation of 200 history lines in markdown, three of them
// holding a code block, loaded from the fake Vesk server on loopback. Drawn at scale 2, as on a HiDPI screen.
//
// BM_SwitchToTheChatTab: from the home tab to the chat: build, layout and draw of the whole panel.
// BM_StreamedTextDelta: one text delta of the running answer arriving in the store, then the rebuild, layout
// and draw it causes, into an answer of `answer_KB` kilobytes so far (one paragraph).
// `text_layouts_per_delta` counts the texts laid out again per delta: the history lines must not be among
// them; `placed_per_delta` the views placed again (nor should they be among those); `shaped_bytes_per_delta`
// the text shaped per delta, which should be the last block of the piece that grows, however long the answer.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

#include "notch_panel_parts.h"
#include "qv/manual_scheduler.h"
#include "qv/sys/clipboard.h"
#include "qv/sys/keychain.h"
#include "qv/sys/user_defaults.h"
#include "qv/sys/workspace.h"
#include "qv/testing/fake_vesk.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/runtime.h"
#include "qv/web/fake_web_view.h"
#include "tab_views.h"

namespace {

using namespace qv;
using namespace qv::notch;
using namespace std::chrono_literals;

constexpr char kService[] = "com.example.notch.bench";

// The program keeps freed layer memory in its heap rather than faulting it in again every frame
// (notch/shell/main.cpp); the benchmark draws the same way.
[[maybe_unused]] const bool kHeapAsInTheProgram = [] {
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  return true;
}();

std::string history_json() {
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 200; ++i) {
    std::string text = i % 2 ? "Linha " + std::to_string(i) +
                                   ": setembro fechou em **R$ 184,2 mil**, _12%_ acima de agosto; a consulta "
                                   "`SELECT semana` está no [relatório](https://vesk.example/r)."
                             : "Pergunta " + std::to_string(i) + ": e o *trimestre*?";
    if (i == 41 || i == 121 || i == 199)
      text += "\n```sql\nSELECT semana, SUM(total)\n  FROM vendas\n GROUP BY semana;\n```\nPronto.";
    items.push_back(
        {{"id", "l" + std::to_string(i)}, {"kind", i % 2 ? "assistant" : "user"}, {"text", text}});
  }
  return nlohmann::json{{"items", items}}.dump();
}

struct Panel {
  ManualScheduler sched;
  testing::FakeVesk vesk;
  std::unique_ptr<sys::Keychain> keychain = sys::make_memory_keychain();
  std::unique_ptr<sys::UserDefaults> defaults = sys::make_memory_defaults();
  sys::RecordingWorkspace workspace;
  sys::RecordingClipboard clipboard;
  web::FakeWebViewFactory views;
  std::unique_ptr<VeskStore> store;
  std::unique_ptr<NotchModel> model;
  std::unique_ptr<VoiceController> voice;
  std::unique_ptr<ui::ImageDecoder> images;
  std::unique_ptr<CardServices> cards;
  std::unique_ptr<TabViews> tabs;
  PanelServices services;
  std::unique_ptr<NotchPanelParts> parts;
  std::unique_ptr<NotchRootView> root;
  std::unique_ptr<ui::ViewRuntime> rt;
  std::shared_ptr<testing::EventStream> stream;
  qv::Result<ui::OffscreenImage> img = ui::OffscreenImage::create({720, 380}, 2);

  // `whole`: the root view in its 720 × 380 window; else the chat tab alone in its 616 × 274 content area.
  explicit Panel(bool whole = true) {
    vesk.set_conversations(
        R"([{"sessionId":"c1","title":"Relatório de vendas","updatedAt":1,"running":true}])");
    vesk.set_history("c1", history_json());
    stream = vesk.stream("c1");
    keychain->write(kService, VeskStore::kTokenAccount, "vsk_bench_0123456789abcdef");
    defaults->set_string(VeskStore::kServerKey, vesk.origin());
    defaults->set_string(VeskStore::kRoleKey, "dono");
    VeskStore::Options options;
    options.keychain_service = kService;
    store = std::make_unique<VeskStore>(sched, *keychain, *defaults, workspace, options);
    model = std::make_unique<NotchModel>(sched, *defaults);
    voice = std::make_unique<VoiceController>(sched, *store, views);
    images = std::make_unique<ui::ImageDecoder>(sched);
    cards = std::make_unique<CardServices>(CardServices{sched, *store, workspace, clipboard, *images});
    tabs = std::make_unique<TabViews>(TabContext{*model, *store, *voice, services, *cards});
    parts = std::make_unique<NotchPanelParts>(sched, *model, *store, *voice, services, tabs->builder());
    root = std::make_unique<NotchRootView>(*model, *store, *voice, parts->parts());
    whole_ = whole;
    make_runtime();
    store->resume("c1", "Relatório de vendas");
    sched.run_until([&] { return store->history().size() == 200 && store->live_running(); }, 10s);
    model->set_tab(NotchTab::home);
    model->set_open(true);
    frame();
  }
  ~Panel() {
    rt.reset();
    root.reset();
    parts.reset();
    tabs.reset();
    voice.reset();
    store.reset();
    vesk.stop();
  }
  void make_runtime() {
    rt.reset();
    if (whole_) {
      rt = std::make_unique<ui::ViewRuntime>(sched, [this] { return root->body(); });
      rt->set_size({720, 380});
    } else {
      rt = std::make_unique<ui::ViewRuntime>(sched, [this] { return tabs->view(NotchTab::chat); });
      rt->set_size({616, 274});
    }
  }
  bool whole_ = true;
  void frame() {
    sched.run_ready();
    rt->update();
    ui::Canvas c = img->canvas();
    rt->draw(c);
    benchmark::DoNotOptimize(*img);
  }
};

void BM_SwitchToTheChatTab(benchmark::State& state) {
  Panel p(state.range(0) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    if (p.whole_) {
      p.model->set_tab(NotchTab::home);
      p.frame();
    } else {
      p.model->set_tab(NotchTab::chat);
      p.make_runtime();  // the tab alone: a fresh host builds it from nothing
    }
    state.ResumeTiming();
    p.model->set_tab(NotchTab::chat);
    p.frame();
  }
  state.counters["history_lines"] = double(p.store->history().size());
}
BENCHMARK(BM_SwitchToTheChatTab)->ArgName("whole_panel")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Words in an order of their own for each seed, as an answer streams them: a text that repeated itself
// would find its later blocks shaped as its earlier ones, and time the shaped-text cache instead.
class AnswerWords {
 public:
  explicit AnswerWords(std::uint64_t seed) : x_(seed) {}
  // About `bytes` of words, each followed by a blank.
  std::string next(std::size_t bytes) {
    static const char* const kWords[] = {"a ",         "resposta ",  "segue ",   "com ",      "mais ",
                                         "uma ",       "parte ",     "vendas ",  "de ",       "setembro, ",
                                         "fechou ",    "acima ",     "agosto; ", "consulta ", "semana ",
                                         "relatório ", "trimestre ", "total ",   "e ",        "pronto. "};
    std::string s;
    while (s.size() < bytes) {
      x_ = x_ * 6364136223846793005ULL + 1442695040888963407ULL;
      s += kWords[(x_ >> 33) % std::size(kWords)];
    }
    return s;
  }

 private:
  std::uint64_t x_;
};

void BM_StreamedTextDelta(benchmark::State& state) {
  // Each run streams an answer of its own: one that found the text of the runs before it shaped would
  // time a cache, not the delta of an answer never seen.
  static std::uint64_t runs = 0;
  AnswerWords words(++runs);
  Panel p(state.range(0) != 0);
  p.model->set_tab(NotchTab::chat);
  p.frame();
  p.frame();
  // The answer so far: one paragraph of `range(1)` kilobytes.
  if (state.range(1) > 0) {
    const std::string so_far = words.next(std::size_t(state.range(1)) * 1000);
    p.stream->push_event(nlohmann::json{{"type", "text_delta"}, {"text", so_far}}.dump());
    p.sched.run_until([&] { return p.store->live_text().size() >= so_far.size(); }, 10s);
    p.frame();
  }
  long layouts = 0, deltas = 0, placed = 0, shaped = 0;
  double frame_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::size_t before = p.store->live_text().size();
    const long shaped_before = ui::TextLayout::shaped_bytes();
    p.stream->push_event(nlohmann::json{{"type", "text_delta"}, {"text", words.next(30)}}.dump());
    // Waits for the delta on the store's thread without applying it: applying it is timed.
    while (!p.sched.wait_for_ready(1s)) {
    }
    const long layouts_before = p.rt->text_layout_count();
    state.ResumeTiming();
    p.sched.run_until([&] { return p.store->live_text().size() > before; }, 1s);
    const auto t0 = std::chrono::steady_clock::now();
    p.frame();
    frame_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    layouts += p.rt->text_layout_count() - layouts_before;
    shaped += ui::TextLayout::shaped_bytes() - shaped_before;
    placed += p.rt->placed_count();
    ++deltas;
    state.ResumeTiming();
  }
  state.counters["text_layouts_per_delta"] = double(layouts) / double(deltas);
  state.counters["placed_per_delta"] = double(placed) / double(deltas);
  state.counters["shaped_bytes_per_delta"] = double(shaped) / double(deltas);
  state.counters["live_text_KB"] = double(p.store->live_text().size()) / 1000;
  state.counters["frame_ms"] = frame_ms / double(deltas);
  state.counters["history_lines"] = double(p.store->history().size());
}
BENCHMARK(BM_StreamedTextDelta)
    ->ArgNames({"whole_panel", "answer_KB"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({0, 30})
    ->Args({0, 100})
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// For comparison: a frame of the same open panel on the home tab (a title only) after a change.
void BM_HomeTabFrame(benchmark::State& state) {
  Panel p;
  for (auto _ : state) {
    p.rt->invalidate();
    p.frame();
  }
}
BENCHMARK(BM_HomeTabFrame)->Unit(benchmark::kMillisecond);
}  // namespace
