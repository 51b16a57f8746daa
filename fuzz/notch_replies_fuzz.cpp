// The Vesk server's replies as the notch store reads them: the status check every request goes through,
// the notch preference, the conversation list, the history, the question, and the web hand-off's address.
// The first bytes choose the status and whether the request carried the token; the rest is the body.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.h"
#include "json_util.h"
#include "qv/url.h"
#include "text_util.h"
#include "vesk_replies.h"
#include "vesk_store.h"

namespace notch = qv::notch;

namespace {

constexpr std::string_view kServer = "https://vesk.test:8443";

bool utf8(std::string_view text) {
  return notch::utf8_repair(text) == text;
}

void check_conversations(const nlohmann::json& doc) {
  const auto list = notch::conversations_from_json(doc);
  FUZZ_CHECK(list.has_value() == notch::is_array_of_objects(doc));
  if (!list) return;
  FUZZ_CHECK(list->size() <= doc.size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    const notch::Conversation& c = (*list)[i];
    FUZZ_CHECK(utf8(c.id) && utf8(c.title) && utf8(c.preview));
    // The preview is one line.
    FUZZ_CHECK(c.preview.find('\n') == std::string::npos);
    if (i == 0) continue;
    const notch::Conversation& p = (*list)[i - 1];
    // Running first, then the newest.
    FUZZ_CHECK(p.running >= c.running);
    if (p.running == c.running) FUZZ_CHECK(!(p.updated_at < c.updated_at));
  }
}

void check_history(const nlohmann::json& doc) {
  const auto lines = notch::history_from_json(doc);
  if (!lines) return;
  FUZZ_CHECK(doc.is_object());
  for (const notch::Line& l : *lines) {
    FUZZ_CHECK(utf8(l.id) && utf8(l.text));
    // A text line or a file line, never both nor neither.
    if (l.files.empty()) {
      FUZZ_CHECK(!l.text.empty());
    } else {
      FUZZ_CHECK(l.text.empty() && !l.user);
      for (const notch::FileRef& f : l.files) FUZZ_CHECK(utf8(f.filename) && utf8(f.mimetype));
    }
  }
}

void check_handoff(const nlohmann::json& doc) {
  if (!doc.is_object()) return;
  const auto url = qv::json::get_string(doc, "url");
  if (!url) return;
  const auto address = notch::handoff_address(kServer, *url);
  if (!address) return;
  // Whatever the server names, the voice page loads from the server itself.
  static const qv::Url server = *qv::Url::parse(kServer);
  const auto parsed = qv::Url::parse(*address);
  FUZZ_CHECK(parsed.ok());
  FUZZ_CHECK(parsed->scheme() == server.scheme() && parsed->host() == server.host() &&
             parsed->port_or_default() == server.port_or_default());
  FUZZ_CHECK(parsed->username().empty() && parsed->password().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const long status = in.ConsumeIntegralInRange<long>(0, 599);
  const bool auth = in.ConsumeBool();
  const std::string body = in.ConsumeRemainingBytesAsString();

  auto reply = notch::reply_body(status, body, auth);
  if (status >= 200 && status <= 299) {
    FUZZ_CHECK(reply.ok() && *reply == body);
  } else {
    FUZZ_CHECK(!reply.ok());
    FUZZ_CHECK(reply.error().is_unauthorized() == (status == 401 && auth));
  }

  const auto parsed = qv::json::parse_lenient(body);
  FUZZ_CHECK(notch::notch_preference(body).has_value() == (parsed.ok() && parsed->is_object()));
  if (!parsed) return 0;
  check_conversations(*parsed);
  check_history(*parsed);
  check_handoff(*parsed);
  if (auto q = notch::question_from_json(*parsed)) {
    FUZZ_CHECK(parsed->is_object());
    FUZZ_CHECK(q->items.size() == parsed->at("questions").size());
  }
  return 0;
}
