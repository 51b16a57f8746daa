// Bidi controls that nest deep enough to upset FriBidi: which paragraphs are flattened before Pango sees
// them, and a text holding such a paragraph laid out, hit, selected, copied and read as its own bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "../src/deep_bidi_p.h"
#include "../src/text_p.h"
#include "qv/testing/bidi_levels.h"
#include "qv/ui/runtime.h"
#include "qv/ui/text.h"
#include "qv/ui/view.h"
#include "view_host.h"

using namespace qv::ui;
using qv::testing::deepest_bidi_level;

namespace {

const std::string LRE = "\u202a", RLE = "\u202b", PDF = "\u202c", LRO = "\u202d", RLO = "\u202e";
const std::string LRI = "\u2066", RLI = "\u2067", FSI = "\u2068", PDI = "\u2069", WJ = "\u2060";

std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The text that upset FriBidi 1.0.8: a Hebrew word, then embeddings left open around closed isolates.
std::string reproducer(int units = 63) {
  return "\u05d0\u05d1\u05d2" + times(LRE + RLI + "\u0661" + PDI + " ", units);
}

// `s` with every embedding, override and isolate control turned into a word joiner.
std::string flat(std::string s) {
  for (const std::string& c : {LRE, RLE, PDF, LRO, RLO, LRI, RLI, FSI, PDI})
    for (auto at = s.find(c); at != std::string::npos; at = s.find(c, at + 3)) s.replace(at, 3, WJ);
  return s;
}

// Whether `given` is `source` with some of its controls turned into word joiners, and nothing else changed.
bool flattened_from(const std::string& given, const std::string& source) {
  if (given.size() != source.size()) return false;
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (given[i] == source[i]) continue;
    // A changed byte lies in a three-byte control of the source that became a word joiner.
    const std::size_t start = source.rfind('\xe2', i);
    if (start == std::string::npos || i - start > 2 || given.compare(start, 3, WJ) != 0 ||
        flat(source.substr(start, 3)) != WJ)
      return false;
  }
  return true;
}

}  // namespace

TEST(DeepBidi, OnlyParagraphsThatNestTooDeepAreFlattened) {
  const std::string deep = times(LRE, 60), shallow = RLE + "x" + PDF;
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"no controls, other characters of the same lead byte", "“aspas” — reticências… \u2029 fim",
       "“aspas” — reticências… \u2029 fim"},
      {"the reproducer, 62 units (still clean in FriBidi)", reproducer(62), flat(reproducer(62))},
      {"the reproducer, 63 units", reproducer(), flat(reproducer())},
      {"59 open at once", times(LRE, 59) + times(PDF, 59), times(LRE, 59) + times(PDF, 59)},
      {"60 open at once", times(LRE, 60) + times(PDF, 60), flat(times(LRE, 60) + times(PDF, 60))},
      {"every kind of opener counts", times(LRE + RLE + LRO + RLO + LRI + RLI + FSI, 9),
       flat(times(LRE + RLE + LRO + RLO + LRI + RLI + FSI, 9))},
      {"well formed and shallow, many times over", times(shallow + " " + LRI + "y" + PDI, 200),
       times(shallow + " " + LRI + "y" + PDI, 200)},
      {"closers with nothing to close do not count below zero", times(PDF + PDI, 100) + times(LRE, 59),
       times(PDF + PDI, 100) + times(LRE, 59)},
      {"a PDI closes the embeddings opened inside its isolate", times(RLI + times(LRE, 50) + PDI, 5),
       times(RLI + times(LRE, 50) + PDI, 5)},
      {"a PDF closes no isolate", times(RLI + PDF, 40) + times(LRE, 20),
       flat(times(RLI + PDF, 40) + times(LRE, 20))},
      {"a PDI with no isolate open closes nothing", times(LRE, 40) + times(PDI, 10) + times(LRE, 20),
       flat(times(LRE, 40) + times(PDI, 10) + times(LRE, 20))},
      {"only the deep paragraph, before a line feed", deep + "\n" + shallow, flat(deep) + "\n" + shallow},
      {"only the deep paragraph, after a carriage return", shallow + "\r" + deep,
       shallow + "\r" + flat(deep)},
      {"CR LF ends a paragraph", deep + "\r\n" + shallow, flat(deep) + "\r\n" + shallow},
      {"U+2029 ends a paragraph", shallow + "\u2029" + deep + "\u2029" + shallow,
       shallow + "\u2029" + flat(deep) + "\u2029" + shallow},
      {"openers spread over paragraphs", times(times(LRE, 40) + "\n", 4), times(times(LRE, 40) + "\n", 4)},
      {"U+0085 does not end a paragraph for Pango", times(LRE, 30) + "\u0085" + times(LRE, 30),
       flat(times(LRE, 30) + "\u0085" + times(LRE, 30))},
      {"controls between bytes that are no UTF-8", "\xff" + times(LRE + "\xe2", 60) + "\xe2\x80",
       "\xff" + flat(times(LRE + "\xe2", 60)) + "\xe2\x80"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    const bool changed = detail::flatten_deep_bidi(text);
    EXPECT_EQ(text, c.expected) << c.name;
    EXPECT_EQ(changed, c.text != c.expected) << c.name;
    EXPECT_LT(deepest_bidi_level(text), 125) << c.name;
  }
}

