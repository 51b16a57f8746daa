// What a long list costs: a scroll view draws and hit-tests only the rows that show, and a lazy stack builds
// only the rows near the part that shows, keeps each row's state by its id through scrolling, and still
// scrolls to a row it has not built. Keyed rows whose keys repeat each keep their own row and state.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qv/ui/offscreen.h"
#include "view_host.h"

using namespace qv::ui;
using qv::ui::testing::Host;

namespace {

std::vector<std::string> ids(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("linha " + std::to_string(i));
  return out;
}

// A row 20 points high whose outline counts how often it is asked for: once each time the row is drawn or a
// hit test looks at it.
View counted_row(const std::string& id, std::map<std::string, int>& asked) {
  return fill(Shape::custom("counted", 0,
                            [&asked, id](const Rect& r, double) {
                              ++asked[id];
                              return Path::rect(r);
                            }),
              Color::white(0.2))
      .frame(200, 20)
      .on_tap([] {});
}

int total(const std::map<std::string, int>& m) {
  int n = 0;
  for (const auto& [k, v] : m) n += v;
  return n;
}

// `rows` in a lazy stack inside a scroll view `size` big (id "scroll"), rows apart by `spacing`; `proxy`
// is the scroll view's.
View lazy_list(const std::vector<std::string>& rows, double spacing,
               std::function<View(const std::string&)> row, Size size, ScrollProxy*& proxy,
               bool indicators = false) {
  return scroll_reader([&rows, spacing, row, size, &proxy, indicators](ScrollProxy& p) {
    proxy = &p;
    return scroll_view(Axis::vertical,
                       lazy_vstack(
                           HAlign::leading, spacing, rows, [](const std::string& r) { return r; }, row),
                       indicators)
        .frame(size.width, size.height)
        .id("scroll");
  });
}

}  // namespace

// 200 rows of 20 points in a scroll view 100 points high: a frame draws the five or six rows that show, and
// a click asks only the row under it, at the top and scrolled to the middle.
TEST(Culling, ScrollViewDrawsAndHitsOnlyWhatShows) {
  std::map<std::string, int> drawn;
  std::map<std::string, int>& asked = drawn;
  const auto rows = ids(200);
  Host h(
      [&] {
        return scroll_view(Axis::vertical,
                           vstack(HAlign::leading, 0,
                                  for_each(
                                      rows, [](const std::string& r) { return r; },
                                      [&](const std::string& r) { return counted_row(r, drawn); })))
            .frame(200, 100)
            .id("scroll");
      },
      {200, 100});
  for (const double offset : {0.0, 2000.0}) {
    SCOPED_TRACE(offset);
    h.rt.scroll({100, 50}, 0, offset);
    h.settle();
    drawn.clear();
    (void)render(h.rt, 1);
    EXPECT_GE(total(drawn), 5);
    EXPECT_LE(total(drawn), 7) << "only the rows that show (and those their edges touch) are drawn";
    const int first = int(offset / 20);
    EXPECT_EQ(drawn.count("linha " + std::to_string(first)), 1u);
    asked.clear();
    EXPECT_TRUE(h.rt.hit({100, 50}));
    EXPECT_EQ(total(asked), 1) << "a hit test asks only the row under the pointer";
    EXPECT_EQ(asked.count("linha " + std::to_string(first + 2)), 1u);
  }
}

