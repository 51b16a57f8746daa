/*
 * Draws stage items by branching on the variant each one holds: media, then artifact, and
 * otherwise code. The strip turns each item into a fixed-height cell through cell_content, then
 * adds the outline, the tap handler and the id, while the focus view picks a full card for a
 * single item. Both ask stage_shows_picture whether media is drawn as an image or as a file, so an
 * item's thumbnail and its card agree.
 */
#include "stage_views.h"

#include <variant>

#include "media_cards.h"
#include "panel_kit.h"
#include "vesk_orb_view.h"

namespace qv::notch {

using ui::Color;
using ui::Font;
using ui::FontWeight;
using ui::View;

namespace {

constexpr double kCellHeight = 44;
constexpr double kCellRadius = 7;

// The two-line limit and the fixed frame keep a long file name from widening or heightening the
// row.
View thumb(const std::string& symbol, const std::string& label) {
  return ui::hstack(ui::VAlign::center, 5,
                    {ui::symbol(symbol).font(Font::system(11)),
                     ui::text(label).font(Font::system(10, FontWeight::medium)).line_limit(2)})
      .padding(ui::EdgeInsets::horizontal(8))
      .frame(110, kCellHeight, ui::Alignment::leading())
      .background(ui::fill(ui::Shape::rounded_rect(kCellRadius), Ink::card()));
}

// Pictures get a cell 58 points wide; everything else goes through thumb and is 110 wide.
View cell_content(const CardServices& services, const StageItem& item) {
  if (const auto* media = std::get_if<StageItem::Media>(&item.item)) {
    if (stage_shows_picture(item))
      return AuthImage(services, media->session_id, media->filename, false)
          .frame(58, kCellHeight)
          .clip_shape(ui::Shape::rounded_rect(kCellRadius));
    return thumb("doc.fill", media->filename);
  }
  if (const auto* artifact = std::get_if<StageItem::Artifact>(&item.item))
    return thumb("doc.richtext.fill", artifact->title.value_or("Artefato"));
  // Media and artifact are ruled out by now. std::get throws if the variant gains an alternative
  // that has no branch above.
  const auto& code = std::get<StageItem::Code>(item.item);
  return thumb("chevron.left.forwardslash.chevron.right", code.lang.empty() ? "Código" : code.lang);
}

}  // namespace

bool stage_shows_picture(const StageItem& item) {
  const auto* media = std::get_if<StageItem::Media>(&item.item);
  // The null test comes first, so an artifact or code item gives false without mimetype being
  // read.
  return media && media->mimetype.starts_with("image/");
}

View StageStrip(const CardServices& services, const std::vector<StageItem>& items,
                const std::optional<std::string>& focused, std::function<void(const std::string&)> on_focus) {
  std::vector<View> cells;
  cells.reserve(items.size());
  // Walks backwards, so items must come oldest first: A, B, C gives the cells C, B, A.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    // A copy, because the tap handler that captures it runs long after this loop step has ended.
    const std::string id = it->id();
    const bool outlined = focused && *focused == id;
    // Every cell has the stroke, clear when not focused, and it takes no hits so that taps reach
    // the cell.
    cells.push_back(cell_content(services, *it)
                        .overlay(ui::stroke(ui::Shape::rounded_rect(kCellRadius),
                                            outlined ? VeskOrbView::green() : Color::clear(),
                                            ui::StrokeStyle{.width = 1.5})
                                     .allows_hit_testing(false))
                        .content_shape(ui::Shape::rect())
                        .on_tap([on_focus, id] {
                          // Calling an empty std::function would throw, so a strip without a
                          // handler ignores taps.
                          if (on_focus) on_focus(id);
                        })
                        .id("stage." + id));
  }
  return ui::scroll_view(ui::Axis::horizontal, ui::hstack(ui::VAlign::center, 6, std::move(cells)), false)
      .frame(std::nullopt, kCellHeight);
}

View StageFocus(const CardServices& services, const StageItem& item, std::function<void()> on_close) {
  View card;
  if (const auto* media = std::get_if<StageItem::Media>(&item.item)) {
    card = stage_shows_picture(item) ? AuthImage(services, media->session_id, media->filename, true)
                                     : FileCard(services, media->filename, media->session_id);
  } else if (const auto* artifact = std::get_if<StageItem::Artifact>(&item.item)) {
    card = ArtifactCard(services, artifact->id, artifact->title);
  } else {
    const auto& code = std::get<StageItem::Code>(item.item);
    card = CodeCard(services, code.lang, code.code, true);
  }
  View close = ui::button(ui::symbol("xmark")
                              .font(Font::system(9, FontWeight::bold))
                              .frame(20, 20)
                              .background(ui::fill(ui::Shape::circle(), Color::black(0.6))),
                          std::move(on_close))
                   .accessibility_label("Fechar")
                   .padding(ui::EdgeInsets{4, 0, 0, 4})
                   .id("stage.close");
  // The card's id includes the item's, so another item gets a card with its own identity. The
  // button comes last to lie above the card.
  return ui::zstack(ui::Alignment::top_trailing(),
                    {card.frame_flex(std::nullopt, ui::kInfinity, std::nullopt, ui::kInfinity)
                         .id("stage.card." + item.id()),
                     close})
      .clip_shape(ui::Shape::rounded_rect(12));
}

}  // namespace qv::notch
