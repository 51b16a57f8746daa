// The event stream's reducer: one line of the server's event stream applied to the live turn. The store
// feeds it the lines of the conversation it follows and acts on the outcome (ending or finishing the turn).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mascot_state.h"
#include "vesk_records.h"

namespace qv::notch {

// The store fields an event may write.
struct LiveTurn {
  std::string live_text;
  std::string last_prompt;
  std::vector<Step> live_steps;
  std::vector<FileRef> live_files;
  std::optional<VoiceQuestion> live_question;
  bool live_running = false;
  MascotState orb = MascotState::offline;
};

// Bits of the LiveTurn fields that an event changed.
enum LiveField : std::uint32_t {
  live_text_changed = 1u << 0,
  last_prompt_changed = 1u << 1,
  live_steps_changed = 1u << 2,
  live_files_changed = 1u << 3,
  live_question_changed = 1u << 4,
  live_running_changed = 1u << 5,
  orb_changed = 1u << 6,
};

// What one run of the stream keeps between lines; starts empty for every run.
struct StreamRun {
  std::vector<std::string> parts;
  bool last_was_delta = false;
  bool saw_user = false;
  // Byte offset of the last part inside the joined text, and the joined text's size; they let a delta be
  // appended in place instead of joining every part again.
  std::size_t last_part_start = 0;
  std::size_t joined_size = 0;
};

enum class StreamStep {
  go_on,         // read the next line
  ended,         // "idle" before any turn: the stream is over, nothing to finish
  finish_ok,     // the turn ended: finish it without error
  finish_error,  // the turn ended with an error
};

struct LineOutcome {
  StreamStep step = StreamStep::go_on;
  std::uint32_t changed = 0;  // LiveField bits
};

// Applies one line of the body. Lines that are not events, or events that cannot be read, change nothing.
LineOutcome apply_stream_line(std::string_view line, StreamRun& run, LiveTurn& turn);

// The parts joined with a blank line between two of them.
std::string join_parts(const std::vector<std::string>& parts);

}  // namespace qv::notch
