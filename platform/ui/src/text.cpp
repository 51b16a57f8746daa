#include "qv/ui/text.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>

#include "kept_by_key_p.h"
#include "text_p.h"

namespace qv::ui {

namespace {

// One Pango context per thread, with metric hinting off so text measures the same at every scale.
PangoContext* shared_context() {
  thread_local PangoContext* ctx = [] {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* c = pango_font_map_create_context(map);
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(c, opts);
    cairo_font_options_destroy(opts);
    pango_cairo_context_set_resolution(c, 72);  // one point per unit
    return c;
  }();
  return ctx;
}

PangoWeight pango_weight(FontWeight w) {
  switch (w) {
    case FontWeight::ultra_light:
      return PANGO_WEIGHT_ULTRALIGHT;
    case FontWeight::thin:
      return PANGO_WEIGHT_THIN;
    case FontWeight::light:
      return PANGO_WEIGHT_LIGHT;
    case FontWeight::regular:
      return PANGO_WEIGHT_NORMAL;
    case FontWeight::medium:
      return PANGO_WEIGHT_MEDIUM;
    case FontWeight::semibold:
      return PANGO_WEIGHT_SEMIBOLD;
    case FontWeight::bold:
      return PANGO_WEIGHT_BOLD;
    case FontWeight::heavy:
      return PANGO_WEIGHT_ULTRABOLD;
    case FontWeight::black:
      return PANGO_WEIGHT_HEAVY;
  }
  return PANGO_WEIGHT_NORMAL;
}

guint16 alpha16(double a) {
  return guint16(std::lround(std::clamp(a, 0.0, 1.0) * 65535));
}
guint16 chan16(double c) {
  return guint16(std::lround(std::clamp(c, 0.0, 1.0) * 65535));
}

void insert(PangoAttrList* list, PangoAttribute* a, int start, int end) {
  a->start_index = guint(start);
  a->end_index = guint(end);
  pango_attr_list_insert(list, a);
}

void add_color(PangoAttrList* list, const Color& c, int start, int end) {
  insert(list, pango_attr_foreground_new(chan16(c.red), chan16(c.green), chan16(c.blue)), start, end);
  // Pango treats an alpha of 0 as "unset", so fully clear text keeps the smallest visible step out.
  insert(list, pango_attr_foreground_alpha_new(std::max<guint16>(alpha16(c.alpha), 1)), start, end);
}

// Pango ends a text at its first NUL byte, and JSON lets a server send U+0000 in the middle of an answer.
// Each NUL reaches Pango as SUB instead, one byte as well so that every offset into the text (runs, links,
// the selection) still holds, and shaped to nothing so that it is left out of the drawing.
void set_text_without_nul(PangoLayout* layout, std::string text, PangoAttrList* attrs) {
  for (std::size_t i = text.find('\0'); i != std::string::npos; i = text.find('\0', i + 1)) {
    text[i] = '\x1a';
    PangoRectangle none{0, 0, 0, 0};
    insert(attrs, pango_attr_shape_new(&none, &none), int(i), int(i) + 1);
  }
  pango_layout_set_text(layout, text.data(), int(text.size()));
}

}  // namespace

namespace detail {

PangoFontDescription* font_description(const Font& font) {
  PangoFontDescription* d = pango_font_description_new();
  // The system font; the rounded design falls back to it where no rounded face is installed.
  pango_font_description_set_family(d, font.design == FontDesign::monospaced ? "monospace" : "sans-serif");
  pango_font_description_set_weight(d, pango_weight(font.weight));
  pango_font_description_set_style(d, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_font_description_set_absolute_size(d, std::max(font.size, 0.1) * PANGO_SCALE);
  return d;
}

void show_layout(cairo_t* cr, const TextLayout& text, Point origin) {
  const auto& impl = text.impl();
  cairo_move_to(cr, origin.x - double(impl.logical.x) / PANGO_SCALE,
                origin.y - double(impl.logical.y) / PANGO_SCALE);
  pango_cairo_show_layout(cr, impl.layout);
}

}  // namespace detail

std::string AttributedString::plain() const {
  std::string s;
  for (const auto& r : runs) s += r.text;
  return s;
}

AttributedString AttributedString::slice(std::size_t begin, std::size_t end) const {
  AttributedString out;
  std::size_t at = 0;  // where the current run starts in the plain text
  for (const auto& r : runs) {
    const std::size_t from = std::max(begin, at);
    const std::size_t to = std::min(end, at + r.text.size());
    if (from < to) {
      TextRun piece = r;
      piece.text = r.text.substr(from - at, to - from);
      out.runs.push_back(std::move(piece));
    }
    at += r.text.size();
    if (at >= end) break;
  }
  return out;
}

TextLayout::Impl::~Impl() {
  if (layout) g_object_unref(layout);
}

namespace {

void build(TextLayout::Impl& impl, const std::string& text, const std::vector<TextRun>& runs,
           const TextStyle& style, double max_width, int height_lines, bool add_ellipsis) {
  if (impl.layout) g_object_unref(impl.layout);
  impl.layout = pango_layout_new(shared_context());
  PangoLayout* layout = impl.layout;
  PangoFontDescription* desc = detail::font_description(style.font);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  std::string shown = text;
  if (add_ellipsis) shown += "\u2026";

  PangoAttrList* attrs = pango_attr_list_new();
  set_text_without_nul(layout, shown, attrs);
  add_color(attrs, style.color, 0, int(shown.size()));
  impl.links.clear();
  int at = 0;
  for (const auto& r : runs) {
    const int start = at, end = at + int(r.text.size());
    at = end;
    if (start >= int(text.size())) break;
    if (r.strong) insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD), start, end);
    if (r.emphasis) insert(attrs, pango_attr_style_new(PANGO_STYLE_ITALIC), start, end);
    if (r.code) insert(attrs, pango_attr_family_new("monospace"), start, end);
    if (r.strikethrough) insert(attrs, pango_attr_strikethrough_new(TRUE), start, end);
    if (!r.link.empty()) {
      add_color(attrs, style.link_color.opacity(style.color.alpha), start, end);
      impl.links.push_back({start, end, r.link});
    }
  }
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);

