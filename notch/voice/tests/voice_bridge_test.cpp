// The voice page's protocol: page messages -> the controller's fields (malformed and confused messages
// included), the stage and tool limits, and the exact scripts sent to the page.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "voice_fixture.h"

namespace qv::notch {
namespace {

using json = nlohmann::json;
using Stage = VoiceController::Stage;

// The stage entry that media_message() with the same name leads to: session c1 and image/png are
// fixed in both, so the name alone tells entries apart.
Stage media(std::string name) {
  return Stage{Stage::Media{"c1", std::move(name), "image/png"}};
}
json media_message(const std::string& name) {
  return {{"type", "media"}, {"sessionId", "c1"}, {"filename", name}, {"mimetype", "image/png"}};
}

// What the fields looked like, for comparing before and after a message.
struct Snapshot {
  VoiceController::State state;
  std::string user_text, assistant_text;
  std::optional<std::string> error;
  double level;
  std::vector<Step> tools;
  std::optional<std::string> session_id;
  bool muted;
  std::optional<VoiceController::Question> question;
  std::vector<Stage> stage;
  // The id of the stage entry in focus, such as m:a.png, or none.
  std::optional<std::string> focused;
  // Compares every member, so a message that also touches a field its row does not mention fails
  // that row. Levels compare exactly, and a NaN would equal nothing, itself included.
  bool operator==(const Snapshot&) const = default;
};

// Begins each test in the middle of a conversation, with a known value in the fields, so that
// clearing one shows as clearly as setting it.
class VoiceBridge : public VoiceTest {
 protected:
  // gtest runs this once per test, and the table tests call it again before each row, so it has to
  // start from a new voice controller and not add to the old one. The state comes before the error
  // because some states, such as listening, clear the error.
  void SetUp() override {
    make_voice();
    start_loaded("c1");
    // A conversation under way: something in every field a message can touch.
    voice->receive({{"type", "state"}, {"state", "speaking"}});
    // The user's text has to come before the assistant's: a user message empties assistant_text,
    // so the other order would leave nothing there to compare.
    voice->receive({{"type", "user"}, {"text", "antes"}});
    voice->receive({{"type", "assistant"}, {"text", "resposta"}});
    // An error message leaves the state alone, so the conversation is still in speaking
    // afterwards.
    voice->receive({{"type", "error"}, {"text", "falhou"}});
    voice->receive({{"type", "level"}, {"prob", 0.25}});
    voice->receive({{"type", "tool"}, {"id", "t1"}, {"name", "Bash"}});
    // Media takes the focus, so the tests start with one stage entry and `focused` at m:a.png.
    voice->receive(media_message("a.png"));
    // The item has neither options nor multiSelect, which is enough to open a question. Its id,
    // q0, comes back in the answer script.
    voice->receive({{"type", "question"},
                    {"question", {{"id", "q0"}, {"questions", json::array({{{"question", "Q?"}}})}}}});
  }
  // The values go into Snapshot by position, so their order has to follow its declaration; two
  // swapped strings, say user_text and assistant_text, would still compile.
  Snapshot snap() const {
    return {voice->state(),    voice->user_text(), voice->assistant_text(), voice->error(),
            voice->level(),    voice->tools(),     voice->session_id(),     voice->muted(),
            voice->question(), voice->stage(),     voice->focused()};
  }
};

// The expected fields are those before the message with `want` applied, so whatever `want` leaves
// alone must stay as it was. For the user row, user_text goes from "antes" to "oi" and
// assistant_text from "resposta" to empty, while the error "falhou" and the open question remain.
TEST_F(VoiceBridge, MessagesChangeTheirFields) {
  struct Row {
    const char* name;
    json message;
    std::function<void(Snapshot&)> want;  // applied to the fields before the message
  };
  // Optional values of the wrong type count as absent and do not void the message: a level of
  // "0.9" or true gives 0, and a state of 3 gives listening. Infinite levels become the largest
  // finite double of their sign, and NaN becomes 0.
  const Row rows[] = {
      {"state listening clears the error",
       {{"type", "state"}, {"state", "listening"}},
       [](Snapshot& s) { s.state = VState::listening, s.error.reset(); }},
      {"state hearing clears the error",
       {{"type", "state"}, {"state", "hearing"}},
       [](Snapshot& s) { s.state = VState::hearing, s.error.reset(); }},
      {"state thinking keeps the error",
       {{"type", "state"}, {"state", "thinking"}},
       [](Snapshot& s) { s.state = VState::thinking; }},
      {"state muted leaves the flag",
       {{"type", "state"}, {"state", "muted"}},
       [](Snapshot& s) { s.state = VState::muted; }},
      {"state off leaves the page",
       {{"type", "state"}, {"state", "off"}},
       [](Snapshot& s) { s.state = VState::off; }},
      {"state error", {{"type", "state"}, {"state", "error"}}, [](Snapshot& s) { s.state = VState::error; }},
      {"unknown state is listening",
       {{"type", "state"}, {"state", "dormindo"}},
       [](Snapshot& s) { s.state = VState::listening, s.error.reset(); }},
      {"state names are case-sensitive",
       {{"type", "state"}, {"state", "Speaking"}},
       [](Snapshot& s) { s.state = VState::listening, s.error.reset(); }},
      {"state without state",
       {{"type", "state"}},
       [](Snapshot& s) { s.state = VState::listening, s.error.reset(); }},
      {"state as a number",
       {{"type", "state"}, {"state", 3}},
       [](Snapshot& s) { s.state = VState::listening, s.error.reset(); }},
      {"user",
       {{"type", "user"}, {"text", "oi"}},
       [](Snapshot& s) { s.user_text = "oi", s.assistant_text = ""; }},
      {"user without text", {{"type", "user"}}, [](Snapshot& s) { s.user_text = "", s.assistant_text = ""; }},
      {"assistant", {{"type", "assistant"}, {"text", "olá"}}, [](Snapshot& s) { s.assistant_text = "olá"; }},
      {"assistant text not a string",
       {{"type", "assistant"}, {"text", json::array({"x"})}},
       [](Snapshot& s) { s.assistant_text = ""; }},
      {"session", {{"type", "session"}, {"text", "c2"}}, [](Snapshot& s) { s.session_id = "c2"; }},
      {"session without text", {{"type", "session"}}, [](Snapshot& s) { s.session_id.reset(); }},
      {"error keeps the state",
       {{"type", "error"}, {"text", "Sem microfone."}},
       [](Snapshot& s) { s.error = "Sem microfone."; }},
      {"error without text", {{"type", "error"}, {"text", nullptr}}, [](Snapshot& s) { s.error.reset(); }},
      {"level", {{"type", "level"}, {"prob", 0.8}}, [](Snapshot& s) { s.level = 0.8; }},
      {"level is not clamped", {{"type", "level"}, {"prob", 3}}, [](Snapshot& s) { s.level = 3; }},
      {"negative level", {{"type", "level"}, {"prob", -0.5}}, [](Snapshot& s) { s.level = -0.5; }},
      {"level as a string", {{"type", "level"}, {"prob", "0.9"}}, [](Snapshot& s) { s.level = 0; }},
      {"level as a Boolean", {{"type", "level"}, {"prob", true}}, [](Snapshot& s) { s.level = 0; }},
      {"level without prob", {{"type", "level"}}, [](Snapshot& s) { s.level = 0; }},
      {"NaN level", {{"type", "level"}, {"prob", std::nan("")}}, [](Snapshot& s) { s.level = 0; }},
      {"infinite level",
       {{"type", "level"}, {"prob", std::numeric_limits<double>::infinity()}},
       [](Snapshot& s) { s.level = std::numeric_limits<double>::max(); }},
      {"negative infinite level",
       {{"type", "level"}, {"prob", -std::numeric_limits<double>::infinity()}},
       [](Snapshot& s) { s.level = std::numeric_limits<double>::lowest(); }},
      {"code joins the stage without focus",
       {{"type", "code"}, {"code", "ls"}, {"lang", "sh"}},
       [](Snapshot& s) {
         // The entry joins behind a.png and `focused` is left out on purpose: it must still be
         // m:a.png.
         s.stage.push_back(Stage{Stage::Code{"sh", "ls"}});
       }},
      {"code without lang",
       {{"type", "code"}, {"code", "ls"}},
       [](Snapshot& s) {
         // A missing language is kept as an empty string; a missing `code`, by contrast, voids the
         // message.
         s.stage.push_back(Stage{Stage::Code{"", "ls"}});
       }},
      {"media without mimetype",
       {{"type", "media"}, {"sessionId", "c1"}, {"filename", "b.pdf"}},
       [](Snapshot& s) {
         // The focus moves to the new entry, whose id is m: and the file name. The missing type
         // becomes an empty string.
         s.stage.push_back(Stage{Stage::Media{"c1", "b.pdf", ""}});
         s.focused = "m:b.pdf";
       }},
      {"artifact",
       {{"type", "artifact"}, {"id", "r1"}, {"title", "Resumo"}},
       [](Snapshot& s) {
         // An artifact with a new id goes to the end and takes the focus, as media does.
         s.stage.push_back(Stage{Stage::Artifact{"r1", "Resumo"}});
         s.focused = "a:r1";
       }},
      {"artifact title not a string",
       {{"type", "artifact"}, {"id", "r1"}, {"title", 4}},
       [](Snapshot& s) {
         // The title 4 is dropped, not turned into text; the id alone is enough to put the
         // artifact on the stage.
         s.stage.push_back(Stage{Stage::Artifact{"r1", std::nullopt}});
         s.focused = "a:r1";
       }},
      {"turn", {{"type", "turn"}}, [](Snapshot& s) { s.tools.clear(), s.focused.reset(); }},
      {"tool started",
       {{"type", "tool"}, {"id", "t2"}, {"name", "mcp__notion_api__search"}},
       [](Snapshot& s) {
         // The name is split at its double underscores: mcp is dropped, notion_api becomes "Notion
         // Api" and search follows the dot unchanged.
         s.tools.push_back({"t2", "Notion Api · search", false, false});
       }},
      {"tool with done false",
       {{"type", "tool"}, {"id", "t2"}, {"name", "Bash"}, {"done", false}},
       [](Snapshot& s) {
         // A false `done` is the same as none: the message starts a step.
         s.tools.push_back({"t2", "Bash", false, false});
       }},
      {"tool with done not a Boolean",
       {{"type", "tool"}, {"id", "t1"}, {"name", "Bash"}, {"done", 1}},
       [](Snapshot& s) {
         // The number 1 is not true, so this too starts a step. The t1 from SetUp stays as it was
         // and a second t1 is added behind it.
         s.tools.push_back({"t1", "Bash", false, false});
       }},
      {"tool done",
       {{"type", "tool"}, {"id", "t1"}, {"done", true}},
       [](Snapshot& s) { s.tools[0].done = true; }},
      {"tool done with error",
       {{"type", "tool"}, {"id", "t1"}, {"done", true}, {"isError", true}},
       [](Snapshot& s) { s.tools[0].done = true, s.tools[0].error = true; }},
      {"tool done, isError not a Boolean",
       {{"type", "tool"}, {"id", "t1"}, {"done", true}, {"isError", "sim"}},
       [](Snapshot& s) { s.tools[0].done = true; }},
      {"tool done for an unknown id", {{"type", "tool"}, {"id", "t9"}, {"done", true}}, [](Snapshot&) {}},
      {"question",
       {{"type", "question"},
        {"question",
         {{"id", "q1"},
          {"questions",
           json::array(
               {{{"question", "Qual?"},
                 {"options", json::array({{{"label", "A"}}, {{"label", 2}}, {{"x", "y"}}, {{"label", "B"}}})},
                 {"multiSelect", true}},
                {{"options", "A,B"}, {"multiSelect", "sim"}}})}}}},
       [](Snapshot& s) {
         // Options lose just the entries without a text label: A, 2, {x: y} and B leave A and B.
         // The second item keeps its place with defaults, since its text is absent, its options
         // are a string and "sim" is not a Boolean.
         s.question = VoiceController::Question{"q1", {{"Qual?", {"A", "B"}, true}, {"", {}, false}}};
       }},
      {"question whose options hold a string",
       {{"type", "question"},
        {"question",
         {{"id", "q1"},
          {"questions",
           json::array({{{"question", "Q"}, {"options", json::array({{{"label", "A"}}, "B"})}}})}}}},
       [](Snapshot& s) {
         // An option that is no object empties the whole list, so even the well-formed A is gone;
         // the row above drops single objects only.
         s.question = VoiceController::Question{"q1", {{"Q", {}, false}}};
       }},
      {"question with no items",
       {{"type", "question"}, {"question", {{"id", "q2"}, {"questions", json::array()}}}},
       [](Snapshot& s) {
         // An empty list still opens a question, unlike a missing one, which clears it.
         s.question = VoiceController::Question{"q2", {}};
       }},
      // A malformed question clears the open one.
      {"questions holding a string",
       {{"type", "question"}, {"question", {{"id", "q1"}, {"questions", json::array({"Qual?"})}}}},
       [](Snapshot& s) { s.question.reset(); }},
      {"question id a number",
       {{"type", "question"}, {"question", {{"id", 1}, {"questions", json::array()}}}},
       [](Snapshot& s) { s.question.reset(); }},
      {"question without questions",
       {{"type", "question"}, {"question", {{"id", "q1"}}}},
       [](Snapshot& s) { s.question.reset(); }},
      {"question not an object",
       {{"type", "question"}, {"question", "q1"}},
       [](Snapshot& s) { s.question.reset(); }},
      {"question absent", {{"type", "question"}}, [](Snapshot& s) { s.question.reset(); }},
  };
  for (const Row& r : rows) {
    // Starts over for each row, so that no row sees what the one before left behind; the snapshot
    // below has to be taken after it.
    SetUp();
    Snapshot want = snap();
    r.want(want);
    // A message that does not get through ends the test here, while a wrong field below only
    // reports its row and lets the others run.
    ASSERT_TRUE(post(r.message)) << r.name;
    EXPECT_TRUE(snap() == want) << r.name;
  }
}

// Messages are dropped whole when they are no object, when their type is unknown or when a
// required field is missing or of another type. The type has to match exactly: "User" and "user "
// with a trailing space are both unknown.
TEST_F(VoiceBridge, MalformedMessagesChangeNothing) {
  const json messages[] = {
      "state",
      json::array({{{"type", "user"}, {"text", "x"}}}),
      nullptr,
      42,
      true,
      json::object(),
      {{"text", "sem tipo"}},
      {{"type", 1}, {"text", "x"}},
      {{"type", nullptr}},
      {{"type", json::array({"user"})}, {"text", "x"}},
      {{"type", "User"}, {"text", "x"}},
      {{"type", "transcript"}, {"text", "x"}},
      {{"type", "user "}, {"text", "x"}},
      // Required fields absent or of another type.
      {{"type", "code"}, {"lang", "sh"}},
      {{"type", "code"}, {"code", 5}},
      {{"type", "media"}, {"filename", "a.png"}},
      {{"type", "media"}, {"sessionId", "c1"}},
      {{"type", "media"}, {"sessionId", 7}, {"filename", "a.png"}},
      {{"type", "artifact"}, {"title", "x"}},
      {{"type", "artifact"}, {"id", 3}},
      {{"type", "tool"}, {"name", "Bash"}},
      {{"type", "tool"}, {"id", 1}, {"name", "Bash"}},
      {{"type", "tool"}, {"id", "t2"}},
      {{"type", "tool"}, {"id", "t2"}, {"name", 5}},
  };
  for (const json& m : messages) {
    SetUp();
    const Snapshot before = snap();
    // Leaves out what SetUp's own messages announced, so anything found below comes from this
    // message.
    voice_changes.clear();
    voice->receive(m);
    EXPECT_TRUE(snap() == before) << m.dump();
    // Catches what the snapshot cannot: a field written again with the value it already had.
    EXPECT_TRUE(voice_changes.empty()) << m.dump();
  }
}

// The stage holds eight entries, oldest first, and a full stage loses its front entry to a new
// one.
TEST_F(VoiceBridge, TheStageKeepsTheLastEightAndARepeatMovesToTheEndWithFocus) {
  voice->receive({{"type", "turn"}});
  voice->receive({{"type", "stop"}});
  // The turn left a.png on the stage, so f1 to f7 fill the other seven places, f8 drops a.png and
  // f9 drops f1. That leaves f2 to f9.
  for (int i = 1; i <= 9; ++i) voice->receive(media_message("f" + std::to_string(i) + ".png"));
  std::vector<Stage> want;
  for (int i = 2; i <= 9; ++i) want.push_back(media("f" + std::to_string(i) + ".png"));
  EXPECT_EQ(voice->stage(), want);
  EXPECT_EQ(voice->focused(), "m:f9.png");
  // a.png from SetUp was pushed out by the ninth.
  voice->receive(media_message("f2.png"));
  // f2 was at the front; its repeat moves it behind f9. The count stays at eight, so f3 is not
  // pushed out.
  want.erase(want.begin());
  want.push_back(media("f2.png"));
  EXPECT_EQ(voice->stage(), want);
  EXPECT_EQ(voice->focused(), "m:f2.png");
}

TEST_F(VoiceBridge, CodeTakesNoFocusAndATurnRemovesOnlyCode) {
  voice->receive({{"type", "code"}, {"code", "ls -la"}, {"lang", "sh"}});
  // Still the image from SetUp, although the code came later.
  EXPECT_EQ(voice->focused(), "m:a.png");
  voice->receive({{"type", "code"}, {"code", "pwd"}});
  voice->receive({{"type", "artifact"}, {"id", "r1"}});
  // The same code again moves to the end without taking the focus.
  voice->receive({{"type", "code"}, {"code", "ls -la"}, {"lang", "bash"}});
  // Focus and position are separate: the repeated code is now last, yet the artifact keeps the
  // focus.
  EXPECT_EQ(voice->focused(), "a:r1");
  // Code entries are matched by their text alone, so `ls -la` as bash replaces the one sent as sh
  // and brings its own language along. Only one copy remains, behind the artifact.
  EXPECT_EQ(voice->stage(), (std::vector<Stage>{media("a.png"), Stage{Stage::Code{"", "pwd"}},
                                                Stage{Stage::Artifact{"r1", std::nullopt}},
                                                Stage{Stage::Code{"bash", "ls -la"}}}));
  voice->receive({{"type", "turn"}});
  // Both code entries go; the image and the artifact keep their order.
  EXPECT_EQ(voice->stage(), (std::vector<Stage>{media("a.png"), Stage{Stage::Artifact{"r1", std::nullopt}}}));
  // The focus is cleared even though a:r1, the entry it named, is still on the stage.
  EXPECT_EQ(voice->focused(), std::nullopt);
  EXPECT_TRUE(voice->tools().empty());
}

// Artifacts differ from media and code here: a repeated id edits the entry where it stands and
// does not move it to the end.
TEST_F(VoiceBridge, AKnownArtifactChangesItsTitleInPlaceAndKeepsTheFocus) {
  voice->receive({{"type", "artifact"}, {"id", "r1"}, {"title", "Rascunho"}});
  // Placed behind the artifact so that a move would show in the order, and it takes the focus so
  // that a wrongly regained one would show too.
  voice->receive(media_message("b.png"));
  voice_changes.clear();
  voice->receive({{"type", "artifact"}, {"id", "r1"}, {"title", "Final"}});
  EXPECT_EQ(voice->stage(),
            (std::vector<Stage>{media("a.png"), Stage{Stage::Artifact{"r1", "Final"}}, media("b.png")}));
  EXPECT_EQ(voice->focused(), "m:b.png");
  // One announcement, for the stage alone: the focus did not change, so it is not announced.
  EXPECT_EQ(voice_changes, std::vector<VoiceField>{VoiceField::stage});
  // The same title again still announces the in-place edit.
  voice_changes.clear();
  voice->receive({{"type", "artifact"}, {"id", "r1"}, {"title", "Final"}});
  // The title is not compared with the old one first, so listeners must expect a stage change that
  // alters nothing.
  EXPECT_EQ(voice_changes, std::vector<VoiceField>{VoiceField::stage});
}

// The prefix keeps the kinds apart, so an image and an artifact of the same name cannot be taken
// for each other. Matching a repeat and naming the focus both rest on these ids.
TEST_F(VoiceBridge, StageIdsAreByKind) {
  EXPECT_EQ(media("x.png").id(), "m:x.png");
  EXPECT_EQ((Stage{Stage::Artifact{"r1", "t"}}.id()), "a:r1");
  const std::string a = Stage{Stage::Code{"sh", "ls"}}.id();
  // rfind() from position 0 can match only at the start, so this asks whether the id begins with
  // c:.
  EXPECT_EQ(a.rfind("c:", 0), 0u);
  EXPECT_GT(a.size(), 2u);
  // The search starts behind the two characters of c: and finds nothing but digits. The number
  // itself is not pinned down, only its form.
  EXPECT_EQ(a.find_first_not_of("0123456789", 2), std::string::npos);
  EXPECT_EQ(a, (Stage{Stage::Code{"python", "ls"}}.id()));  // the language does not count
  // One trailing space makes it another piece of code: the text is not trimmed before the id is
  // made.
  EXPECT_NE(a, (Stage{Stage::Code{"sh", "ls "}}.id()));
}

// Steps are kept by arrival, not by id: a repeated id adds a step, and the list drops its oldest
// beyond twelve.
TEST_F(VoiceBridge, ToolsKeepTheLastTwelveAndDoneMarksTheFirstWithTheId) {
  voice->receive({{"type", "turn"}});
  for (int i = 1; i <= 13; ++i)
    voice->receive({{"type", "tool"}, {"id", "t" + std::to_string(i)}, {"name", "Bash"}});
  ASSERT_EQ(voice->tools().size(), 12u);
  // Thirteen starts leave t2 to t13.
  EXPECT_EQ(voice->tools().front().id, "t2");
  EXPECT_EQ(voice->tools().back().id, "t13");
  voice->receive({{"type", "tool"}, {"id", "t5"}, {"name", "Read"}});  // the same id again
  voice->receive({{"type", "tool"}, {"id", "t5"}, {"done", true}, {"isError", true}});
  // Two steps now have the id t5, so the count shows that only one of them was marked.
  int done = 0;
  for (const Step& s : voice->tools()) done += s.done ? 1 : 0;
  EXPECT_EQ(done, 1);
  // t2 left with the fourteenth step: t3, t4, t5, ...
  EXPECT_TRUE(voice->tools()[2].done);
  EXPECT_TRUE(voice->tools()[2].error);
  EXPECT_EQ(voice->tools()[2].id, "t5");
  // The later t5, the one named Read, is still running.
  EXPECT_FALSE(voice->tools().back().done);
}

// The scripts are compared as whole strings and in order. Each starts with a check for
// window.veskVoice, so it does nothing on a page that has not defined that object.
TEST_F(VoiceBridge, ScriptsReachThePage) {
  voice->set_muted(true);
  voice->set_muted(true);  // unchanged flag, sent again
  voice->set_muted(false);
  // The id q0 comes from the open question, not from the caller. Answering closes the question,
  // which is why the next call adds no script and five calls leave four.
  voice->answer({{"Q?", "A, B"}});
  voice->answer({{"Q?", "A"}});  // no open question any more
  EXPECT_EQ(page().scripts, (std::vector<std::string>{
                                "window.veskVoice && window.veskVoice.mute(true)",
                                "window.veskVoice && window.veskVoice.mute(true)",
                                "window.veskVoice && window.veskVoice.mute(false)",
                                R"(window.veskVoice && window.veskVoice.answer("q0", {"Q?":"A, B"}))",
                            }));
  EXPECT_EQ(voice->question(), std::nullopt);
  EXPECT_FALSE(voice->muted());
}

// A question is cleared when its answer could be written, whether or not a page is there to get
// it.
TEST_F(VoiceBridge, AnswerWithoutAPageClearsTheQuestionAndAnUnwritableAnswerKeepsIt) {
  voice->answer({{"Q?", std::string("\xff\xfe")}});  // not UTF-8: no JSON for it
  EXPECT_TRUE(page().scripts.empty());
  // It stays open, so the next answer still has a question to close.
  EXPECT_TRUE(voice->question().has_value());
  // Taken before stop(), so that the closed page's scripts can still be read afterwards.
  auto shown = views.last();
  voice->stop();
  voice->answer({{"Q?", "A"}});
  EXPECT_EQ(voice->question(), std::nullopt);
  // Only the script from stop() is there: the answer after it cleared the question but was sent
  // nowhere.
  EXPECT_EQ(shown->scripts, std::vector<std::string>{close_script()});
  voice_changes.clear();
  voice->set_muted(true);
  // The flag changes and is announced without a page too; the script count below shows that
  // nothing was sent.
  EXPECT_EQ(voice_changes, std::vector<VoiceField>{VoiceField::muted});
  EXPECT_EQ(shown->scripts.size(), 1u);
}

// The id stands inside a quoted JavaScript string, where a bare quote or line break would end or
// break the literal. The rows check that what comes out is still one string.
TEST(VoiceScripts, AnswerScriptsParseWhateverTheQuestionId) {
  struct Row {
    std::string id;
    std::string want_id;  // as written inside the quotes
  };
  // Quotes and backslashes are dropped, so a"b and a\b both give ab. Control characters and the
  // separators U+2028 and U+2029 become escapes, and other text such as ção passes unchanged. The
  // row with a zero byte gives its length, 3, because a plain C string would end at that byte.
  const Row rows[] = {
      {"q1", "q1"},
      {"a\"b", "ab"},
      {"a\\b", "ab"},
      {"\"); alert(1); (\"", "); alert(1); ("},
      {"\\\"); fetch('//x'); //", "); fetch('//x'); //"},
      {"a\nb", "a\\nb"},
      {"a\r\nb", "a\\r\\nb"},
      {"a\u2028b\u2029c", "a\\u2028b\\u2029c"},
      {std::string("a\0b", 3), "a\\u0000b"},
      {"tab\there", "tab\\u0009here"},
      {"ção", "ção"},
      {"", ""},
  };
  for (const Row& r : rows) {
    // The answers go through JSON instead, so the quotes and the line break in the question are
    // escaped and kept, where the id would lose its quotes.
    auto script = answer_script(r.id, {{"Pergunta \"1\"\n", "Sim, agora"}});
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(*script, "window.veskVoice && window.veskVoice.answer(\"" + r.want_id +
                           "\", {\"Pergunta \\\"1\\\"\\n\":\"Sim, agora\"})");
    EXPECT_EQ(script->find('\n'), std::string::npos);
  }
  // No answers still make a script, with an empty object.
  EXPECT_EQ(answer_script("q", {}), R"(window.veskVoice && window.veskVoice.answer("q", {}))");
  // The byte C3 opens a two-byte UTF-8 character that never gets its second byte, so there is no
  // script at all rather than one with the value left out.
  EXPECT_EQ(answer_script("q", {{"x", "\xc3"}}), std::nullopt);
  EXPECT_EQ(close_script(), "window.veskVoice && window.veskVoice.close()");
  EXPECT_EQ(mute_script(false), "window.veskVoice && window.veskVoice.mute(false)");
}

}  // namespace
}  // namespace qv::notch
