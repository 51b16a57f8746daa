#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <string>
#include <vector>

#include "qv/ui/text.h"

namespace qv::ui {

// A text is shaped in blocks of at most a few kilobytes, each its own Pango layout: Pango's cost grows
// faster than the text it lays out, and a paragraph of several hundred kilobytes comes out garbled. A block
// holds whole paragraphs, or the lines of a long paragraph that the text around them cannot change; the
// blocks are stacked, so the text shows as one layout would show it.
struct TextBlock {
  TextBlock() = default;
  ~TextBlock();
  TextBlock(const TextBlock&) = delete;
  TextBlock& operator=(const TextBlock&) = delete;

  PangoLayout* layout = nullptr;
  int length = 0;  // bytes of the whole text it shows
  int lines = 0;  // lines it shows: the layout's first lines (a cut paragraph's last ones belong to the next)
  int height = 0;        // of those lines, in Pango units
  int x = 0, width = 0;  // their logical extent across
  bool ellipsized = false;
  // The lines it shows, in its own space (Pango units).
  struct Line {
    PangoLayoutLine* line;
    int x, y, height, baseline, ink_top, ink_bottom;
  };
  std::vector<Line> shown;
};

struct TextLayout::Impl {
  // One line as drawn: its place in the whole text's space (Pango units, top-left of the first block at 0).
  struct Line {
    PangoLayoutLine* line;
    int block;
    int x, y, height, baseline;
    int ink_top, ink_bottom;  // what its glyphs cover vertically, with the line's own box
  };
  std::vector<std::shared_ptr<const TextBlock>> blocks;
  std::vector<int> block_start;  // where each block's text starts in the whole text
  std::vector<int> block_y;      // where each block's first line starts
  std::vector<Line> lines;
  int overhang = 0;          // how far any line's glyphs reach past its box, up or down
  std::string text;          // the plain text shown, an added ellipsis included
  PangoRectangle logical{};  // in Pango units
  bool truncated = false;
  int text_length = 0;  // bytes of the plain text shown, an added ellipsis left out
  struct Span {
    int start, end;  // byte range in the text
    std::string link;
  };
  std::vector<Span> links;
};

namespace detail {
// Draws the layout with the top-left of its logical box at `origin` (in the context's current space): only
// the lines that reach into the context's clip.
void show_layout(cairo_t* cr, const TextLayout& text, Point origin);
// The Pango font description for a kit font.
PangoFontDescription* font_description(const Font& font);
// Counters of this thread, for tests: Pango layouts made (blocks shaped), and lines handed to cairo.
long blocks_shaped();
long lines_drawn();
}  // namespace detail

}  // namespace qv::ui
