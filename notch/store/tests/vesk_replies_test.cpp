/*
 * Checks how the server's replies become values: reply_body turns a status and body into text or a
 * VeskError, and the JSON readers turn a body into a preference, conversations or history lines.
 * The tables draw the line between two kinds of bad data. An optional member of the wrong type
 * counts as missing and gets its default, while a reply of the wrong outer shape gives nullopt.
 * That keeps a malformed reply apart from a valid empty one, which gives an empty list.
 */
#include "vesk_replies.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv::notch {
namespace {

using nlohmann::json;

// Divides in floating point, so 1500 ms becomes 1.5 s and the fraction is kept.
Date at_ms(double ms) {
  return Date(std::chrono::duration<double>(ms / 1000.0));
}

TEST(VeskReplies, StatusMapping) {
  struct Row {
    long status;
    std::string body;
    // Decides what a 401 means. When true it is unauthorized whatever the body says; when false it
    // is a message, taken from the body or else "Senha incorreta."
    bool auth;
    // A row sets either this or error, and the loop picks its branch by it. The 204 row holds an
    // empty string, which is a success and not the same as nullopt.
    std::optional<std::string> body_out;  // success
    std::optional<VeskError> error;
  };
  auto msg = [](std::string t) { return std::optional<VeskError>(VeskError::message(std::move(t))); };
  // Success is 200 to 299, with 199 and 300 as the rows just outside. For other statuses a string
  // message in a JSON object is used even when empty. A number, an array or HTML falls back to the
  // text with the status, as in "O Vesk respondeu 502."
  const Row rows[] = {
      {200, "corpo", true, "corpo", std::nullopt},
      {204, "", true, "", std::nullopt},
      {299, "x", true, "x", std::nullopt},
      {401, R"({"message":"Token inválido"})", true, std::nullopt, VeskError::unauthorized()},
      {401, "", true, std::nullopt, VeskError::unauthorized()},
      {401, "", false, std::nullopt, msg("Senha incorreta.")},
      {401, R"({"message":"Tente de novo"})", false, std::nullopt, msg("Tente de novo")},
      {500, R"({"message":"Falhou no servidor"})", true, std::nullopt, msg("Falhou no servidor")},
      {500, R"({"message":""})", true, std::nullopt, msg("")},
      {500, R"({"message":"Falhou \ud800 aqui"})", true, std::nullopt, msg("Falhou \uFFFD aqui")},
      {502, "<html>Bad Gateway</html>", true, std::nullopt, msg("O Vesk respondeu 502.")},
      {500, R"({"message":3})", true, std::nullopt, msg("O Vesk respondeu 500.")},
      {404, R"(["message"])", true, std::nullopt, msg("O Vesk respondeu 404.")},
      {300, "", true, std::nullopt, msg("O Vesk respondeu 300.")},
      {199, "", true, std::nullopt, msg("O Vesk respondeu 199.")},
  };
  for (const Row& r : rows) {
    auto got = reply_body(r.status, r.body, r.auth);
    SCOPED_TRACE(std::to_string(r.status) + " " + r.body);
    if (r.body_out) {
      // Asserted before the dereference below; a failure here leaves the test, so later rows do
      // not run.
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(*got, *r.body_out);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), *r.error);
    }
  }
}

TEST(VeskReplies, NotchPreference) {
  struct Row {
    std::string body;
    std::optional<bool> want;
  };
  // Just a JSON false turns the preference off; "false", 0 and null count as true, like a missing
  // member. A body that is no object, or no JSON, gives nullopt. The lone surrogate in the last
  // row must not make the whole body unreadable.
  const Row rows[] = {
      {R"({"notch":false})", false},
      {R"({"notch":true})", true},
      {"{}", true},
      {R"({"notch":"false"})", true},
      {R"({"notch":0})", true},
      {R"({"notch":null})", true},
      {"[]", std::nullopt},
      {"\"texto\"", std::nullopt},
      {"", std::nullopt},
      {"<html>", std::nullopt},
      {R"({"notch":false,"nome":"\udc00"})", false},
  };
  for (const Row& r : rows) EXPECT_EQ(notch_preference(r.body), r.want) << r.body;
}