// The reproducer laid out alone, inside a paragraph long enough to be cut in blocks, and beside a paragraph
// with a few controls of its own: no block that reaches Pango nests to the limit, each differs from its
// source only where the deep paragraph's controls stood, and hitting, selecting, copying and reading the
// text give its own bytes.
TEST(DeepBidi, TheReproducerLaysOutAndSelectsAsItsSourceBytes) {
  std::string words;
  while (words.size() < 9000) words += "palavras portuguesas e \u0627\u0644\u0639\u0631\u0628\u064a\u0629 ";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"alone", reproducer()},
      {"in a paragraph of several blocks", words + reproducer(200) + words},
      {"beside a paragraph that keeps its controls",
       "x " + RLE + "y" + PDF + "\n" + reproducer() + "\n" + RLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TextStyle style{.font = Font::system(12)};
    TextLayout t(c.text, style, 300);
    const auto& impl = t.impl();
    ASSERT_FALSE(impl.blocks.empty());
    for (std::size_t i = 0; i < impl.blocks.size(); ++i) {
      const auto& b = impl.blocks[i];
      const std::string given = pango_layout_get_text(impl.glyphs(i)->layout);
      const std::string source = c.text.substr(std::size_t(b.start), std::size_t(b.end - b.start));
      EXPECT_LT(deepest_bidi_level(given), 125) << "block " << i;
      EXPECT_TRUE(flattened_from(given, source)) << "block " << i;
    }
    if (const auto nl = c.text.find('\n'); nl != std::string::npos) {
      const std::string given = pango_layout_get_text(impl.glyphs(0)->layout);
      EXPECT_EQ(given.substr(0, nl), c.text.substr(0, nl)) << "the shallow paragraph keeps its controls";
    }

    EXPECT_EQ(t.slice(0, t.text_length()), c.text);
    const Size size = t.size();
    for (double y : {2.0, size.height / 2, size.height - 2}) {
      for (double x : {1.0, size.width / 3, size.width - 1}) {
        const int at = t.index_at({x, y});
        ASSERT_TRUE(at >= 0 && at <= int(c.text.size()));
        EXPECT_TRUE(at == int(c.text.size()) ||
                    (static_cast<unsigned char>(c.text[std::size_t(at)]) & 0xC0) != 0x80)
            << "a hit lands between characters of the source, at " << at;
      }
    }

    qv::ui::testing::Host h([&] { return text(c.text).font(style.font).id("t").text_selection(); },
                            {300, size.height + 100});
    const Rect r = h.frame("t");
    for (int i = 0; i < 3; ++i) h.click({r.x + 5, r.y + 5});
    EXPECT_EQ(h.rt.selected_text(), c.text) << "a triple click copies the source bytes";
    h.sched.advance(std::chrono::seconds(1));
    h.rt.pointer_down({r.x, r.y});
    h.settle();
    h.rt.pointer_move({r.max_x(), r.max_y() + 10});
    h.rt.pointer_up({r.max_x(), r.max_y() + 10});
    h.settle();
    EXPECT_EQ(h.rt.selected_text(), c.text) << "a drag over all of it copies the source bytes";
    bool read = false;
    for (const auto& n : h.rt.accessibility_tree()) read = read || n.label == c.text;
    EXPECT_TRUE(read) << "a screen reader reads the source text";
  }
}
