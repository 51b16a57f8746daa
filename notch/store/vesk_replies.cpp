/*
 * Turns HTTP replies and parsed JSON into the store's records or an error, without holding any
 * state. reply_body() comes first and sorts status and body; the caller parses the body it lets
 * through and hands the value to the list or history reader. The readers share one split: a
 * malformed outer value yields nullopt for the whole, while a single unusable conversation or
 * history line is left out and the rest is kept.
 */
#include "vesk_replies.h"

#include <algorithm>

#include "json_util.h"
#include "text_util.h"

namespace qv::notch {

// The order of the checks decides which error wins. A 401 to an authenticated request is
// unauthorized whatever its body says, because apply_conversations() logs out on that error.
// Without auth, a 401 passes on the server's own message if there is one and falls back to the
// password text.
Result<std::string, VeskError> reply_body(long status, std::string body, bool auth) {
  if (status == 401 && auth) return fail(VeskError::unauthorized());
  if (status >= 200 && status <= 299) return body;
  if (auto j = json::parse_lenient(body); j && j->is_object()) {
    if (auto message = json::get_string(*j, "message")) return fail(VeskError::message(std::move(*message)));
  }
  if (status == 401) return fail(VeskError::message("Senha incorreta."));
  return fail(VeskError::message("O Vesk respondeu " + std::to_string(status) + "."));
}

std::optional<bool> notch_preference(std::string_view body) {
  auto j = json::parse_lenient(body);
  if (!j || !j->is_object()) return std::nullopt;
  return json::get_bool(*j, "notch").value_or(true);
}

std::optional<Conversation> conversation_from_json(const nlohmann::json& e) {
  auto id = json::get_string(e, "sessionId");
  if (!id) return std::nullopt;
  // Presence alone decides: an archivedAt of 0 still fills the optional and skips the element.
  if (json::get_double(e, "archivedAt")) return std::nullopt;
  if (json::get_string(e, "purpose") == "ajuda") return std::nullopt;
  bool running = json::get_bool(e, "running").value_or(false);
  // A missing hasHistory is an empty optional, which does not equal false, so only an explicit
  // false on an idle conversation skips it.
  if (json::get_bool(e, "hasHistory") == false && !running) return std::nullopt;

  Conversation c;
  c.id = std::move(*id);
  c.title = json::get_string(e, "title").value_or("Conversa");
  if (auto preview = json::get_string(e, "preview")) c.preview = replace_all(*preview, "\n", " ");
  c.running = running;
  c.background = json::get_int(e, "background").value_or(0);
  double ms = json::get_double(e, "updatedAt").value_or(0);
  // The value is taken as milliseconds: 1500 becomes 1.5 seconds. A missing time becomes 0 and so
  // sorts behind later ones.
  c.updated_at = Date(std::chrono::duration<double>(ms / 1000.0));
  return c;
}

std::optional<std::vector<Conversation>> conversations_from_json(const nlohmann::json& list) {
  if (!is_array_of_objects(list)) return std::nullopt;
  std::vector<Conversation> out;
  out.reserve(list.size());
  for (const nlohmann::json& e : list) {
    if (auto c = conversation_from_json(e)) out.push_back(std::move(*c));
  }
  std::stable_sort(out.begin(), out.end(), [](const Conversation& a, const Conversation& b) {
    if (a.running != b.running) return a.running;
    return a.updated_at > b.updated_at;
  });
  return out;
}

namespace {

std::optional<Line> line_from_item(const nlohmann::json& item) {
  auto kind = json::get_string(item, "kind");
  if (!kind) return std::nullopt;
  Line line;
  if (*kind == "user" || *kind == "assistant") {
    auto text = json::get_string(item, "text");
    if (!text || text->empty()) return std::nullopt;
    line.user = *kind == "user";
    line.text = std::move(*text);
  } else if (*kind == "files") {
    auto files = json::get_array(item, "files");
    if (!files || !is_array_of_objects(*files)) return std::nullopt;
    for (const nlohmann::json& f : *files) {
      auto name = json::get_string(f, "filename");
      if (!name) continue;
      line.files.push_back(FileRef{std::move(*name), json::get_string(f, "mimetype").value_or("")});
    }
    if (line.files.empty()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  auto id = json::get_string(item, "id");
  // A line without a server id gets a new random one on each parse, so its id differs after every
  // reload.
  line.id = id ? std::move(*id) : random_uuid();
  return line;
}

}  // namespace

std::optional<std::vector<Line>> history_from_json(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto items = json::get_array(reply, "items");
  if (!items || !is_array_of_objects(*items)) return std::nullopt;
  std::vector<Line> lines;
  for (const nlohmann::json& item : *items) {
    if (auto line = line_from_item(item)) lines.push_back(std::move(*line));
  }
  return lines;
}

std::optional<VoiceQuestion> question_from_json(const nlohmann::json& question) {
  if (!question.is_object()) return std::nullopt;
  auto id = json::get_string(question, "id");
  auto questions = json::get_array(question, "questions");
  if (!id || !questions || !is_array_of_objects(*questions)) return std::nullopt;
  VoiceQuestion q;
  q.id = std::move(*id);
  for (const nlohmann::json& e : *questions) {
    VoiceQuestion::Item item;
    item.question = json::get_string(e, "question").value_or("");
    auto options = json::get_array(e, "options");
    if (options && is_array_of_objects(*options)) {
      for (const nlohmann::json& o : *options) {
        if (auto label = json::get_string(o, "label")) item.options.push_back(std::move(*label));
      }
    }
    item.multi = json::get_bool(e, "multiSelect").value_or(false);
    // An item is kept even without text or options, so the items match the server's questions one
    // to one and in order.
    q.items.push_back(std::move(item));
  }
  return q;
}

}  // namespace qv::notch
