/*
 * Applies one "data:" line to a live turn, choosing a branch by the JSON event's "type". The
 * answer text is held twice, as a list of parts in the run and as one joined string in the turn,
 * and the helpers edit both together so that a delta costs an append instead of a new join. The
 * outcome carries bits for the changed fields and a step that tells the caller whether to read on.
 * Lines must come in stream order with the same run and turn, because how a text is applied
 * depends on what preceded it.
 */
#include "event_stream.h"

#include "text_util.h"

#include <algorithm>
#include <utility>

#include "json_util.h"
#include "vesk_replies.h"

namespace qv::notch {

namespace {

constexpr std::string_view kSeparator = "\n\n";

// T is deduced from both the field and the value, so callers pass the exact field type, such as
// std::optional<VoiceQuestion>() instead of std::nullopt. An equal value sets no bit.
template <class T>
void assign(T& field, T value, std::uint32_t bit, std::uint32_t& changed) {
  if (field == value) return;
  field = std::move(value);
  changed |= bit;
}

void set_orb(LiveTurn& turn, MascotState state, std::uint32_t& changed) {
  assign(turn.orb, state, orb_changed, changed);
}

// Keeps turn.live_text equal to the joined parts. When something else changed the text since the last
// line (or at a run's start), the parts are joined again; the text as the line found it goes to `found`,
// so the line can tell at its end whether the text really changed.
void resync_text(const StreamRun& run, LiveTurn& turn, std::optional<std::string>& found) {
  // The parts have not changed here, so after the join last_part_start and joined_size are right
  // again without an update.
  if (turn.live_text.size() == run.joined_size) return;
  found = std::exchange(turn.live_text, join_parts(run.parts));
}

// With "Oi" as the only part, adding "Tudo" gives "Oi\n\nTudo", last_part_start 4 (after the two
// separator bytes) and joined_size 8.
void add_part(std::string_view text, StreamRun& run, LiveTurn& turn, std::uint32_t& changed) {
  if (!run.parts.empty()) {
    turn.live_text += kSeparator;
    changed |= live_text_changed;
  }
  run.last_part_start = turn.live_text.size();
  turn.live_text += text;
  if (!text.empty()) changed |= live_text_changed;
  run.parts.emplace_back(text);
  run.joined_size = turn.live_text.size();
}

void append_to_last(std::string_view text, StreamRun& run, LiveTurn& turn, std::uint32_t& changed) {
  run.parts.back() += text;
  turn.live_text += text;
  if (!text.empty()) changed |= live_text_changed;
  run.joined_size = turn.live_text.size();
}

// Needs at least one part. Cutting at last_part_start keeps the earlier parts and their separator:
// "Oi\n\nTudo" is cut to 4 bytes before the new text goes on.
void replace_last(std::string_view text, StreamRun& run, LiveTurn& turn, std::uint32_t& changed) {
  if (run.parts.back() != text) {
    run.parts.back() = text;
    turn.live_text.resize(run.last_part_start);
    turn.live_text += text;
    changed |= live_text_changed;
  }
  run.joined_size = turn.live_text.size();
}

void clear_parts(StreamRun& run, LiveTurn& turn, std::uint32_t& changed) {
  run.parts.clear();
  run.last_part_start = 0;
  run.joined_size = 0;
  assign(turn.live_text, std::string(), live_text_changed, changed);
}

std::string_view trim_blanks(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string join_parts(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kSeparator;
    out += parts[i];
  }
  return out;
}

LineOutcome apply_stream_line(std::string_view line, StreamRun& run, LiveTurn& turn) {
  LineOutcome out;
  if (!line.starts_with("data:")) return out;
  // A line reader of text: bytes that are no UTF-8 become U+FFFD instead of costing the whole event.
  std::string data = utf8_repair(trim_blanks(line.substr(5)));
  // A surrogate pair cut in two costs only its lone half (U+FFFD), not the whole event.
  auto event = json::parse_lenient(data);
  if (!event || !event->is_object()) return out;
  auto type_member = json::get_string(*event, "type");
  if (!type_member) return out;
  const std::string& type = *type_member;
  std::uint32_t& changed = out.changed;

  // "idle" and "error" end the stream without joining the parts again.
  std::optional<std::string> found;
  // With found left empty, the comparison at the end is skipped and the bit set by an "error"
  // message stands.
  if (type != "idle" && type != "error") resync_text(run, turn, found);

  if (type == "user") {
    clear_parts(run, turn, changed);
    run.saw_user = true;
    run.last_was_delta = false;
    if (auto text = json::get_string(*event, "text"); text && !text->empty()) {
      assign(turn.last_prompt, *text, last_prompt_changed, changed);
    }
    assign(turn.live_steps, {}, live_steps_changed, changed);
    assign(turn.live_files, {}, live_files_changed, changed);
  } else if (type == "idle") {
    // After a "user" event, "idle" means that turn is over. Without one, the turn just stops
    // running, and the orb goes to idle only from thinking or answering, so a state such as
    // offline stays.
    if (run.saw_user) {
      out.step = StreamStep::finish_ok;
      return out;
    }
    assign(turn.live_running, false, live_running_changed, changed);
    if (turn.orb == MascotState::thinking || turn.orb == MascotState::answering) {
      set_orb(turn, MascotState::idle, changed);
    }
    out.step = StreamStep::ended;
    return out;
  } else if (type == "text_delta" || type == "text") {
    std::string text = json::get_string(*event, "text").value_or("");
    bool delta = type == "text_delta";
    // A full text right after deltas replaces the part they built: "Bom ", "dia", then the text
    // "Bom dia." leave one part, "Bom dia.". A second full text, or a delta after a full text or a
    // tool call, starts a new part.
    if (run.last_was_delta && !run.parts.empty()) {
      delta ? append_to_last(text, run, turn, changed) : replace_last(text, run, turn, changed);
    } else {
      add_part(text, run, turn, changed);
    }
    run.last_was_delta = delta;
    if (delta) set_orb(turn, MascotState::answering, changed);
  } else if (type == "tool_call") {
    run.last_was_delta = false;
    auto id = json::get_string(*event, "id");
    auto name = json::get_string(*event, "name");
    // A repeated id adds no second step, yet the orb still turns to thinking below.
    if (id && name && std::none_of(turn.live_steps.begin(), turn.live_steps.end(), [&](const Step& s) {
          return s.id == *id;
        })) {
      turn.live_steps.push_back(Step{*id, friendly(*name), false, false});
      changed |= live_steps_changed;
    }
    set_orb(turn, MascotState::thinking, changed);
  } else if (type == "tool_result") {
    if (auto id = json::get_string(*event, "id")) {
      auto it = std::find_if(turn.live_steps.begin(), turn.live_steps.end(),
                             [&](const Step& s) { return s.id == *id; });
      if (it != turn.live_steps.end()) {
        bool error = json::get_bool(*event, "isError").value_or(false);
        if (!it->done || it->error != error) {
          it->done = true;
          it->error = error;
          changed |= live_steps_changed;
        }
      }
    }
  } else if (type == "attachment") {
    auto filename = json::get_string(*event, "filename");
    if (filename && std::none_of(turn.live_files.begin(), turn.live_files.end(),
                                 [&](const FileRef& f) { return f.filename == *filename; })) {
      turn.live_files.push_back(
          FileRef{std::move(*filename), json::get_string(*event, "mimetype").value_or("")});
      changed |= live_files_changed;
    }
  } else if (type == "question") {
    if (auto q = question_from_json(*event))
      assign(turn.live_question, std::move(q), live_question_changed, changed);
  } else if (type == "question_answered") {
    assign(turn.live_question, std::optional<VoiceQuestion>(), live_question_changed, changed);
  } else if (type == "done") {
    // The closing text is used only when no part exists, so an answer already streamed is not
    // added twice.
    if (auto text = json::get_string(*event, "text"); text && run.parts.empty()) {
      add_part(*text, run, turn, changed);
    }
    out.step =
        json::get_bool(*event, "isError").value_or(false) ? StreamStep::finish_error : StreamStep::finish_ok;
  } else if (type == "error") {
    assign(turn.live_text, json::get_string(*event, "message").value_or("Não consegui responder."),
           live_text_changed, changed);
    out.step = StreamStep::finish_error;
  }
  // The helpers set the text bit against the rejoined text, but what counts is the text before
  // this line. If the text had been emptied elsewhere while the parts held "Oi", a "user" event
  // rejoins "Oi", clears it and sets the bit; empty equals empty, so the bit is dropped. In the
  // other direction, a line that only caused a rejoin still reports the change.
  if (found) {
    if (turn.live_text == *found)
      changed &= ~live_text_changed;
    else
      changed |= live_text_changed;
  }
  return out;
}

}  // namespace qv::notch
