// The stage strip and the focus view: cells by kind (picture, file, page, code) newest first, the outline
// on the focused cell only, taps, the empty strip's height, and the card the focus view shows for each
// kind with its close button.
#include "stage_views.h"

#include <gtest/gtest.h>

#include "card_fixture.h"
#include "card_host.h"

using namespace qv::notch;
using qv::notch::card_testing::CardHost;
using qv::notch::card_testing::CardTest;
using Stage = VoiceController::Stage;

namespace {

// Media items share the session "c1". Their ids come from the file name, as in "m:a.pdf", so names
// within one strip must differ.
Stage media(std::string name, std::string type) {
  return Stage{Stage::Media{"c1", std::move(name), std::move(type)}};
}
// A missing title and an empty one are different cases: the cell shows "Artefato" for the first
// and no text for the second.
Stage artifact(std::string id, std::optional<std::string> title) {
  return Stage{Stage::Artifact{std::move(id), std::move(title)}};
}
// With an empty language the strip labels the cell "Código", while the focus card writes "código"
// in lower case.
Stage code(std::string lang, std::string text) {
  return Stage{Stage::Code{std::move(lang), std::move(text)}};
}

class StageViews : public CardTest {};

// Whether the stroke along the left edge of `cell` is the accent green (sampled at scale 2).
bool outlined(const qv::ui::OffscreenImage& img, const qv::ui::Rect& cell) {
  // At scale 2 a point is two pixels, so a cell at x = 58 is sampled in pixel column 116, its
  // leftmost. Half way down, the sample stays clear of the corners.
  const auto c = img.pixel(int(cell.x * 2), int(cell.mid_y() * 2));
  // The limits on red and blue keep a white or grey edge from passing, and the one on green
  // rejects the black background.
  return c.green > 0.5 && c.red < 0.45 && c.blue < 0.65;
}

}  // namespace

TEST_F(StageViews, CellsShowEachKindNewestFirst) {
  struct Row {
    Stage item;
    double width;
    std::string label;  // the text shown, "" for none
  };
  // Listed oldest first, as the strip receives them. "IMAGE/PNG" in capitals is expected as a file
  // cell, 110 wide with its name, and not as a 58 wide picture.
  const std::vector<Row> rows{
      {media("foto.png", "image/png"), 58, ""},
      {media("relatorio.pdf", "application/pdf"), 110, "relatorio.pdf"},
      {media("GRANDE.PNG", "IMAGE/PNG"), 110, "GRANDE.PNG"},
      {artifact("r1", std::nullopt), 110, "Artefato"},
      {artifact("r2", std::string()), 110, ""},
      {code("", "echo 1"), 110, "Código"},
      {code("bash", "df -h /"), 110, "bash"},
  };
  std::vector<Stage> items;
  for (const auto& r : rows) items.push_back(r.item);
  // The cells alone take 58 + 6 × 110 = 718 points, so 1200 leaves room for all seven and the gaps
  // between them.
  CardHost h(sched, [&] { return StageStrip(services(), items, std::nullopt, {}).id("strip"); }, {1200, 60});
  // Larger than any real position, so the first cell passes the comparison.
  double previous_x = 1e9;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.item.id());
    const auto cell = h.rt.frame_of("stage." + r.item.id());
    ASSERT_TRUE(cell);
    EXPECT_DOUBLE_EQ(cell->width, r.width);
    EXPECT_DOUBLE_EQ(cell->height, 44);
    EXPECT_LT(cell->x, previous_x) << "each older item lies further from the leading edge";
    previous_x = cell->x;
    if (!r.label.empty()) {
      const auto text = h.find(r.label, "text");
      ASSERT_TRUE(text);
      // Finding the text only shows that it is somewhere in the strip; its centre must also lie
      // inside this cell.
      EXPECT_TRUE(cell->contains(text->frame.center()));
    }
  }
  EXPECT_FALSE(h.shows("foto.png")) << "a picture shows no name";
  EXPECT_DOUBLE_EQ(h.rt.frame_of("stage." + rows.back().item.id())->x, 0) << "the newest at the leading edge";
}