TEST(VeskReplies, ConversationElementRules) {
  struct Row {
    const char* what;
    std::string element;
    std::optional<Conversation> want;
  };
  auto conv = [](std::string id, std::string title, std::string preview, bool running,
                 std::int64_t background,
                 double ms) { return Conversation{id, title, preview, running, background, at_ms(ms)}; };
  // An element is dropped for a missing or non-string id, a numeric archivedAt (0 included), the
  // exact purpose "ajuda", or hasHistory false while not running. Other oddities keep it with
  // defaults: a missing title becomes "Conversa" though an empty one stays, and a background of
  // 4.0 counts as 4 but 4.5 as 0. Newlines in the preview become blanks, so "a\nb\nc" reads "a b
  // c".
  const Row rows[] = {
      {"all members",
       R"({"sessionId":"s1","title":"T","preview":"a\nb\nc","running":true,"background":3,"updatedAt":1500})",
       conv("s1", "T", "a b c", true, 3, 1500)},
      {"defaults", R"({"sessionId":"s1"})", conv("s1", "Conversa", "", false, 0, 0)},
      {"no id", R"({"title":"T"})", std::nullopt},
      {"numeric id", R"({"sessionId":7})", std::nullopt},
      {"archivedAt null stays", R"({"sessionId":"s1","archivedAt":null})",
       conv("s1", "Conversa", "", false, 0, 0)},
      {"archivedAt 0 skips", R"({"sessionId":"s1","archivedAt":0})", std::nullopt},
      {"archivedAt text stays", R"({"sessionId":"s1","archivedAt":"2024"})",
       conv("s1", "Conversa", "", false, 0, 0)},
      {"help skipped", R"({"sessionId":"s1","purpose":"ajuda"})", std::nullopt},
      {"Ajuda stays", R"({"sessionId":"s1","purpose":"Ajuda"})", conv("s1", "Conversa", "", false, 0, 0)},
      {"no history, running", R"({"sessionId":"s1","hasHistory":false,"running":true})",
       conv("s1", "Conversa", "", true, 0, 0)},
      {"no history", R"({"sessionId":"s1","hasHistory":false})", std::nullopt},
      {"hasHistory 0 stays", R"({"sessionId":"s1","hasHistory":0})", conv("s1", "Conversa", "", false, 0, 0)},
      {"empty title kept", R"({"sessionId":"s1","title":""})", conv("s1", "", "", false, 0, 0)},
      {"numeric title", R"({"sessionId":"s1","title":5})", conv("s1", "Conversa", "", false, 0, 0)},
      {"running 1 is no Boolean", R"({"sessionId":"s1","running":1})",
       conv("s1", "Conversa", "", false, 0, 0)},
      {"background float integral", R"({"sessionId":"s1","background":4.0})",
       conv("s1", "Conversa", "", false, 4, 0)},
      {"background fraction", R"({"sessionId":"s1","background":4.5})",
       conv("s1", "Conversa", "", false, 0, 0)},
      {"updatedAt text", R"({"sessionId":"s1","updatedAt":"ontem"})",
       conv("s1", "Conversa", "", false, 0, 0)},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(conversation_from_json(json::parse(r.element)), r.want) << r.what;
  }
}

TEST(VeskReplies, UpdatedAtIsMillisecondsSinceTheEpoch) {
  // Needs a 64-bit literal, as the value does not fit in 32 bits.
  auto c = conversation_from_json(json{{"sessionId", "s"}, {"updatedAt", 1700000000000LL}});
  ASSERT_TRUE(c);
  // 2023-11-14 22:13:20 UTC
  auto want = std::chrono::sys_days(std::chrono::year(2023) / 11 / 14) + std::chrono::hours(22) +
              std::chrono::minutes(13) + std::chrono::seconds(20);
  // The expected date is built from the calendar instead of at_ms, so a wrong unit could not
  // cancel out on both sides.
  EXPECT_EQ(c->updated_at, Date(want.time_since_epoch()));
}

TEST(VeskReplies, ListIsRunningFirstThenNewestAndTiesKeepTheServersOrder) {
  // "run-old" comes before "new" although 500 is older than 3000, because running outranks the
  // date. "tie-a" and "tie-b" share 2000 and keep their order, which needs a stable sort.
  // "archived" would lead the list with 9000 and running true, so its absence shows that archived
  // elements are dropped regardless of both.
  auto list = conversations_from_json(json::parse(R"([
    {"sessionId":"old","updatedAt":1000},
    {"sessionId":"run-old","running":true,"updatedAt":500},
    {"sessionId":"new","updatedAt":3000},
    {"sessionId":"tie-a","updatedAt":2000},
    {"sessionId":"archived","archivedAt":1,"running":true,"updatedAt":9000},
    {"sessionId":"tie-b","updatedAt":2000},
    {"sessionId":"run-new","running":true,"updatedAt":4000}
  ])"));
  ASSERT_TRUE(list);
  std::vector<std::string> ids;
  for (const Conversation& c : *list) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"run-new", "run-old", "new", "tie-a", "tie-b", "old"}));
}