// A lazy stack of 5,000 rows builds the rows near what shows; scrolled to the middle it builds those there
// and lets the ones at the top go; the scroll extent counts every row.
TEST(LazyStack, BuildsOnlyRowsNearWhatShows) {
  std::map<std::string, int> built, drawn;
  const auto rows = ids(5000);
  ScrollProxy* proxy = nullptr;
  Host h(
      [&] {
        return lazy_list(
            rows, 0,
            [&](const std::string& r) {
              ++built[r];
              return counted_row(r, drawn);
            },
            {200, 100}, proxy);
      },
      {200, 100});
  EXPECT_LE(built.size(), 12u) << "the rows that show and half a view around them";
  EXPECT_EQ(h.frame("linha 0").y, 0);
  EXPECT_FALSE(h.rt.frame_of("linha 100"));

  // Scrolled by the wheel to the middle: 2,500 rows of 20 points above.
  built.clear();
  h.rt.scroll({100, 50}, 0, 50000);
  h.settle();
  EXPECT_LE(built.size(), 12u);
  EXPECT_EQ(h.frame("linha 2500").y, 0) << "the extent counts the rows never built";
  EXPECT_FALSE(h.rt.frame_of("linha 0")) << "rows far above went";
  drawn.clear();
  (void)render(h.rt, 1);
  EXPECT_LE(total(drawn), 7);

  // To the end, then straight to a row that was never built.
  h.rt.scroll({100, 50}, 0, 1e9);
  h.settle();
  EXPECT_EQ(h.frame("linha 4999").max_y(), 100) << "scrolling stops at the last row";
  ASSERT_NE(proxy, nullptr);
  built.clear();
  proxy->scroll_to("linha 1234", UnitPoint::top());
  h.settle();
  EXPECT_EQ(h.frame("linha 1234").y, 0);
  EXPECT_EQ(built.count("linha 1234"), 1u);
  EXPECT_LE(built.size(), 12u);
}

// Rows of two heights (24 and 40 points) estimated by the mean of those measured: the stack's length, and
// with it the scroll bar, grows right as rows are measured, a row scrolled to lands exactly, and what shows
// does not jump when rows measured above it turn out taller or shorter than estimated.
TEST(LazyStack, RowsOfUnevenHeightsScrollExactly) {
  const auto rows = ids(1000);
  auto tall = [](const std::string& r) { return std::stoi(r.substr(6)) % 3 == 0; };
  ScrollProxy* proxy = nullptr;
  Host h(
      [&] {
        return lazy_list(
            rows, 2,
            [&](const std::string& r) { return color(Color::white(0.1)).frame(200, tall(r) ? 40 : 24); },
            {200, 300}, proxy, true);
      },
      {200, 300});
  ASSERT_NE(proxy, nullptr);
  for (const char* target : {"linha 700", "linha 301", "linha 5"}) {
    SCOPED_TRACE(target);
    proxy->scroll_to(target, UnitPoint::top());
    h.settle();
    EXPECT_NEAR(h.frame(target).y, 0, 0.01);
    // The wheel moves what shows by exactly what it asks for.
    const Rect before = h.frame(target);
    h.rt.scroll({100, 150}, 0, 37);
    h.settle();
    EXPECT_NEAR(h.frame(target).y, before.y - 37, 0.01);
  }
  // Row i starts at i * 2 + the heights above it; the last row ends at the bottom when scrolled to the end.
  h.rt.scroll({100, 150}, 0, 1e9);
  h.settle();
  EXPECT_NEAR(h.frame("linha 999").max_y(), 300, 0.01);
  proxy->scroll_to("linha 0", UnitPoint::top());
  h.settle();
  EXPECT_NEAR(h.frame("linha 0").y, 0, 0.01);
  EXPECT_NEAR(h.frame("linha 3").y, 40 + 24 + 24 + 3 * 2, 0.01);
}

