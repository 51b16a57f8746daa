/*
 * Feeds stream lines to apply_stream_line and compares the resulting LiveTurn and StreamStep with
 * tables of expected values. Feed carries the turn, the StreamRun and the last step from line to
 * line, and stops applying lines once a step other than go_on comes back. One table checks the
 * state after a whole sequence of lines, a second checks the change bits of a single line after
 * some set-up lines, and a last test fixes how parts are joined into the live text.
 */
#include "event_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv::notch {
namespace {

// The live turn as following a conversation leaves it, before the first event.
LiveTurn followed() {
  LiveTurn t;
  t.live_running = true;
  t.orb = MascotState::thinking;
  return t;
}

// Stands in for the reader of a stream. The turn and the run are separate members because a turn
// can outlive a run: a test can put a new StreamRun beside the same turn.
struct Feed {
  LiveTurn turn = followed();
  StreamRun run;
  StreamStep last = StreamStep::go_on;
  std::uint32_t changed = 0;  // of the last line
  int lines_after_end = 0;

  void feed(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      if (last != StreamStep::go_on) {
        ++lines_after_end;  // the store stops reading once the stream ended
        continue;
      }
      LineOutcome o = apply_stream_line(line, run, turn);
      last = o.step;
      changed = o.changed;
      // While the stream goes on, the live text must equal the join of the run's parts after each
      // line, also after lines that are skipped. The line that ends the stream is left out of this
      // check: for an error the expected text is the message, not the partial answer gathered so
      // far.
      if (o.step == StreamStep::go_on) {
        EXPECT_EQ(turn.live_text, join_parts(run.parts)) << "after " << line;
      }
    }
  }
};

// Writes the usual form with one blank after the colon. Rows about the prefix itself spell their
// lines out instead.
std::string ev(const std::string& json) {
  return "data: " + json;
}

// The defaults of step, orb and live_running match what followed() and a new Feed start with, so a
// row names them just when it expects something else. The rows are filled by position: one with a
// setup or check must also spell out the members before it.
struct Row {
  const char* what;
  std::vector<std::string> lines;
  std::string live_text;
  StreamStep step = StreamStep::go_on;
  MascotState orb = MascotState::thinking;
  bool live_running = true;
  // Runs on the turn before the first line, for state that the row's own lines would not produce.
  std::function<void(LiveTurn&)> setup = nullptr;
  // Runs last, after the comparisons shared by the rows, for the fields those do not look at.
  std::function<void(const LiveTurn&)> check = nullptr;
};