TEST(VeskReplies, AListThatIsNotAnArrayOfObjectsChangesNothing) {
  // One stray string discards the good element beside it too, instead of giving a shortened list.
  EXPECT_EQ(conversations_from_json(json::parse(R"([{"sessionId":"a"}, "b"])")), std::nullopt);
  EXPECT_EQ(conversations_from_json(json::parse(R"({"sessionId":"a"})")), std::nullopt);
  EXPECT_EQ(conversations_from_json(json::parse("null")), std::nullopt);
  // An empty array is a valid answer: the result is present and has no elements.
  auto empty = conversations_from_json(json::parse("[]"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(VeskReplies, HistoryItems) {
  struct Row {
    const char* what;
    std::string items;
    std::vector<Line> want;
  };
  // Unusable items are dropped one by one: empty or missing text, an unknown kind, or a files item
  // with no named file left. A stray 3 among the files spoils that item alone, so the reply still
  // counts as valid. A files item gives a line with empty text even if the server sent one, and a
  // mimetype of the wrong type becomes an empty string.
  const Row rows[] = {
      {"user and assistant",
       R"([{"id":"1","kind":"user","text":"oi"},{"id":"2","kind":"assistant","text":"**olá**"}])",
       {Line{"1", true, "oi", {}}, Line{"2", false, "**olá**", {}}}},
      {"empty user text", R"([{"id":"1","kind":"user","text":""}])", {}},
      {"missing text", R"([{"id":"1","kind":"assistant"}])", {}},
      {"unknown kind", R"([{"id":"1","kind":"tool","text":"x"},{"id":"2","text":"x"}])", {}},
      {"files in order",
       R"([{"id":"f","kind":"files","files":[{"filename":"a.png","mimetype":"image/png"},{"filename":"b.txt"}]}])",
       {Line{"f", false, "", {FileRef{"a.png", "image/png"}, FileRef{"b.txt", ""}}}}},
      {"files without names",
       R"([{"id":"f","kind":"files","files":[{"mimetype":"image/png"},{"name":"x"}]}])",
       {}},
      {"files missing", R"([{"id":"f","kind":"files"}])", {}},
      {"files with a stray element", R"([{"id":"f","kind":"files","files":[{"filename":"a"}, 3]}])", {}},
      {"mimetype of another type",
       R"([{"id":"f","kind":"files","files":[{"filename":"a","mimetype":1}]}])",
       {Line{"f", false, "", {FileRef{"a", ""}}}}},
      {"text on a files item is ignored",
       R"([{"id":"f","kind":"files","text":"x","files":[{"filename":"a"}]}])",
       {Line{"f", false, "", {FileRef{"a", ""}}}}},
  };
  for (const Row& r : rows) {
    auto lines = history_from_json(json{{"items", json::parse(r.items)}});
    // Rows that expect no lines still need a present, empty vector here; nullopt would mean a
    // malformed reply.
    ASSERT_TRUE(lines) << r.what;
    EXPECT_EQ(*lines, r.want) << r.what;
  }
}

// Both loads read the same JSON, so a differing id must have been made up while reading. Such
// lines therefore cannot be matched by id from one load to the next.
TEST(VeskReplies, HistoryItemsWithoutIdGetAFreshIdOnEveryLoad) {
  json reply = json::parse(R"({"items":[{"kind":"user","text":"oi"}]})");
  auto a = history_from_json(reply);
  auto b = history_from_json(reply);
  ASSERT_TRUE(a && b);
  // front() on an empty vector is undefined, hence the assertion before it.
  ASSERT_EQ(a->size(), 1u);
  EXPECT_EQ(a->front().id.size(), 36u);
  EXPECT_NE(a->front().id, b->front().id);
}

TEST(VeskReplies, MalformedHistoryRepliesChangeNothing) {
  // The last two replies hold a stray element directly in items, and that rejects the whole reply,
  // even with a good line ahead of it. The others lack an items array: the outer value is an
  // array, items is missing, or it is an object.
  for (const char* bad : {R"([])", R"({})", R"({"items":{}})", R"({"items":[1]})",
                          R"({"items":[{"kind":"user","text":"a"},"b"]})"}) {
    EXPECT_EQ(history_from_json(json::parse(bad)), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace qv::notch
