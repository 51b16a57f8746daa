// The question card: how taps become picks and the answer map, when it answers, its option grid and its
// identity.
#include "question_card.h"

#include <gtest/gtest.h>

#include "card_host.h"

using namespace qv::notch;
using qv::notch::card_testing::CardHost;
using Item = VoiceQuestion::Item;

namespace {

VoiceQuestion question(std::string id, std::vector<Item> items) {
  return {std::move(id), std::move(items)};
}

}  // namespace

// Each case starts from empty Picks and replays its taps through apply_pick. It then checks the
// answer map, whether the question is complete and how many taps reported that they answer by
// themselves. No card is built here, so these rules are tested apart from the layout.
TEST(QuestionPicks, TapsBecomePicksAndTheAnswerMap) {
  const Item single{"Limpar a pasta?", {"Sim, limpa agora", "Não", "Depois"}, false};
  const Item multi{"Quais arquivos?", {"A", "B", "C"}, true};
  const Item other{"Formato?", {"PDF", "PNG"}, false};
  const Item dup_labels{"Qual?", {"Igual", "Igual"}, true};
  const Item no_options{"Diga por voz", {}, false};
  const Item same_text_multi{"Formato?", {"SVG"}, true};
  struct Tap {
    // Index into the case's items. The loop uses it unchecked, so it must be smaller than the
    // number of items.
    std::size_t item;
    std::string label;
  };
  struct Case {
    std::string name;
    std::vector<Item> items;
    std::vector<Tap> taps;
    // Keyed by question text, not by position: two items with the same text share one entry, and
    // an item without a pick still has an entry with an empty string. Several picks are joined
    // with ", " in tap order.
    AnswerMap answer;
    // A question with no items counts as complete, while one unpicked item, even one that has no
    // options to pick, keeps it incomplete.
    bool complete;
    int sends_at_once;  // taps that answer by themselves
  } cases[] = {
      {"single, one tap answers",
       {single},
       {{0, "Sim, limpa agora"}},
       {{"Limpar a pasta?", "Sim, limpa agora"}},
       true,
       1},
      {"multi toggles", {multi}, {{0, "A"}, {0, "B"}, {0, "A"}}, {{"Quais arquivos?", "B"}}, true, 0},
      {"multi keeps tap order", {multi}, {{0, "C"}, {0, "A"}}, {{"Quais arquivos?", "C, A"}}, true, 0},
      {"multi emptied", {multi}, {{0, "A"}, {0, "A"}}, {{"Quais arquivos?", ""}}, false, 0},
      {"two singles, second replaces",
       {single, other},
       {{0, "Não"}, {1, "PDF"}, {1, "PNG"}},
       {{"Limpar a pasta?", "Não"}, {"Formato?", "PNG"}},
       true,
       0},
      {"two singles, one missing",
       {single, other},
       {{1, "PDF"}},
       {{"Limpar a pasta?", ""}, {"Formato?", "PDF"}},
       false,
       0},
      {"duplicate labels: one tap picks the label",
       {dup_labels},
       {{0, "Igual"}},
       {{"Qual?", "Igual"}},
       true,
       0},
      {"duplicate labels: a second tap removes every occurrence",
       {dup_labels},
       {{0, "Igual"}, {0, "Igual"}},
       {{"Qual?", ""}},
       false,
       0},
      {"no items", {}, {}, {}, true, 0},
      {"an item without options",
       {no_options, other},
       {{1, "PDF"}},
       {{"Diga por voz", ""}, {"Formato?", "PDF"}},
       false,
       0},
      {"repeated question text shares one pick list",
       {other, same_text_multi},
       {{0, "PDF"}, {1, "SVG"}},
       {{"Formato?", "PDF, SVG"}},
       true,
       0},
  };
  for (const auto& c : cases) {
    const VoiceQuestion q = question("q", c.items);
    Picks picks;
    int at_once = 0;
    // Each true result adds one. Only the lone single-choice item gives 1; a single choice beside
    // another item, or a lone multiple choice, gives 0 because the card then waits for its button.
    for (const auto& t : c.taps) at_once += apply_pick(q, picks, q.items[t.item], t.label);
    EXPECT_EQ(answer_map(q, picks), c.answer) << c.name;
    EXPECT_EQ(question_complete(q, picks), c.complete) << c.name;
    EXPECT_EQ(at_once, c.sends_at_once) << c.name;
  }
}

