// The voice page's protocol: the messages it posts to "vesk", the stage and the tool steps they build, and
// the scripts sent back to its window.veskVoice.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "vesk_replies.h"
#include "vesk_store.h"
#include "voice_controller.h"

namespace qv::notch {

namespace {

// A field of the message read as the given JSON type; absent or of another type gives nullopt.
std::optional<std::string> string_field(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a JSON true or false counts. A "done" of 1 or "true" gives nullopt, and receive then reads
// the message as a new step rather than a finished one.
std::optional<bool> bool_field(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<double> number_field(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

bool is_code(const VoiceController::Stage& s) {
  return std::holds_alternative<VoiceController::Stage::Code>(s.item);
}

// The question of a "question" message; nullopt when it is malformed.
std::optional<VoiceController::Question> parse_question(const nlohmann::json& body) {
  // A missing key gives the same nullopt as a malformed question. receive stores that result as it
  // is, so such a message also clears a question that is already open.
  auto q = body.find("question");
  if (q == body.end()) return std::nullopt;
  return question_from_json(*q);
}

// Appends `c` escaped for a double-quoted script string when it would end the string or the line.
void append_script_char(std::string& out, std::string_view text, std::size_t& i) {
  // Plain char may be signed, and then bytes from 0x80 up would be negative: they would miss the
  // 0xE2 test and fall into the control-character branch.
  const auto c = static_cast<unsigned char>(text[i]);
  // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) end a line in older script engines.
  if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
    out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    // The sequence is three bytes long. These two steps and the caller's own ++i move past all of
    // it.
    i += 2;
    return;
  }
  if (c == '\n') {
    out += "\\n";
  } else if (c == '\r') {
    out += "\\r";
  } else if (c < 0x20 || c == 0x7F) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    // UTF-8 bytes pass through unchanged. So would a quote or a backslash, which is why
    // answer_script leaves those out before it calls this.
    out += static_cast<char>(c);
  }
}

}  // namespace

// The id covers only part of an item. The same code under another language, or the same filename
// with another type, has the same id, and add then replaces the older item. The prefix keeps the
// kinds apart: a file "x" is "m:x" and an artifact "x" is "a:x".
std::string VoiceController::Stage::id() const {
  if (const auto* m = std::get_if<Media>(&item)) return "m:" + m->filename;
  if (const auto* a = std::get_if<Artifact>(&item)) return "a:" + a->id;
  return "c:" + std::to_string(std::hash<std::string>{}(std::get<Code>(item).code));
}

// NaN is not equal to itself, so once stored in level_ it would make set see a change, and
// announce it, on every level message.
double finite_level(double level) {
  if (std::isnan(level)) return 0;
  if (std::isinf(level))
    return level > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
  return level;
}

// The guard before && makes the script do nothing while the page has not yet defined veskVoice;
// without it the call would throw in the page.
std::string close_script() {
  return "window.veskVoice && window.veskVoice.close()";
}

std::string mute_script(bool muted) {
  return std::string("window.veskVoice && window.veskVoice.mute(") + (muted ? "true" : "false") + ")";
}

std::optional<std::string> answer_script(std::string_view question_id,
                                         const std::map<std::string, std::string>& answers) {
  std::string json;
  try {
    // dump throws on bytes that are not valid UTF-8. Turning that into nullopt lets answer leave
    // the question open.
    json = nlohmann::json(answers).dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // text that is not UTF-8
  }
  std::string id;
  // The index is shared with append_script_char, which may move it past a longer sequence. An id
  // of a"b followed by a line feed goes out as ab\n.
  for (std::size_t i = 0; i < question_id.size(); ++i) {
    if (question_id[i] == '\\' || question_id[i] == '"') continue;
    append_script_char(id, question_id, i);
  }
  return "window.veskVoice && window.veskVoice.answer(\"" + id + "\", " + json + ")";
}

// ---- Messages from the page ----

void VoiceController::receive(const nlohmann::json& body) {
  // The body is whatever the page posted, so nothing about its shape is assumed. A non-object, a
  // missing type or an unknown type changes no field.
  if (!body.is_object()) return;
  const std::optional<std::string> type = string_field(body, "type");
  if (!type) return;

  if (*type == "state") {
    // A missing or unknown name counts as listening, and so also clears the error below. "off" is
    // accepted as well; the view then stays until start or stop drops it.
    const State next =
        voice_state_from_raw(string_field(body, "state").value_or("")).value_or(State::listening);
    // Listening or hearing means the conversation works again, so the old error text goes. It goes
    // before the state changes, so observers of the new state do not read a stale error.
    if (next == State::listening || next == State::hearing)
      set(error_, std::optional<std::string>(), Field::error);
    set(state_, next, Field::state);
  } else if (*type == "user") {
    set(user_text_, string_field(body, "text").value_or(""), Field::user_text);
    set(assistant_text_, std::string(), Field::assistant_text);
  } else if (*type == "assistant") {
    set(assistant_text_, string_field(body, "text").value_or(""), Field::assistant_text);
  } else if (*type == "session") {
    set(session_id_, string_field(body, "text"), Field::session_id);
  } else if (*type == "error") {
    set(error_, string_field(body, "text"), Field::error);
  } else if (*type == "turn") {
    // Steps and code snippets belong to one turn and are dropped when the next begins. Media and
    // artifacts stay on the stage, but none of them keeps the focus.
    tools_.clear();
    announce(Field::tools);
    std::erase_if(stage_, is_code);
    announce(Field::stage);
    set(focused_, std::optional<std::string>(), Field::focused);
  } else if (*type == "code") {
    auto code = string_field(body, "code");
    if (!code) return;
    add(Stage{Stage::Code{string_field(body, "lang").value_or(""), std::move(*code)}});
  } else if (*type == "media") {
    auto session = string_field(body, "sessionId");
    auto filename = string_field(body, "filename");
    if (!session || !filename) return;
    add(Stage{Stage::Media{std::move(*session), std::move(*filename),
                           string_field(body, "mimetype").value_or("")}});
  } else if (*type == "artifact") {
    auto id = string_field(body, "id");
    if (!id) return;
    Stage item{Stage::Artifact{*id, string_field(body, "title")}};
    const std::string item_id = item.id();
    // An artifact sent again is replaced where it stands, so its position and the current focus
    // are kept. Going through add would move it to the end and focus it.
    auto same = std::find_if(stage_.begin(), stage_.end(), [&](const Stage& s) { return s.id() == item_id; });
    if (same == stage_.end()) {
      add(std::move(item));
      return;
    }
    *same = std::move(item);
    announce(Field::stage);
  } else if (*type == "question") {
    set(question_, parse_question(body), Field::question);
  } else if (*type == "tool") {
    auto id = string_field(body, "id");
    if (!id) return;
    // An absent "done" compares unequal to true and opens a new step. A finishing message needs
    // only the id, not the name.
    if (bool_field(body, "done") == true) {
      auto step = std::find_if(tools_.begin(), tools_.end(), [&](const Step& s) { return s.id == *id; });
      // The step may already be gone, cleared by a new turn or pushed out by the limit; its finish
      // is then ignored.
      if (step == tools_.end()) return;
      step->done = true;
      step->error = bool_field(body, "isError").value_or(false);
      announce(Field::tools);
      return;
    }
    auto name = string_field(body, "name");
    if (!name) return;
    tools_.push_back(Step{std::move(*id), VeskStore::friendly(*name), false, false});
    // Keeps the newest kMaxTools steps: when a 13th arrives, the first is erased.
    if (tools_.size() > kMaxTools) tools_.erase(tools_.begin(), tools_.end() - kMaxTools);
    announce(Field::tools);
  } else if (*type == "level") {
    set(level_, finite_level(number_field(body, "prob").value_or(0)), Field::level);
  }
}

void VoiceController::add(Stage item) {
  // The id is taken before the item is moved away, since the removal and the focus both need it.
  const std::string id = item.id();
  // Working on a copy lets set compare old and new and announce at most once. Adding a to [a, b,
  // c] gives [b, c, a]; adding an identical c leaves the stage equal and announces nothing for it.
  std::vector<Stage> next = stage_;
  std::erase_if(next, [&](const Stage& s) { return s.id() == id; });
  const bool takes_focus = !is_code(item);
  next.push_back(std::move(item));
  if (next.size() > kMaxStage) next.erase(next.begin(), next.end() - kMaxStage);
  set(stage_, std::move(next), Field::stage);
  // The focus follows the stage, so an observer of the new focus finds the item already there.
  // Code never takes the focus.
  if (takes_focus) set(focused_, std::optional<std::string>(id), Field::focused);
}

// ---- Scripts to the page ----

void VoiceController::set_muted(bool muted) {
  set(muted_, muted, Field::muted);
  evaluate(mute_script(muted));
}

void VoiceController::answer(const std::map<std::string, std::string>& answers) {
  // Once an answer has gone out the question is cleared, so a second call for it sends nothing.
  if (!question_) return;
  std::optional<std::string> script = answer_script(question_->id, answers);
  if (!script) return;
  // The script uses the open question's id, so the question is cleared only afterwards. Without a
  // view, as in the demo, nothing is sent but the question still closes.
  evaluate(*script);
  set(question_, std::optional<Question>(), Field::question);
}

}  // namespace qv::notch
