// The notch's event-stream reducer over any sequence of lines. Two lines of the fuzzer's own act as the
// store does between runs: "#run" starts a new run on the same turn, "#follow" clears the live turn first
// (following a conversation again); a line that ends the run starts a new one too. After every line the
// changed bits name exactly the fields that changed, the live text equals the joined parts whenever its size
// says so (else the next line joins them again) unless an error ended the run, no step or file is there
// twice, and no field holds text that is not UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "check.h"
#include "event_stream.h"
#include "text_util.h"

namespace notch = qv::notch;

namespace {

bool utf8(std::string_view text) {
  return notch::utf8_repair(text) == text;
}

void check_utf8(const notch::LiveTurn& turn) {
  FUZZ_CHECK(utf8(turn.live_text));
  FUZZ_CHECK(utf8(turn.last_prompt));
  for (const notch::Step& s : turn.live_steps) FUZZ_CHECK(utf8(s.id) && utf8(s.name));
  for (const notch::FileRef& f : turn.live_files) FUZZ_CHECK(utf8(f.filename) && utf8(f.mimetype));
  if (turn.live_question) {
    FUZZ_CHECK(utf8(turn.live_question->id));
    for (const auto& item : turn.live_question->items) {
      FUZZ_CHECK(utf8(item.question));
      for (const std::string& o : item.options) FUZZ_CHECK(utf8(o));
    }
  }
}

void check_changed(const notch::LiveTurn& before, const notch::LiveTurn& after, std::uint32_t changed) {
  auto said = [&](std::uint32_t bit) { return (changed & bit) != 0; };
  FUZZ_CHECK(said(notch::live_text_changed) == (before.live_text != after.live_text));
  FUZZ_CHECK(said(notch::last_prompt_changed) == (before.last_prompt != after.last_prompt));
  FUZZ_CHECK(said(notch::live_steps_changed) == (before.live_steps != after.live_steps));
  FUZZ_CHECK(said(notch::live_files_changed) == (before.live_files != after.live_files));
  FUZZ_CHECK(said(notch::live_question_changed) == (before.live_question != after.live_question));
  FUZZ_CHECK(said(notch::live_running_changed) == (before.live_running != after.live_running));
  FUZZ_CHECK(said(notch::orb_changed) == (before.orb != after.orb));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  notch::StreamRun run;
  notch::LiveTurn turn;
  // A stream of a running answer starts thinking, as the store sets it before the first line.
  turn.live_running = true;
  turn.orb = qv::MascotState::thinking;

  while (!rest.empty()) {
    // The store's line reader ends lines at LF, CR or CRLF.
    const std::size_t end = std::min(rest.find_first_of("\r\n"), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));

    if (line == "#run") {
      run = notch::StreamRun{};
      continue;
    }
    if (line == "#follow") {
      run = notch::StreamRun{};
      const qv::MascotState orb = turn.orb;
      turn = notch::LiveTurn{};
      turn.orb = orb;
      continue;
    }
    const notch::LiveTurn before = turn;
    const notch::LineOutcome out = notch::apply_stream_line(line, run, turn);
    check_changed(before, turn, out.changed);
    check_utf8(turn);
    // An error ends the run showing its message; no line of that run follows.
    if (out.step != notch::StreamStep::finish_error && turn.live_text.size() == run.joined_size)
      FUZZ_CHECK(turn.live_text == notch::join_parts(run.parts));

    std::set<std::string> ids;
    for (const notch::Step& s : turn.live_steps) FUZZ_CHECK(ids.insert(s.id).second);
    std::set<std::string> names;
    for (const notch::FileRef& f : turn.live_files) FUZZ_CHECK(names.insert(f.filename).second);

    if (out.step != notch::StreamStep::go_on) run = notch::StreamRun{};
  }
  return 0;
}