  if (std::isfinite(max_width)) pango_layout_set_width(layout, int(std::max(max_width, 0.0) * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_spacing(layout, int(style.line_spacing * PANGO_SCALE));
  pango_layout_set_alignment(layout, style.alignment == TextAlignment::center     ? PANGO_ALIGN_CENTER
                                     : style.alignment == TextAlignment::trailing ? PANGO_ALIGN_RIGHT
                                                                                  : PANGO_ALIGN_LEFT);
  if (height_lines > 0) {
    pango_layout_set_height(layout, -height_lines);
    pango_layout_set_ellipsize(layout, style.truncation == Truncation::head     ? PANGO_ELLIPSIZE_START
                                       : style.truncation == Truncation::middle ? PANGO_ELLIPSIZE_MIDDLE
                                                                                : PANGO_ELLIPSIZE_END);
  }
}

}  // namespace

namespace {

// Shaped text by what it was made from. Shaping is the dear part of text, and drawings that put the
// same few words on the canvas every frame (a mascot's "Zzz") would otherwise shape them each time.
// One cache per thread, like the Pango context; the shaped lines never change, so copies share them. It is
// bounded by the text it holds as well as by entries: a streamed answer shaped anew at every delta would
// otherwise keep thousands of ever longer layouts (hundreds of megabytes within a minute).
using ShapedCache = detail::KeptByKey<std::shared_ptr<TextLayout::Impl>>;
constexpr std::size_t kShapedEntries = 4096;
constexpr std::size_t kShapedText = std::size_t(256) << 10;

std::string shape_key(const AttributedString& text, const TextStyle& st, double width) {
  std::string key;
  for (const auto& r : text.runs) {
    key += r.text;
    key += char(1 + r.strong + 2 * r.emphasis + 4 * r.code + 8 * r.strikethrough);
    key += r.link;
    key += '\x1f';
  }
  // The style's numbers as they are: a text drawn every frame should cost a lookup, not a formatting.
  const double look[] = {st.font.size,
                         double(st.font.weight),
                         double(st.font.design),
                         double(st.font.italic),
                         st.color.red,
                         st.color.green,
                         st.color.blue,
                         st.color.alpha,
                         double(st.alignment),
                         double(st.line_limit),
                         double(st.truncation),
                         st.line_spacing,
                         st.link_color.red,
                         st.link_color.green,
                         st.link_color.blue,
                         st.link_color.alpha,
                         width};
  key += '\x1e';
  key.append(reinterpret_cast<const char*>(look), sizeof look);
  return key;
}

// Bytes shaped on this thread, for tests and benchmarks.
thread_local long shaped = 0;

}  // namespace

long TextLayout::shaped_bytes() {
  return shaped;
}

TextLayout::TextLayout(const AttributedString& text, const TextStyle& style, double max_width) {
  thread_local ShapedCache cache(kShapedEntries, kShapedText);
  std::string key = shape_key(text, style, max_width);
  if (const auto* kept = cache.find(key)) {
    impl_ = *kept;
    return;
  }
  impl_ = std::make_shared<Impl>();
  cache.add(std::move(key), impl_);
  const std::string plain = text.plain();
  shaped += long(plain.size());
  const int limit = std::max(style.line_limit, 0);
  build(*impl_, plain, text.runs, style, max_width, limit, false);
  // Pango limits lines per paragraph; a limit on the whole text cuts after the last allowed line.
  if (limit > 0 && pango_layout_get_line_count(impl_->layout) > limit) {
    PangoLayoutLine* line = pango_layout_get_line_readonly(impl_->layout, limit);
    std::string cut = plain.substr(0, std::size_t(line->start_index));
    while (!cut.empty() && (cut.back() == '\n' || cut.back() == ' ' || cut.back() == '\r')) cut.pop_back();
    build(*impl_, cut, text.runs, style, max_width, limit, true);
    impl_->truncated = true;
    impl_->text_length = int(cut.size());
  } else {
    impl_->text_length = int(plain.size());
  }
  if (pango_layout_is_ellipsized(impl_->layout)) impl_->truncated = true;
  pango_layout_get_extents(impl_->layout, nullptr, &impl_->logical);
}

TextLayout::~TextLayout() = default;
TextLayout::TextLayout(const TextLayout&) = default;
TextLayout& TextLayout::operator=(const TextLayout&) = default;

Size TextLayout::size() const {
  return {double(impl_->logical.width) / PANGO_SCALE, double(impl_->logical.height) / PANGO_SCALE};
}
int TextLayout::line_count() const {
  return pango_layout_get_line_count(impl_->layout);
}
double TextLayout::first_baseline() const {
  return double(pango_layout_get_baseline(impl_->layout) - impl_->logical.y) / PANGO_SCALE;
}
bool TextLayout::truncated() const {
  return impl_->truncated;
}

std::string TextLayout::link_at(Point p) const {
  int index = 0, trailing = 0;
  const int x = int((p.x) * PANGO_SCALE) + impl_->logical.x, y = int(p.y * PANGO_SCALE) + impl_->logical.y;
  if (!pango_layout_xy_to_index(impl_->layout, x, y, &index, &trailing)) return {};
  for (const auto& s : impl_->links)
    if (index >= s.start && index < s.end) return s.link;
  return {};
}

int TextLayout::text_length() const {
  return impl_->text_length;
}

int TextLayout::index_at(Point p) const {
  const PangoRectangle& box = impl_->logical;
  if (p.y < 0) return 0;
  if (p.y >= double(box.height) / PANGO_SCALE) return impl_->text_length;
  int index = 0, trailing = 0;
  pango_layout_xy_to_index(impl_->layout, int(p.x * PANGO_SCALE) + box.x, int(p.y * PANGO_SCALE) + box.y,
                           &index, &trailing);
  // `trailing` counts characters past `index`: the caret goes after the character's nearer half.
  const char* text = pango_layout_get_text(impl_->layout);
  for (; trailing > 0 && index < impl_->text_length; --trailing)
    index = int(g_utf8_next_char(text + index) - text);
  return std::clamp(index, 0, impl_->text_length);
}

std::pair<int, int> TextLayout::word_at(int index) const {
  index = std::clamp(index, 0, impl_->text_length);
  const char* text = pango_layout_get_text(impl_->layout);
  int n_attrs = 0;
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(impl_->layout, &n_attrs);
  // Log attributes are per character; convert the byte offset to a character position and back.
  const int at = int(g_utf8_pointer_to_offset(text, text + index));
  const int chars = int(g_utf8_pointer_to_offset(text, text + impl_->text_length));
  auto byte_of = [&](int ch) { return int(g_utf8_offset_to_pointer(text, ch) - text); };
  int pos = at;
  // Clicking just after a word's last character still picks that word.
  if ((pos >= chars || attrs[pos].is_white) && pos > 0 && !attrs[pos - 1].is_white) --pos;
  if (pos >= chars || attrs[pos].is_white) return {index, index};
  // A character is inside a word when the nearest word boundary at or before it is a word start.
  int start = -1, ended = -1;
  for (int k = pos; k >= 0 && start < 0; --k) {
    if (attrs[k].is_word_start) start = k;
    if (attrs[k].is_word_end && ended < 0) ended = k;
  }
  if (start < 0 || ended > start) return {byte_of(pos), byte_of(pos + 1)};  // punctuation: itself
  int end = pos + 1;
  while (end < chars && !attrs[end].is_word_end) ++end;
  return {byte_of(start), byte_of(end)};
}

std::vector<Rect> TextLayout::range_rects(int start, int end) const {
  std::vector<Rect> out;
  start = std::clamp(start, 0, impl_->text_length);
  end = std::clamp(end, 0, impl_->text_length);
  if (start >= end) return out;
  const PangoRectangle& box = impl_->logical;
  PangoLayoutIter* it = pango_layout_get_iter(impl_->layout);
  do {
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
    const int ls = line->start_index, le = line->start_index + line->length;
    if (le < start || ls > end) continue;
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    int* ranges = nullptr;
    int n = 0;
    pango_layout_line_get_x_ranges(line, std::max(start, ls), std::min(end, le), &ranges, &n);
    // A selection that runs past the line's end (its line break) shows a sliver there.
    const bool through_break = end > le && le >= start;
    for (int i = 0; i < n; ++i) {
      double x0 = double(ranges[2 * i] + logical.x - box.x) / PANGO_SCALE;
      double x1 = double(ranges[2 * i + 1] + logical.x - box.x) / PANGO_SCALE;
      if (through_break && i == n - 1) x1 += 4;
      if (x1 > x0)
        out.push_back(
            {x0, double(logical.y - box.y) / PANGO_SCALE, x1 - x0, double(logical.height) / PANGO_SCALE});
    }
    if (n == 0 && through_break)
      out.push_back({double(logical.x - box.x) / PANGO_SCALE, double(logical.y - box.y) / PANGO_SCALE, 4,
                     double(logical.height) / PANGO_SCALE});
    g_free(ranges);
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  return out;
}

std::string TextLayout::slice(int start, int end) const {
  start = std::clamp(start, 0, impl_->text_length);
  end = std::clamp(end, start, impl_->text_length);
  return std::string(pango_layout_get_text(impl_->layout) + start, std::size_t(end - start));
}

}  // namespace qv::ui