// The rows about text rest on one rule: consecutive deltas grow a single part until something
// closes it. "a", a tool call, "b" gives two parts and "a\n\nb", while a tool result in between
// leaves "ab". A full text event takes the place of the open delta part, and a delta after a text
// starts a new part.
TEST(VeskEvents, Reducer) {
  // Finishing is reported through the step alone: finish_ok and finish_error rows still expect
  // live_running to be true, whereas an idle before any user event clears it and gives ended. Two
  // literals need their odd form. "\xff" is split from the "b" after it because a hex escape would
  // swallow that digit, and the text with an embedded NUL is given its length, 9, because a plain
  // literal would stop at the NUL.
  const Row rows[] = {
      {"two deltas make one part; a text replaces it",
       {ev(R"({"type":"text_delta","text":"Olá, "})"), ev(R"({"type":"text_delta","text":"mundo"})"),
        ev(R"({"type":"text","text":"Olá, mundo!"})")},
       "Olá, mundo!",
       StreamStep::go_on,
       MascotState::answering},
      {"two deltas before the text",
       {ev(R"({"type":"text_delta","text":"a"})"), ev(R"({"type":"text_delta","text":"b"})")},
       "ab",
       StreamStep::go_on,
       MascotState::answering},
      {"a text then a delta make two parts",
       {ev(R"({"type":"text","text":"primeiro"})"), ev(R"({"type":"text_delta","text":"segundo"})")},
       "primeiro\n\nsegundo",
       StreamStep::go_on,
       MascotState::answering},
      {"a tool call ends the delta run",
       {ev(R"({"type":"text_delta","text":"a"})"), ev(R"({"type":"tool_call","id":"t1","name":"Bash"})"),
        ev(R"({"type":"text_delta","text":"b"})")},
       "a\n\nb",
       StreamStep::go_on,
       MascotState::answering},
      {"a tool result does not end the delta run",
       {ev(R"({"type":"text_delta","text":"a"})"), ev(R"({"type":"tool_result","id":"t1"})"),
        ev(R"({"type":"text_delta","text":"b"})")},
       "ab",
       StreamStep::go_on,
       MascotState::answering},
      {"a delta without text after a tool call adds an empty part",
       {ev(R"({"type":"text","text":"a"})"), ev(R"({"type":"tool_call","id":"t","name":"x"})"),
        ev(R"({"type":"text_delta"})")},
       "a\n\n",
       StreamStep::go_on,
       MascotState::answering},
      {"user starts a turn: text, steps and files go, the prompt and question stay",
       {ev(R"({"type":"text_delta","text":"velho"})"), ev(R"({"type":"user"})")},
       "",
       StreamStep::go_on,
       MascotState::answering,
       true,
       [](LiveTurn& t) {
         // Filled in by hand so that the check can tell what the user event clears from what it
         // keeps. The expected orb is answering because the delta "velho" set it and a user event
         // without text leaves it alone.
         t.last_prompt = "pergunta";
         t.live_steps = {Step{"s", "Bash", true, false}};
         t.live_files = {FileRef{"a.png", "image/png"}};
         t.live_question = VoiceQuestion{"q1", {}};
       },
       [](const LiveTurn& t) {
         EXPECT_EQ(t.last_prompt, "pergunta");
         EXPECT_TRUE(t.live_steps.empty());
         EXPECT_TRUE(t.live_files.empty());
         // Returns from this lambda when the question is gone, so the next line does not read an
         // empty optional.
         ASSERT_TRUE(t.live_question);
         EXPECT_EQ(t.live_question->id, "q1");
       }},
      {"user with a text sets the prompt",
       {ev(R"({"type":"user","text":"Resume isto"})")},
       "",
       StreamStep::go_on,
       MascotState::thinking,
       true,
       nullptr,
       [](const LiveTurn& t) { EXPECT_EQ(t.last_prompt, "Resume isto"); }},
      {"idle first: stopped, nothing finished",
       {ev(R"({"type":"idle"})"), ev(R"({"type":"text_delta","text":"depois"})")},
       "",
       StreamStep::ended,
       MascotState::idle,
       false},
      {"idle first keeps an orb that is neither thinking nor answering",
       {ev(R"({"type":"idle"})")},
       "",
       StreamStep::ended,
       MascotState::done,
       false,
       [](LiveTurn& t) { t.orb = MascotState::done; }},
      {"user then idle finishes the turn",
       {ev(R"({"type":"user","text":"p"})"), ev(R"({"type":"text_delta","text":"r"})"),
        ev(R"({"type":"idle"})")},
       "r",
       StreamStep::finish_ok,
       MascotState::answering},
      {"done with a text when none came",
       {ev(R"({"type":"done","text":"Resposta final"})")},
       "Resposta final",
       StreamStep::finish_ok},
      {"done with an empty text",
       {ev(R"({"type":"tool_call","id":"t","name":"x"})"), ev(R"({"type":"done","text":""})")},
       "",
       StreamStep::finish_ok},
      {"done after deltas keeps them",
       {ev(R"({"type":"text_delta","text":"parcial"})"), ev(R"({"type":"done","text":"outra coisa"})")},
       "parcial",
       StreamStep::finish_ok,
       MascotState::answering},
      {"done with isError", {ev(R"({"type":"done","isError":true})")}, "", StreamStep::finish_error},
      {"done with isError 1 is no error", {ev(R"({"type":"done","isError":1})")}, "", StreamStep::finish_ok},
      {"error without a message",
       {ev(R"({"type":"text_delta","text":"meio"})"), ev(R"({"type":"error"})")},
       "Não consegui responder.",
       StreamStep::finish_error,
       MascotState::answering},
      {"error with a message",
       {ev(R"({"type":"error","message":"Limite atingido."})")},
       "Limite atingido.",
       StreamStep::finish_error},
      {"two tool calls with one id give one step; thinking after each",
       {ev(R"({"type":"tool_call","id":"t1","name":"mcp__notion__search"})"),
        ev(R"({"type":"text_delta","text":"a"})"), ev(R"({"type":"tool_call","id":"t1","name":"Outro"})")},
       "a",
       StreamStep::go_on,
       MascotState::thinking,
       true,
       nullptr,
       [](const LiveTurn& t) {
         // The second call repeats the id t1, so it adds no step and its name "Outro" is dropped.
         // It still moves the orb from answering, set by the delta, back to thinking. The stored
         // name is the friendly form of mcp__notion__search.
         EXPECT_EQ(t.live_steps, (std::vector<Step>{Step{"t1", "Notion \u00B7 search", false, false}}));
       }},
      {"a tool call without a name adds no step but thinks",
       {ev(R"({"type":"text_delta","text":"a"})"), ev(R"({"type":"tool_call","id":"t1"})")},
       "a",
       StreamStep::go_on,
       MascotState::thinking,
       true,
       nullptr,
       [](const LiveTurn& t) { EXPECT_TRUE(t.live_steps.empty()); }},
      {"tool results complete the matching step",
       {ev(R"({"type":"tool_call","id":"t1","name":"a"})"),
        ev(R"({"type":"tool_call","id":"t2","name":"b"})"),
        ev(R"({"type":"tool_result","id":"t2","isError":true})"), ev(R"({"type":"tool_result","id":"t1"})"),
        ev(R"({"type":"tool_result","id":"nenhum"})")},
       "",
       StreamStep::go_on,
       MascotState::thinking,
       true,
       nullptr,
       [](const LiveTurn& t) {
         // The third member tells that a result has come, the fourth that it was an error, so t2
         // has both set and t1 just the first. Steps stay in the order of the calls although t2's
         // result arrives first, and the result for "nenhum" matches no step and adds none.
         EXPECT_EQ(t.live_steps,
                   (std::vector<Step>{Step{"t1", "a", true, false}, Step{"t2", "b", true, true}}));
       }},
      {"attachments are unique by file name, the first kept",
       {ev(R"({"type":"attachment","filename":"a.png","mimetype":"image/png"})"),
        ev(R"({"type":"attachment","filename":"a.png","mimetype":"image/jpeg"})"),
        ev(R"({"type":"attachment","filename":"b.pdf"})"), ev(R"({"type":"attachment","mimetype":"x/y"})")},
       "",
       StreamStep::go_on,
       MascotState::thinking,
       true,
       nullptr,
       [](const LiveTurn& t) {
         // The later a.png does not overwrite the type of the first. A missing mimetype becomes an
         // empty string, while an attachment without a filename is dropped.
         EXPECT_EQ(t.live_files, (std::vector<FileRef>{FileRef{"a.png", "image/png"}, FileRef{"b.pdf", ""}}));
       }},
      {"a question with items, options and multi-select",
       {ev(R"({"type":"question","id":"q1","questions":[
             {"question":"Qual período comparo?","options":[{"label":"Agosto"},{"value":"x"},{"label":"Julho e agosto"}]},
             {"options":[{"label":"A"}],"multiSelect":true},
             {"question":"Livre","options":[{"label":"A"},2]}]})")},
       "",
       StreamStep::go_on,
       MascotState::thinking,
       true,
       nullptr,
       [](const LiveTurn& t) {
         // In the first item the option without a label is dropped and its neighbours stay. The
         // second item lacks its question and gets an empty one. In the third, the stray 2 makes
         // the options array malformed, so the valid "A" goes too and the list is empty.
         VoiceQuestion want{"q1",
                            {{"Qual período comparo?", {"Agosto", "Julho e agosto"}, false},
                             {"", {"A"}, true},
                             {"Livre", {}, false}}};
         EXPECT_EQ(t.live_question, want);
       }},
      {"a question with no items",
       {ev(R"({"type":"question","id":"q2","questions":[]})")},
       "",
       StreamStep::go_on,
       MascotState::thinking,
       true,
       nullptr,
       [](const LiveTurn& t) {
         // An empty list of items is still an open question, distinct from no question at all. The
         // next row shows what is refused: a stray element among the items, a missing id and a
         // missing list.
         EXPECT_EQ(t.live_question, (VoiceQuestion{"q2", {}}));
       }},
      {"malformed questions change nothing",
       {ev(R"({"type":"question","id":"q3","questions":[{"question":"a"},"b"]})"),
        ev(R"({"type":"question","questions":[]})"), ev(R"({"type":"question","id":"q4"})")},
       "",
       StreamStep::go_on,
       MascotState::thinking,
       true,
       nullptr,
       [](const LiveTurn& t) { EXPECT_EQ(t.live_question, std::nullopt); }},
      {"question_answered removes the question",
       {ev(R"({"type":"question","id":"q1","questions":[]})"), ev(R"({"type":"question_answered"})")},
       "",
       StreamStep::go_on,
       MascotState::thinking,
       true,
       nullptr,
       [](const LiveTurn& t) { EXPECT_EQ(t.live_question, std::nullopt); }},
      {"data lines with and without blanks are read; other lines are skipped",
       {"data:{\"type\":\"text_delta\",\"text\":\"a\"}",
        "data: \t {\"type\":\"text_delta\",\"text\":\"b\"} \t", "event: message", ": comentário", "",
        "data: não é json", "data: [1,2]", R"(data: {"type":1})", R"(data: {"text":"sem tipo"})",
        R"(data:{"type":"text_delta","text":"c"})", R"(DATA: {"type":"idle"})"},
       "abc",
       StreamStep::go_on,
       MascotState::answering},
      {"bytes that are no UTF-8 are replaced and the event still applies",
       {ev("{\"type\":\"text_delta\",\"text\":\"a\xff"
           "b\xc3\"}")},
       "a\uFFFD"
       "b\uFFFD",
       StreamStep::go_on,
       MascotState::answering},
      {"a lone surrogate escape reads as U+FFFD and the rest of the line still applies",
       {ev(R"({"type":"text_delta","text":"\ud800\udc00ok \ud800 fim"})"),
        ev(R"({"type":"tool_call","id":"t\udfff","name":"Bash"})"),
        ev(R"({"type":"attachment","filename":"a\udbff.pdf","mimetype":"application/pdf"})")},
       "\U00010000ok \uFFFD fim",
       StreamStep::go_on,
       MascotState::thinking,
       true,
       nullptr,
       [](const LiveTurn& t) {
         ASSERT_EQ(t.live_steps.size(), 1u);
         EXPECT_EQ(t.live_steps[0].id, "t\uFFFD");
         ASSERT_EQ(t.live_files.size(), 1u);
         EXPECT_EQ(t.live_files[0].filename, "a\uFFFD.pdf");
       }},
      {"an escaped U+0000 is kept in the stored text",
       {ev(R"({"type":"text_delta","text":"a\u0000b c"})"), ev(R"({"type":"text_delta","text":" fim"})")},
       std::string("a\0b c fim", 9),
       StreamStep::go_on,
       MascotState::answering},
      {"an unknown event changes nothing",
       {ev(R"({"type":"text","text":"x"})"), ev(R"({"type":"heartbeat"})")},
       "x"},
      {"a stale text is joined again at the first event",
       {ev(R"({"type":"tool_call","id":"t","name":"n"})")},
       "",
       StreamStep::go_on,
       MascotState::thinking,
       true,
       [](LiveTurn& t) { t.live_text = "sobra de antes"; }},
  };
  for (const Row& r : rows) {
    // Failures inside the setup and check lambdas do not mention the row; the trace adds its
    // description to them.
    SCOPED_TRACE(r.what);
    // A new Feed for each row, so no parts, steps or end of stream carry over from the row before.
    Feed run;
    if (r.setup) r.setup(run.turn);
    run.feed(r.lines);
    EXPECT_EQ(run.turn.live_text, r.live_text);
    EXPECT_EQ(run.last, r.step);
    EXPECT_EQ(run.turn.orb, r.orb) << name_of(run.turn.orb);
    EXPECT_EQ(run.turn.live_running, r.live_running);
    // Rows without a check hold an empty function, and calling that would throw.
    if (r.check) r.check(run.turn);
  }
}

