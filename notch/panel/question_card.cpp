/*
 * Turns a question into tappable chips and collects the picks until they can be sent. QuestionCard
 * keeps the picks as component state; each tap goes through apply_pick on a copy, which is stored
 * and, for a one-tap question, sent at once. Otherwise question_complete unlocks the button that
 * sends them. Both ways go through answer_map, so the receiver gets the same form of answer.
 */
#include "question_card.h"

#include <algorithm>

#include "panel_kit.h"
#include "vesk_orb_view.h"

namespace qv::notch {

using ui::Color;
using ui::Font;
using ui::FontWeight;
using ui::View;

// An entry with an empty list counts as unanswered: apply_pick leaves one behind when the last
// label of a multiple choice is switched off.
bool question_complete(const VoiceQuestion& question, const Picks& picks) {
  return std::all_of(question.items.begin(), question.items.end(), [&](const VoiceQuestion::Item& item) {
    auto it = picks.find(item.question);
    return it != picks.end() && !it->second.empty();
  });
}

// The result depends on the question's shape alone, not on what the tap changed. With picks S and
// M on a multiple-choice item, a tap on S leaves M; on a single-choice item it leaves just S.
bool apply_pick(const VoiceQuestion& question, Picks& picks, const VoiceQuestion::Item& item,
                const std::string& label) {
  // The count check keeps a lookup from inserting an empty entry; the list is changed as a copy
  // and written back below.
  std::vector<std::string> current =
      picks.count(item.question) ? picks[item.question] : std::vector<std::string>{};
  // Tapping the chosen label of a single choice again keeps it, so such an item cannot go back to
  // having no pick.
  if (!item.multi) {
    current = {label};
  } else if (std::find(current.begin(), current.end(), label) != current.end()) {
    current.erase(std::remove(current.begin(), current.end(), label), current.end());
  } else {
    current.push_back(label);
  }
  picks[item.question] = std::move(current);
  return question.items.size() == 1 && !question.items[0].multi;
}

// Walks the question's items, not the picks, so entries for other texts are ignored and an
// unanswered item still gets an empty string. Labels are joined in the order they were tapped: B,
// then A gives "B, A".
AnswerMap answer_map(const VoiceQuestion& question, const Picks& picks) {
  AnswerMap out;
  for (const auto& item : question.items) {
    std::string joined;
    if (auto it = picks.find(item.question); it != picks.end()) {
      for (const auto& label : it->second) {
        if (!joined.empty()) joined += ", ";
        joined += label;
      }
    }
    out[item.question] = joined;
  }
  return out;
}

View FlowOptions(const std::vector<std::string>& options, const std::vector<std::string>& selected,
                 std::function<void(const std::string&)> on_pick) {
  // No options still give one column, two give two, and five give three columns over two rows.
  const int columns = std::clamp(int(options.size()), 1, 3);
  std::vector<View> chips;
  for (std::size_t i = 0; i < options.size(); ++i) {
    // A reference into `options`, which may be gone by the time of a tap; the button's closure
    // therefore captures its own copy of the string. Selection goes by label, so equal labels
    // light up together, while the ids use the position and stay distinct.
    const std::string& label = options[i];
    const bool on = std::find(selected.begin(), selected.end(), label) != selected.end();
    const Color ink = on ? Color::black() : Ink::fg();
    View number =
        ui::text(std::to_string(i + 1))
            .font(Font::system(10, FontWeight::bold, ui::FontDesign::rounded))
            .foreground(ink)
            .frame(16, 16)
            .background(ui::fill(ui::Shape::circle(), on ? Color::black(0.25) : Color::white(0.12)));
    View row =
        ui::hstack(ui::VAlign::center, 6,
                   {number, ui::text(label)
                                .font(Font::system(12, FontWeight::medium))
                                .foreground(ink)
                                .line_limit(2)
                                .multiline_alignment(ui::TextAlignment::leading)})
            .padding(ui::EdgeInsets{6, 8, 6, 8})
            .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, std::nullopt, ui::Alignment::leading())
            .background(ui::fill(ui::Shape::rounded_rect(9), on ? VeskOrbView::green() : Color::white(0.08)))
            .content_shape(ui::Shape::rounded_rect(9));
    // Cells of a row share its height; each chip keeps its own, at the top of its cell.
    chips.push_back(
        ui::button(row, [on_pick, label] { on_pick(label); })
            .id("option-" + std::to_string(i))
            .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, ui::kInfinity, ui::Alignment::top()));
  }
  return ui::vgrid(columns, 6, 6, std::move(chips));
}