TEST(QuestionCard, OneSingleItemAnswersOnTheFirstTapWithoutResponder) {
  qv::ManualScheduler sched;
  std::vector<AnswerMap> sent;
  const VoiceQuestion q = question("q1", {{"Limpar a pasta?", {"Sim, limpa agora", "Não", "Depois"}, false}});
  // The builder captures q and sent by reference, so both must outlive the host.
  CardHost h(sched, [&] { return QuestionCard(q, [&](const AnswerMap& a) { sent.push_back(a); }); },
             {360, 200});
  EXPECT_TRUE(h.shows("O Vesk está perguntando — toque ou fale"));
  // An empty frame means the button is not laid out at all, which is more than being disabled.
  EXPECT_FALSE(h.rt.frame_of("responder"));
  ASSERT_TRUE(h.click("option-0"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (AnswerMap{{"Limpar a pasta?", "Sim, limpa agora"}}));
}

TEST(QuestionCard, AnOptionThatFitsItsChipStaysOnOneLine) {
  qv::ManualScheduler sched;
  const VoiceQuestion q =
      question("q1", {{"Qual período comparo?", {"Agosto", "Julho e agosto", "O ano todo"}, false}});
  CardHost h(sched, [&] { return QuestionCard(q, {}); }, {600, 200});
  // "Agosto" is short enough for one line, so its chip gives the height to compare with. If "Julho
  // e agosto" wrapped, its chip would be taller.
  const auto one = h.rt.frame_of("option-0");
  const auto two = h.rt.frame_of("option-1");
  ASSERT_TRUE(one && two);
  // Every chip of the row is as tall as one line of its label: none wraps while its chip has room.
  EXPECT_EQ(two->height, one->height);
}

TEST(QuestionCard, ResponderWaitsUntilEveryItemHasAPick) {
  qv::ManualScheduler sched;
  std::vector<AnswerMap> sent;
  const VoiceQuestion q =
      question("q2", {{"Formato?", {"PDF", "PNG"}, false}, {"Quais?", {"A", "B", "C", "D"}, true}});
  CardHost h(sched, [&] { return QuestionCard(q, [&](const AnswerMap& a) { sent.push_back(a); }); },
             {400, 260});
  // The click succeeds even on the disabled button, because it only needs the view to be there.
  // The proof that nothing was answered is that sent stays empty.
  ASSERT_TRUE(h.click("responder"));
  EXPECT_TRUE(sent.empty()) << "disabled while incomplete";
  // A chip's label starts with its position within its own item, so "2 PNG" is the second option
  // of the first item and "4 D" the fourth of the second.
  h.click(h.find("2 PNG")->frame.center());
  EXPECT_TRUE(sent.empty()) << "a question of two items never answers by a tap";
  // Four options: three columns, the fourth on a second row.
  const auto first = h.nodes();
  // Reads the nodes afresh on each call and returns the first button whose label contains the
  // text. A label that is not found gives an empty rectangle, not a failure.
  auto frame = [&](const std::string& label) {
    for (const auto& n : h.nodes())
      if (n.label.find(label) != std::string::npos && n.role == "button") return n.frame;
    return qv::ui::Rect{};
  };
  const auto a = frame("1 A"), c = frame("3 C"), d = frame("4 D");
  EXPECT_LT(a.y + 1, d.y) << "the fourth option wraps";
  // Same left edge as the first option, so the fourth starts the second row in the first column.
  EXPECT_NEAR(a.x, d.x, 0.5);
  EXPECT_GT(c.x, a.x);
  // D is tapped before A so that the expected "D, A" can only come from tap order, not from option
  // order.
  h.click(d.center());
  h.click(a.center());

  ASSERT_TRUE(h.click("responder"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (AnswerMap{{"Formato?", "PNG"}, {"Quais?", "D, A"}}));
}

TEST(QuestionCard, ANewQuestionIdStartsWithNoPicks) {
  qv::ManualScheduler sched;
  std::vector<AnswerMap> sent;
  // Not const: the builder reads q by reference, so a changed id reaches the card at the next
  // refresh.
  VoiceQuestion q = question("q3", {{"Quais?", {"A", "B"}, true}});
  CardHost h(sched, [&] { return QuestionCard(q, [&](const AnswerMap& a) { sent.push_back(a); }); },
             {360, 200});
  ASSERT_TRUE(h.click("option-0"));
  // Only the id changes. With the same text and options, a pick of "A" left over from q3 would
  // make the card complete, and the next click would send it.
  q.id = "q4";
  h.refresh();
  ASSERT_TRUE(h.click("responder"));
  EXPECT_TRUE(sent.empty()) << "the new card has no picks, so it cannot answer yet";
  q.id = "q4";
  ASSERT_TRUE(h.click("option-1"));
  ASSERT_TRUE(h.click("responder"));
  ASSERT_EQ(sent.size(), 1u);
  // Had the earlier pick survived, this would read "A, B".
  EXPECT_EQ(sent[0], (AnswerMap{{"Quais?", "B"}}));
}
