// The voice page's messages as the voice controller applies them: any sequence of JSON values, one a line.
// After every message the controller's fields stay in their ranges (a known state, a finite level, at most
// 12 tool steps and 8 stage items with no id twice, text that is UTF-8), every field that changed was
// announced, and the script answering an open question is one line.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "check.h"
#include "qv/json.h"
#include "qv/manual_scheduler.h"
#include "qv/sys/keychain.h"
#include "qv/sys/user_defaults.h"
#include "qv/sys/workspace.h"
#include "qv/web/fake_web_view.h"
#include "text_util.h"
#include "vesk_store.h"
#include "voice_controller.h"

namespace notch = qv::notch;
using Voice = notch::VoiceController;
using Field = Voice::Field;

namespace {

bool utf8(std::string_view text) {
  return notch::utf8_repair(text) == text;
}

// The store in demo mode: no Keychain, no polling, no server.
struct World {
  qv::ManualScheduler sched;
  std::unique_ptr<qv::sys::Keychain> keychain = qv::sys::make_memory_keychain();
  std::unique_ptr<qv::sys::UserDefaults> defaults = qv::sys::make_memory_defaults();
  qv::sys::RecordingWorkspace workspace;
  notch::VeskStore store{sched, *keychain, *defaults, workspace, [] {
                           notch::VeskStore::Options o;
                           o.demo = true;
                           return o;
                         }()};
  qv::web::FakeWebViewFactory views;
};

struct Snapshot {
  Voice::State state;
  std::string user_text, assistant_text;
  std::optional<std::string> error;
  double level;
  std::vector<notch::Step> tools;
  std::optional<std::string> session_id;
  bool muted;
  std::optional<Voice::Question> question;
  std::vector<Voice::Stage> stage;
  std::optional<std::string> focused;

  explicit Snapshot(const Voice& v)
      : state(v.state()),
        user_text(v.user_text()),
        assistant_text(v.assistant_text()),
        error(v.error()),
        level(v.level()),
        tools(v.tools()),
        session_id(v.session_id()),
        muted(v.muted()),
        question(v.question()),
        stage(v.stage()),
        focused(v.focused()) {}
};

void check_ranges(const Voice& v) {
  FUZZ_CHECK(notch::voice_state_from_raw(notch::raw_value(v.state())) == v.state());
  FUZZ_CHECK(std::isfinite(v.level()));
  FUZZ_CHECK(v.tools().size() <= Voice::kMaxTools);
  FUZZ_CHECK(v.stage().size() <= Voice::kMaxStage);
  std::set<std::string> ids;
  for (const Voice::Stage& s : v.stage()) FUZZ_CHECK(ids.insert(s.id()).second);
  FUZZ_CHECK(utf8(v.user_text()) && utf8(v.assistant_text()));
  if (v.error()) FUZZ_CHECK(utf8(*v.error()));
  if (v.session_id()) FUZZ_CHECK(utf8(*v.session_id()));
  if (v.focused()) FUZZ_CHECK(utf8(*v.focused()));
  for (const notch::Step& s : v.tools()) FUZZ_CHECK(utf8(s.id) && utf8(s.name));
}

void check_announced(const Snapshot& a, const Voice& v, const std::set<Field>& said) {
  const Snapshot b(v);
  auto told = [&](Field f) { return said.count(f) > 0; };
  if (a.state != b.state) FUZZ_CHECK(told(Field::state));
  if (a.user_text != b.user_text) FUZZ_CHECK(told(Field::user_text));
  if (a.assistant_text != b.assistant_text) FUZZ_CHECK(told(Field::assistant_text));
  if (a.error != b.error) FUZZ_CHECK(told(Field::error));
  if (a.level != b.level) FUZZ_CHECK(told(Field::level));
  if (a.tools != b.tools) FUZZ_CHECK(told(Field::tools));
  if (a.session_id != b.session_id) FUZZ_CHECK(told(Field::session_id));
  if (a.muted != b.muted) FUZZ_CHECK(told(Field::muted));
  if (a.question != b.question) FUZZ_CHECK(told(Field::question));
  if (a.stage != b.stage) FUZZ_CHECK(told(Field::stage));
  if (a.focused != b.focused) FUZZ_CHECK(told(Field::focused));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  Voice voice(world.sched, world.store, world.views);
  std::set<Field> said;
  voice.fields().connect([&](Field f) { said.insert(f); });

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    auto message = qv::json::parse_lenient(line);
    if (!message) continue;

    const Snapshot before(voice);
    said.clear();
    voice.receive(*message);
    check_ranges(voice);
    check_announced(before, voice, said);
  }

  // Answering the open question with its own texts: the script is one line, and the question closes.
  if (const auto& q = voice.question()) {
    std::map<std::string, std::string> answers;
    for (const auto& item : q->items) {
      std::string joined;
      for (const std::string& o : item.options) joined += (joined.empty() ? "" : ", ") + o;
      answers[item.question] = joined;
    }
    const auto script = notch::answer_script(q->id, answers);
    FUZZ_CHECK(script.has_value());
    FUZZ_CHECK(script->find_first_of("\r\n") == std::string::npos);
    voice.answer(answers);
    FUZZ_CHECK(!voice.question().has_value());
  }
  return 0;
}