View QuestionCard(const VoiceQuestion& question, std::function<void(const AnswerMap&)> on_answer) {
  // The question and the callback are captured by value, since the component can be rebuilt after
  // the caller's arguments are gone.
  return ui::component([question, on_answer](ui::Scope& s) {
           auto picks = s.state<Picks>({});
           auto send = [question, on_answer](const Picks& p) {
             if (on_answer) on_answer(answer_map(question, p));
           };
           std::vector<View> blocks;
           for (std::size_t i = 0; i < question.items.size(); ++i) {
             const VoiceQuestion::Item& item = question.items[i];
             auto it = picks->find(item.question);
             const std::vector<std::string> chosen =
                 it == picks->end() ? std::vector<std::string>{} : it->second;
             blocks.push_back(
                 ui::vstack(ui::HAlign::leading, 6,
                            {ui::text(item.question).font(Font::system(13, FontWeight::semibold)),
                             FlowOptions(item.options, chosen,
                                         [question, item, picks, send](const std::string& label) {
                                           // The tap changes a copy, stores it, then sends that
                                           // same copy, so the answer includes this tap without
                                           // relying on what `picks` reads right after set().
                                           Picks next = *picks;
                                           const bool now = apply_pick(question, next, item, label);
                                           picks.set(next);
                                           if (now) send(next);
                                         })})
                     .id("item-" + std::to_string(i)));
           }
           // Only the item blocks scroll; the heading and the answer button stay in view however
           // long the question is.
           std::vector<View> rows{ui::hstack(ui::VAlign::center, 5,
                                             {ui::symbol("questionmark.bubble.fill"),
                                              ui::text("O Vesk está perguntando — toque ou fale")})
                                      .font(Font::system(10, FontWeight::bold))
                                      .foreground(VeskOrbView::purple()),
                                  ui::scroll_view(ui::Axis::vertical,
                                                  ui::vstack(ui::HAlign::leading, 10, std::move(blocks))
                                                      .frame_flex(std::nullopt, ui::kInfinity, std::nullopt,
                                                                  std::nullopt, ui::Alignment::leading()),
                                                  true)};
           // The same test as apply_pick's return value. The two must change together, or a card
           // could end up with neither an immediate answer nor a button.
           const bool one_tap = question.items.size() == 1 && !question.items[0].multi;
           if (!one_tap) {
             // Worked out anew on each rebuild, and the closure below keeps that result. A
             // question without items counts as complete, so its button is enabled and sends an
             // empty map.
             const bool complete = question_complete(question, *picks);
             View label = ui::text("Responder");
             rows.push_back(ui::button(
                                label,
                                [picks, send, complete] {
                                  // Checked again here, so an activation that does not pass
                                  // through hit testing cannot send a partial answer either.
                                  if (complete) send(*picks);
                                },
                                PillButtonStyle(true))
                                .opacity(complete ? 1 : 0.5)
                                .allows_hit_testing(complete)
                                .id("responder"));
           }
           // One shape for both the fill and the border, so their corners match. The border lies
           // on top and ignores hits, leaving taps to the chips beneath it.
           const ui::Shape box = ui::Shape::rounded_rect(12);
           return ui::vstack(ui::HAlign::leading, 8, std::move(rows))
               .padding(10)
               .background(ui::fill(box, VeskOrbView::purple().opacity(0.1)))
               .overlay(
                   ui::stroke_border(box, VeskOrbView::purple().opacity(0.35), 1).allows_hit_testing(false));
         })
      .id("question-" + question.id);
}

}  // namespace qv::notch
