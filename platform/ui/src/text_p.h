#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/ui/text.h"

namespace qv::ui {

// Two independent 64-bit hashes of what a block is made from: a block found by them is one made from the
// same text, styles and width (and fonts: what is kept is let go when they change).
struct BlockKey {
  std::uint64_t a = 0, b = 0;
  friend bool operator==(const BlockKey&, const BlockKey&) = default;
};
struct BlockKeyHash {
  std::size_t operator()(const BlockKey& k) const { return std::size_t(k.a ^ (k.b * 0x9e3779b97f4a7c15ULL)); }
};

// A text is shaped in blocks of at most a few kilobytes, each its own Pango layout: Pango's cost grows
// faster than the text it lays out, and a paragraph of several hundred kilobytes comes out garbled. A block
// holds whole paragraphs, or the lines of a long paragraph that the text around them cannot change; the
// blocks are stacked, so the text shows as one layout would show it.
//
// What a block's lines are (where they break and lie) is small and kept with the text; its glyphs cost tens
// of bytes a character, so they are kept only while recently used and shaped again when a block far from
// the view comes near (drawn, hit or selected).
struct BlockShape {
  int length = 0;        // bytes of the whole text it shows
  int height = 0;        // of its lines, in Pango units
  int x = 0, width = 0;  // their logical extent across
  bool ellipsized = false;
  int direction = PANGO_DIRECTION_LTR;  // resolved direction of its first line
  // The lines it shows, in its own space (Pango units): the layout's first lines (a cut paragraph's last
  // ones belong to the next block).
  struct Line {
    int start, length;  // bytes, in the block's text
    int x, y, width, height, baseline, ink_top, ink_bottom;
  };
  std::vector<Line> shown;
};

// A block's glyphs: its Pango layout, whose first lines are the ones the block shows. Pango lays a layout
// out again, and frees its lines, when it is next asked for them after the fonts changed: a line is looked up
// when it is used, never kept.
struct ShapedBlock {
  ShapedBlock() = default;
  ~ShapedBlock();
  ShapedBlock(const ShapedBlock&) = delete;
  ShapedBlock& operator=(const ShapedBlock&) = delete;

  PangoLayout* layout = nullptr;
};

struct TextLayout::Impl {
  // A block as placed in this text, and what shapes its glyphs again.
  struct Block {
    std::shared_ptr<const BlockShape> shape;
    BlockKey key;
    int start = 0;  // where its text starts in the whole text
    int end = 0;    // where the text it is shaped from ends (a cut block's window reaches past its lines)
    int y = 0;      // where its first line starts (Pango units, top of the first block at 0)
    double width = 0;
    int height_lines = 0;
    int direction = -1;  // the paragraph's direction when it is part of one cut in blocks, else -1
    bool ellipsis = false;
  };
  // A run's styles over [start, end) of the text; `link` indexes `targets`, -1 when the run is no link.
  struct Styled {
    int start, end;
    bool strong, emphasis, code, strikethrough;
    int link;
  };
  std::vector<Block> blocks;
  std::vector<Styled> runs;
  std::vector<std::string> targets;
  TextStyle style;
  int line_count = 0;
  int first_baseline = 0;    // Pango units
  int overhang = 0;          // how far any line's glyphs reach past its box, up or down
  std::string text;          // the text the blocks are shaped from: what is shown, an added ellipsis included
  PangoRectangle logical{};  // in Pango units
  bool truncated = false;
  int text_length = 0;  // bytes of the plain text shown, an added ellipsis left out
  // What it was laid out from, to lay it out again when the fonts change: the fonts' serial, the width
  // offered, and the text as given where `text` holds only part of it.
  unsigned fonts = 0;
  double max_width = 0;
  std::shared_ptr<const AttributedString> given;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The glyphs of block `i`: kept, or shaped again.
  std::shared_ptr<const ShapedBlock> glyphs(std::size_t i) const;
};

namespace detail {
// Draws the layout with the top-left of its logical box at `origin` (in the context's current space): only
// the lines that reach into the context's clip, and only their blocks' glyphs are needed.
void show_layout(cairo_t* cr, const TextLayout& text, Point origin);
// The Pango font description for a kit font.
PangoFontDescription* font_description(const Font& font);
// Counters of this thread, for tests: Pango layouts made (blocks shaped), and lines handed to cairo.
long blocks_shaped();
long lines_drawn();
// The memory that this thread's kept glyphs hold by their own count, and its bound.
std::size_t kept_glyph_bytes();
inline constexpr std::size_t kKeptGlyphBytes = std::size_t(16) << 20;
// The logical box of every line (points, origin at the text's top-left) and where it starts in the text:
// how the lines lie, found without shaping any.
struct LineBox {
  int start;
  Rect box;
  friend bool operator==(const LineBox&, const LineBox&) = default;
};
std::vector<LineBox> line_boxes(const TextLayout& text);
// The word around byte `index` of `text` as [start, end), as a double click picks it (TextLayout::word_at);
// where no word is, the empty range at `index`. The text is read as far as the word reaches.
std::pair<int, int> word_around(std::string_view text, int index);
}  // namespace detail

}  // namespace qv::ui