TEST_F(StageViews, AnEmptyStripKeepsItsHeightAndALongLabelStopsAtTwoLines) {
  // The builder reads this vector by reference, so the same host shows first the empty strip and
  // then, after a refresh, the long title.
  std::vector<Stage> items;
  CardHost h(sched, [&] { return StageStrip(services(), items, std::nullopt, {}).id("strip"); }, {400, 100});
  EXPECT_DOUBLE_EQ(h.rt.frame_of("strip")->height, 44);

  items = {artifact("r1", std::string("Um título comprido que não cabe em duas linhas de jeito nenhum"))};
  h.refresh();
  const auto cell = h.rt.frame_of("stage.a:r1").value();
  const auto label = h.find("Um título comprido que não cabe em duas linhas de jeito nenhum").value();
  EXPECT_LE(label.frame.max_x(), cell.max_x());
  // One line stays within 16 points and three would pass 30, so the two limits together allow
  // exactly two lines.
  EXPECT_GT(label.frame.height, 16) << "wraps";
  EXPECT_LT(label.frame.height, 30) << "two lines at most";
}

TEST_F(StageViews, OnlyTheFocusedCellIsOutlinedAndEveryTapAsksForItsItem) {
  const std::vector<Stage> items{media("a.pdf", "application/pdf"), artifact("b", std::string("B")),
                                 code("sql", "SELECT 1;")};
  struct Row {
    std::optional<std::string> focused;
    std::optional<std::string> outlined;
  };
  // The last row focuses an id that no item has, as when the focused item has left the stage: no
  // cell may then be outlined.
  const std::vector<Row> rows{
      {std::nullopt, std::nullopt},
      {std::string("a:b"), std::string("a:b")},
      {std::string("m:a.pdf"), std::string("m:a.pdf")},
      {std::string("m:foi-embora.png"), std::nullopt},
  };
  std::optional<std::string> focused;
  std::vector<std::string> taps;
  CardHost h(sched,
             [&] {
               return StageStrip(services(), items, focused,
                                 [&](const std::string& id) { taps.push_back(id); });
             },
             {500, 60});
  for (const auto& r : rows) {
    SCOPED_TRACE(r.focused.value_or("(none)"));
    focused = r.focused;
    h.refresh();
    // The scale must be 2, because outlined() doubles the coordinates it samples.
    auto img = render(h.rt, 2, qv::ui::Color::black());
    ASSERT_TRUE(img);
    // Every cell is checked in every row. An empty expected id equals no item's id, so each cell
    // must then be without the outline.
    for (const auto& item : items)
      EXPECT_EQ(outlined(*img, *h.rt.frame_of("stage." + item.id())), r.outlined == item.id()) << item.id();
  }
  // The strip only reports taps and leaves the focus to its owner: focused stays "a:b" throughout,
  // and the second tap on that cell must still be reported.
  focused = "a:b";
  h.refresh();
  ASSERT_TRUE(h.click("stage.a:b"));
  ASSERT_TRUE(h.click("stage.a:b"));
  ASSERT_TRUE(h.click("stage." + items[2].id()));
  EXPECT_EQ(taps, (std::vector<std::string>{"a:b", "a:b", items[2].id()})) << "the focused cell asks again";
}

TEST_F(StageViews, TheFocusViewShowsTheCardOfItsKindAndCloses) {
  struct Row {
    Stage item;
    std::vector<std::string> shown;
    std::vector<std::string> not_shown;
  };
  // A picture's card has neither its name nor a button to open it, while the other kinds show a
  // name or language and their own action.
  const std::vector<Row> rows{
      {media("foto.png", "image/png"), {}, {"Abrir no painel", "foto.png"}},
      {media("relatorio.pdf", "application/pdf"), {"relatorio.pdf", "Abrir no painel"}, {}},
      {artifact("r1", std::nullopt), {"Artefato", "Abrir a página"}, {}},
      {code("", "df -h /"), {"código", "df -h /", "Copiar"}, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.item.id());
    // Starts at zero for each row, so one click must close exactly once for each kind.
    int closed = 0;
    CardHost h(sched, [&] { return StageFocus(services(), r.item, [&] { ++closed; }).id("focus"); },
               {400, 220});
    const auto card = h.rt.frame_of("stage.card." + r.item.id());
    ASSERT_TRUE(card);
    EXPECT_EQ(*card, *h.rt.frame_of("focus")) << "the card takes the whole frame";
    for (const auto& s : r.shown) EXPECT_TRUE(h.shows(s)) << s;
    for (const auto& s : r.not_shown) EXPECT_FALSE(h.shows(s)) << s;
    const auto close = h.find("Fechar", "button");
    ASSERT_TRUE(close);
    EXPECT_DOUBLE_EQ(close->frame.width, 20);
    // The frame is 400 wide, so the button spans 376 to 396: 4 points from the right edge, as it
    // is from the top.
    EXPECT_DOUBLE_EQ(close->frame.max_x(), 396);
    EXPECT_DOUBLE_EQ(close->frame.y, 4);
    h.click(close->frame.center());
    EXPECT_EQ(closed, 1);
  }
}
