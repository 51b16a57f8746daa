#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <vector>

#include "qv/ui/text.h"

namespace qv::ui {

struct TextLayout::Impl {
  Impl() = default;
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  PangoLayout* layout = nullptr;
  PangoRectangle logical{};  // in Pango units
  bool truncated = false;
  int text_length = 0;  // bytes of the plain text shown, an added ellipsis left out
  struct Span {
    int start, end;  // byte range in the layout's text
    std::string link;
  };
  std::vector<Span> links;
};

namespace detail {
// Draws the layout with the top-left of its logical box at `origin` (in the context's current space).
void show_layout(cairo_t* cr, const TextLayout& text, Point origin);
// The Pango font description for a kit font.
PangoFontDescription* font_description(const Font& font);
}  // namespace detail

}  // namespace qv::ui