// A row's state is kept by its id: hovered state set on a row survives its scrolling out of view (the row
// goes) and back; a row whose id leaves the list loses it.
TEST(LazyStack, RowStateSurvivesScrolling) {
  auto rows = ids(300);
  int builds = 0;
  Host h(
      [&] {
        return scroll_view(Axis::vertical,
                           lazy_vstack(
                               HAlign::leading, 0, rows, [](const std::string& r) { return r; },
                               [&](const std::string& r) {
                                 return component([r, &builds](Scope& s) {
                                   ++builds;
                                   auto marked = s.state<bool>(false);
                                   return color(*marked ? Color::white() : Color::clear())
                                       .frame(200, 20)
                                       .on_tap([marked] { marked.set(!*marked); })
                                       .accessibility_label(*marked ? r + " marcada" : r);
                                 });
                               }))
            .frame(200, 100);
      },
      {200, 100});
  auto label_of = [&](const std::string& r) {
    for (const auto& n : h.rt.accessibility_tree())
      if (n.label.starts_with(r + " ") || n.label == r) return n.label;
    return std::string("(não construída)");
  };
  h.click({100, 30});  // linha 1
  EXPECT_EQ(label_of("linha 1"), "linha 1 marcada");
  h.rt.scroll({100, 50}, 0, 3000);
  h.settle();
  EXPECT_EQ(label_of("linha 1"), "(não construída)");
  h.rt.scroll({100, 50}, 0, -3000);
  h.settle();
  EXPECT_EQ(label_of("linha 1"), "linha 1 marcada") << "the state came back with the row";
  EXPECT_EQ(label_of("linha 2"), "linha 2");

  // Scrolled away, the row leaves the list and comes back: a new row, with fresh state.
  h.rt.scroll({100, 50}, 0, 3000);
  h.settle();
  rows.erase(rows.begin() + 1);
  h.rt.invalidate();
  h.settle();
  rows.insert(rows.begin() + 1, "linha 1");
  h.rt.invalidate();
  h.settle();
  h.rt.scroll({100, 50}, 0, -3000);
  h.settle();
  EXPECT_EQ(label_of("linha 1"), "linha 1");
}

// Items whose keys repeat (a server may list one id twice): each keeps a row, a state and an identity of its
// own, in a lazy stack as in a plain one, through scrolling; a repeat never takes a key the list holds
// itself.
TEST(KeyedRows, RepeatedKeysKeepARowAndAStateEach) {
  struct Item {
    std::string key, label;
  };
  std::vector<Item> items;  // every even item keyed "dup"; the last one keyed as a second "dup" might be
  for (int i = 0; i < 60; ++i)
    items.push_back({i % 2 ? "k" + std::to_string(i) : "dup", "item " + std::to_string(i)});
  items[59].key = "dup#2";
  const auto key = [](const Item& it) { return it.key; };
  const auto row = [](const Item& it) {
    return component([it](Scope& s) {
      auto marked = s.state<bool>(false);
      return color(*marked ? Color::white() : Color::clear())
          .frame(200, 20)
          .on_tap([marked] { marked.set(!*marked); })
          .accessibility_label(*marked ? it.label + " marcada" : it.label);
    });
  };
  for (const bool lazy : {true, false}) {
    SCOPED_TRACE(lazy ? "lazy stack" : "plain stack");
    Host h(
        [&] {
          View list = lazy ? lazy_vstack(HAlign::leading, 0, items, key, row)
                           : vstack(HAlign::leading, 0, for_each(items, key, row));
          return scroll_view(Axis::vertical, list).frame(200, 100);
        },
        {200, 100});
    // The labels that show, top to bottom.
    auto shown = [&] {
      std::vector<std::pair<double, std::string>> at;
      for (const auto& n : h.rt.accessibility_tree())
        if (n.label.starts_with("item ") && n.frame.center().y > 0 && n.frame.center().y < 100)
          at.emplace_back(n.frame.y, n.label);
      std::sort(at.begin(), at.end());
      std::string out;
      for (const auto& [y, label] : at) out += (out.empty() ? "" : ", ") + label;
      return out;
    };
    EXPECT_EQ(shown(), "item 0, item 1, item 2, item 3, item 4");
    h.click({100, 10});  // item 0
    EXPECT_EQ(shown(), "item 0 marcada, item 1, item 2, item 3, item 4");
    h.click({100, 50});  // item 2
    h.click({100, 50});
    EXPECT_EQ(shown(), "item 0 marcada, item 1, item 2, item 3, item 4")
        << "item 2 marked and unmarked alone";
    h.rt.scroll({100, 50}, 0, 1e9);
    h.settle();
    EXPECT_EQ(shown(), "item 55, item 56, item 57, item 58, item 59");
    h.click({100, 90});  // item 59, keyed "dup#2"
    h.rt.scroll({100, 50}, 0, -1e9);
    h.settle();
    EXPECT_EQ(shown(), "item 0 marcada, item 1, item 2, item 3, item 4");
    h.rt.scroll({100, 50}, 0, 1e9);
    h.settle();
    EXPECT_EQ(shown(), "item 55, item 56, item 57, item 58, item 59 marcada");
  }
}