// Observers are told only about fields whose value really changed.
TEST(VeskEvents, ChangedBitsNameOnlyRealChanges) {
  // Hides the outer Row inside this test; here the lines before are kept apart from the single
  // line whose bits are judged.
  struct Row {
    const char* what;
    std::vector<std::string> before;
    std::string line;
    // Compared as a whole mask, so a bit too many fails just like a missing one.
    std::uint32_t want;
    bool new_run = false;  // the line starts a new stream run on the same turn
  };
  // Bits depend on the state before the line as well as on the event. The first delta also turns
  // the orb from thinking to answering and reports two bits; the second finds it answering and
  // reports the text alone. Likewise a tool call while the orb is thinking reports just the steps.
  const Row rows[] = {
      {"first delta", {}, ev(R"({"type":"text_delta","text":"a"})"), live_text_changed | orb_changed},
      {"second delta",
       {ev(R"({"type":"text_delta","text":"a"})")},
       ev(R"({"type":"text_delta","text":"b"})"),
       live_text_changed},
      {"empty delta",
       {ev(R"({"type":"text_delta","text":"a"})")},
       ev(R"({"type":"text_delta","text":""})"),
       0},
      {"text equal to the delta run",
       {ev(R"({"type":"text_delta","text":"a"})")},
       ev(R"({"type":"text","text":"a"})"),
       0},
      {"tool call while thinking", {}, ev(R"({"type":"tool_call","id":"t","name":"n"})"), live_steps_changed},
      {"repeated tool result",
       {ev(R"({"type":"tool_call","id":"t","name":"n"})"), ev(R"({"type":"tool_result","id":"t"})")},
       ev(R"({"type":"tool_result","id":"t"})"),
       0},
      {"user on an empty turn", {}, ev(R"({"type":"user"})"), 0},
      {"not an event", {}, "retry: 100", 0},
      {"question answered with none open", {}, ev(R"({"type":"question_answered"})"), 0},
      {"the same final text again in a new run",
       {ev(R"({"type":"done","text":"Resposta final"})")},
       ev(R"({"type":"done","text":"Resposta final"})"),
       0,
       true},
      {"another final text in a new run",
       {ev(R"({"type":"done","text":"Resposta final"})")},
       ev(R"({"type":"done","text":"Outra resposta"})"),
       live_text_changed,
       true},
  };
  for (const Row& r : rows) {
    Feed run;
    run.feed(r.before);
    // The turn keeps its text from the earlier run, so the same final text again must report 0.
    // The step has to be reset as well: the earlier done ended the stream, and Feed would skip the
    // new line and leave the old bits in changed.
    if (r.new_run) {
      run.run = StreamRun{};
      run.last = StreamStep::go_on;
    }
    // Overwrites the bits left by the lines before, so the comparison sees this line alone.
    run.feed({r.line});
    EXPECT_EQ(run.changed, r.want) << r.what;
  }
}

// An empty part still gets its separators: "a", "", "b" joins to "a", two newlines, nothing, two
// newlines, "b". The reducer row that ends in "a\n\n" after a delta without text relies on this.
TEST(VeskEvents, JoinPutsABlankLineBetweenParts) {
  EXPECT_EQ(join_parts({}), "");
  EXPECT_EQ(join_parts({"a"}), "a");
  EXPECT_EQ(join_parts({"a", "", "b"}), "a\n\n\n\nb");
}

}  // namespace
}  // namespace qv::notch
