#include "qv/ui/text.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "deep_bidi_p.h"
#include "kept_by_key_p.h"
#include "qv/ui/grapheme.h"
#include "text_p.h"

namespace qv::ui {

namespace {

// One Pango context per thread and base direction, with metric hinting off so text measures the same at
// every scale. The right-to-left one serves the later blocks of a right-to-left paragraph cut in blocks.
PangoContext* shared_context(bool rtl = false) {
  auto make = [](PangoDirection base) {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* c = pango_font_map_create_context(map);
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(c, opts);
    cairo_font_options_destroy(opts);
    pango_cairo_context_set_resolution(c, 72);  // one point per unit
    pango_context_set_base_dir(c, base);
    return c;
  };
  thread_local PangoContext* ltr = make(PANGO_DIRECTION_WEAK_LTR);
  if (!rtl) return ltr;
  thread_local PangoContext* right_to_left = make(PANGO_DIRECTION_RTL);
  return right_to_left;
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

// What Pango is given of a text keeps every offset into it (runs, links, the selection), byte for byte.
// Pango ends a text at its first NUL byte, and JSON lets a server send U+0000 in the middle of an answer:
// each NUL reaches Pango as SUB instead, shaped to nothing so that it is left out of the drawing. A
// paragraph whose bidi controls nest deep enough to upset FriBidi reaches it with them flattened.
void set_text_without_nul(PangoLayout* layout, std::string text, PangoAttrList* attrs) {
  for (std::size_t i = text.find('\0'); i != std::string::npos; i = text.find('\0', i + 1)) {
    text[i] = '\x1a';
    PangoRectangle none{0, 0, 0, 0};
    insert(attrs, pango_attr_shape_new(&none, &none), int(i), int(i) + 1);
  }
  detail::flatten_deep_bidi(text);
  pango_layout_set_text(layout, text.data(), int(text.size()));
}

}  // namespace

namespace detail {

namespace {
thread_local long shaped_blocks = 0, drawn_lines = 0;
}  // namespace

PangoFontDescription* font_description(const Font& font) {
  PangoFontDescription* d = pango_font_description_new();
  // The system font; the rounded design falls back to it where no rounded face is installed.
  pango_font_description_set_family(d, font.design == FontDesign::monospaced ? "monospace" : "sans-serif");
  pango_font_description_set_weight(d, pango_weight(font.weight));
  pango_font_description_set_style(d, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_font_description_set_absolute_size(d, std::max(font.size, 0.1) * PANGO_SCALE);
  return d;
}

long blocks_shaped() {
  return shaped_blocks;
}
long lines_drawn() {
  return drawn_lines;
}

}  // namespace detail

std::string AttributedString::plain() const {
  std::size_t size = 0;
  for (const auto& r : runs) size += r.text.size();
  std::string s;
  s.reserve(size);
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

ShapedBlock::~ShapedBlock() {
  if (layout) g_object_unref(layout);
}

namespace {

using Block = TextLayout::Impl::Block;
using Styled = TextLayout::Impl::Styled;

// Lines wider than this wrap, also where the width is unbounded: Pango measures in 32-bit units of 1/1024
// point and X11 draws at 16-bit coordinates, and no screen shows a longer line.
constexpr double kWidestLine = 8192;
// Lines past this depth are not laid out: Pango's 32-bit units end at about two million points, and a
// megabyte offered no width (one character a line) would otherwise take a million lines.
constexpr double kDeepest = 1 << 20;
// The text a block is cut from, in bytes; a window that gives too few lines to keep grows, up to the
// widest window, which is kept as it lays out: a line of invisible characters or a letter under thousands
// of accents grows no further, since Pango's cost grows faster than such a line.
constexpr int kBlockBytes = 4096;
constexpr int kWidestWindow = 4 * kBlockBytes;
constexpr std::string_view kEllipsis = "\u2026";

// The text and the styles of its runs, which blocks are shaped from.
struct Source {
  const std::string& text;
  const std::vector<Styled>& runs;  // in order, none empty
  const std::vector<std::string>& targets;
  // Calls fn(start, end, run) for every run over [from, to), clipped to it.
  template <class Fn>
  void runs_over(int from, int to, Fn&& fn) const {
    auto it = std::upper_bound(runs.begin(), runs.end(), from,
                               [](int at, const Styled& r) { return at < r.start; });
    if (it != runs.begin()) --it;
    for (; it != runs.end() && it->start < to; ++it) {
      const int s = std::max(it->start, from), e = std::min(it->end, to);
      if (s < e) fn(s, e, *it);
    }
  }
  std::string_view link(const Styled& r) const {
    return r.link < 0 ? std::string_view() : std::string_view(targets[std::size_t(r.link)]);
  }
};

// How a block is shaped besides its text.
struct Shaping {
  const TextStyle& style;
  double width;
  int height_lines = 0;  // >0: each paragraph ellipsized after this many lines
  // Part of a paragraph cut in blocks: its direction is the paragraph's, not found again in the part.
  std::optional<PangoDirection> direction;
  // Ends with a line break that another block follows: the empty line after the break is that block's.
  bool followed = false;
};

class KeyHasher {
 public:
  void add(std::string_view bytes) {
    a_ = a_ * 0x100000001b3ULL ^ std::hash<std::string_view>{}(bytes);
    for (unsigned char c : bytes) b_ = (b_ ^ c) * 0x100000001b3ULL;
    b_ = (b_ ^ bytes.size()) * 0x100000001b3ULL;
  }
  template <class T>
  void add_value(const T& v) {
    add(std::string_view(reinterpret_cast<const char*>(&v), sizeof v));
  }
  BlockKey key() const { return {a_, b_}; }

 private:
  std::uint64_t a_ = 0xcbf29ce484222325ULL, b_ = 0x84222325cbf29ce4ULL;
};

BlockKey block_key(const Source& src, int from, int to, std::string_view added, const Shaping& how) {
  KeyHasher h;
  h.add(std::string_view(src.text).substr(std::size_t(from), std::size_t(to - from)));
  h.add(added);
  src.runs_over(from, to, [&](int s, int e, const Styled& r) {
    const int flags[] = {s - from, e - from, r.strong, r.emphasis, r.code, r.strikethrough};
    h.add_value(flags);
    h.add(src.link(r));
  });
  // The style's numbers as they are: a text drawn every frame should cost a lookup, not a formatting.
  const TextStyle& st = how.style;
  const double look[] = {st.font.size,
                         double(st.font.weight),
                         double(st.font.design),
                         double(st.font.italic),
                         st.color.red,
                         st.color.green,
                         st.color.blue,
                         st.color.alpha,
                         double(st.alignment),
                         double(st.truncation),
                         st.line_spacing,
                         st.link_color.red,
                         st.link_color.green,
                         st.link_color.blue,
                         st.link_color.alpha,
                         how.width,
                         double(how.height_lines),
                         how.direction ? double(*how.direction) : -1.0,
                         double(how.followed)};
  h.add_value(look);
  return h.key();
}

// The lines of blocks by what they were made from: a text laid out again (grown at its end, or built anew
// unchanged) finds those of its earlier blocks without shaping them. A few tens of bytes a line; a laid-out
// text keeps its own, so these bounds only limit what is kept for texts that are gone.
using ShapeCache = detail::KeptByKey<BlockKey, std::shared_ptr<const BlockShape>, BlockKeyHash>;
constexpr std::size_t kShapeEntries = 16384;
constexpr std::size_t kShapeBytes = std::size_t(8) << 20;

// The glyphs of blocks by what they were made from, bounded by an estimate of the memory they hold, least
// recently used forgotten first: what frames draw stays (drawings that put the same few words on the canvas
// every frame find them shaped, an answer that grows at its end shapes only its last block again), and a
// block far from every view lets its glyphs go. One cache per thread, like the Pango context; glyphs never
// change, so texts share them.
using GlyphCache = detail::KeptByKey<BlockKey, std::shared_ptr<const ShapedBlock>, BlockKeyHash>;
constexpr std::size_t kGlyphEntries = 4096;

ShapeCache& shape_cache() {
  thread_local ShapeCache cache(kShapeEntries, kShapeBytes);
  return cache;
}
GlyphCache& glyph_cache() {
  thread_local GlyphCache cache(kGlyphEntries, detail::kKeptGlyphBytes);
  return cache;
}

// The serial of the fonts this thread shapes with. Pango's font map moves it whenever its fonts change (GTK
// reloads fontconfig's configuration when fonts are installed or removed), and lays a layout shaped before
// out again, with lines of its own, when it is next asked for them. Lines and glyphs shaped with the old
// fonts are let go here: no block found by its key mixes them with the new ones.
unsigned current_fonts() {
  thread_local unsigned seen = 0;
  const unsigned now = pango_font_map_get_serial(pango_context_get_font_map(shared_context()));
  if (now != seen) {
    seen = now;
    shape_cache().clear();
    glyph_cache().clear();
  }
  return now;
}

// Bytes shaped on this thread, for tests and benchmarks.
thread_local long shaped = 0;

// Shapes text[from, to) followed by `added` (an ellipsis, drawn in the text's colour) as one Pango layout.
PangoLayout* shape(const Source& src, int from, int to, std::string_view added, const Shaping& how) {
  const TextStyle& style = how.style;
  const bool rtl = how.direction && *how.direction == PANGO_DIRECTION_RTL;
  PangoLayout* layout = pango_layout_new(shared_context(rtl));
  if (how.direction) pango_layout_set_auto_dir(layout, FALSE);
  PangoFontDescription* desc = detail::font_description(style.font);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  std::string shown = src.text.substr(std::size_t(from), std::size_t(to - from));
  shown += added;
  PangoAttrList* attrs = pango_attr_list_new();
  set_text_without_nul(layout, shown, attrs);
  shaped += long(shown.size());
  ++detail::shaped_blocks;

  add_color(attrs, style.color, 0, int(shown.size()));
  // A line broken inside a word ends where the text does: a hyphen Pango adds would change a file name.
  insert(attrs, pango_attr_insert_hyphens_new(FALSE), 0, int(shown.size()));
  src.runs_over(from, to, [&](int s, int e, const Styled& r) {
    const int start = s - from, end = e - from;
    if (r.strong) insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD), start, end);
    if (r.emphasis) insert(attrs, pango_attr_style_new(PANGO_STYLE_ITALIC), start, end);
    if (r.code) insert(attrs, pango_attr_family_new("monospace"), start, end);
    if (r.strikethrough) insert(attrs, pango_attr_strikethrough_new(TRUE), start, end);
    if (r.link >= 0) add_color(attrs, style.link_color.opacity(style.color.alpha), start, end);
  });
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);

  pango_layout_set_width(layout, int(how.width * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_spacing(layout, int(style.line_spacing * PANGO_SCALE));
  // Pango turns left and right round for a right-to-left paragraph only while it finds directions itself.
  PangoAlignment align = style.alignment == TextAlignment::center     ? PANGO_ALIGN_CENTER
                         : style.alignment == TextAlignment::trailing ? PANGO_ALIGN_RIGHT
                                                                      : PANGO_ALIGN_LEFT;
  if (rtl && align != PANGO_ALIGN_CENTER)
    align = align == PANGO_ALIGN_LEFT ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT;
  pango_layout_set_alignment(layout, align);
  if (how.height_lines > 0) {
    pango_layout_set_height(layout, -how.height_lines);
    pango_layout_set_ellipsize(layout, style.truncation == Truncation::head     ? PANGO_ELLIPSIZE_START
                                       : style.truncation == Truncation::middle ? PANGO_ELLIPSIZE_MIDDLE
                                                                                : PANGO_ELLIPSIZE_END);
  }
  return layout;
}

// The glyphs of `layout`, which they take over.
std::shared_ptr<const ShapedBlock> glyphs_of(PangoLayout* layout) {
  auto glyphs = std::make_shared<ShapedBlock>();
  glyphs->layout = layout;
  return glyphs;
}

// The lines of a block's glyphs, in order: the layout's, as they are when first asked for.
class LinesOf {
 public:
  explicit LinesOf(const ShapedBlock& glyphs) : at_(pango_layout_get_lines_readonly(glyphs.layout)) {}
  // Line `i`, no earlier than the last one asked for; null past the layout's last line.
  PangoLayoutLine* operator[](std::size_t i) {
    for (; at_ && index_ < i; ++index_) at_ = at_->next;
    return at_ ? static_cast<PangoLayoutLine*>(at_->data) : nullptr;
  }

 private:
  GSList* at_;
  std::size_t index_ = 0;
};

// An estimate of what a block's glyphs hold, fitted to what the allocator hands out for texts of every kind
// (words, styled runs, lists, emoji and Arabic, CJK), with a tenth more for what it does not see: Pango's
// copy of the text and the attributes of each character, and the glyph strings of the line runs, which
// Pango grows by doubling (their room counts, not their glyphs).
std::size_t glyph_bytes(const ShapedBlock& b) {
  constexpr std::size_t kBlock = 900, kLine = 104, kRun = 44, kGlyphRoom = 24, kCharacter = 4;
  std::size_t bytes = kBlock + std::strlen(pango_layout_get_text(b.layout)) +
                      kCharacter * std::size_t(pango_layout_get_character_count(b.layout) + 1);
  for (GSList* l = pango_layout_get_lines_readonly(b.layout); l; l = l->next) {
    bytes += kLine;
    for (GSList* r = static_cast<PangoLayoutLine*>(l->data)->runs; r; r = r->next)
      bytes += kRun + kGlyphRoom * std::size_t(static_cast<const PangoGlyphItem*>(r->data)->glyphs->space);
  }
  return bytes;
}

std::size_t shape_bytes(const BlockShape& s) {
  return sizeof(BlockShape) + s.shown.capacity() * sizeof(BlockShape::Line) + 2 * 16;
}

void keep_glyphs(const BlockKey& key, std::shared_ptr<const ShapedBlock> glyphs) {
  const std::size_t bytes = glyph_bytes(*glyphs);
  glyph_cache().add(key, std::move(glyphs), bytes);
}

// The lines of `layout` that a block shows, the first `keep` (all of them when negative).
std::shared_ptr<BlockShape> shape_of(PangoLayout* layout, int keep) {
  auto block = std::make_shared<BlockShape>();
  const int count = pango_layout_get_line_count(layout);
  const int lines = keep < 0 ? count : std::min(keep, count);
  block->ellipsized = pango_layout_is_ellipsized(layout);
  block->shown.reserve(std::size_t(std::max(lines, 0)));
  int left = INT_MAX, right = INT_MIN;
  block->length = int(std::strlen(pango_layout_get_text(layout)));
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  for (int i = 0; i < count; ++i) {
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
    if (i == 0) block->direction = line->resolved_dir;
    if (i == lines) {
      block->length = line->start_index;  // the next block starts with the first line left out
      break;
    }
    PangoRectangle ink, logical;
    pango_layout_iter_get_line_extents(it, &ink, &logical);
    block->shown.push_back({line->start_index, line->length, logical.x, logical.y, logical.width,
                            logical.height, pango_layout_iter_get_baseline(it), std::min(ink.y, logical.y),
                            std::max(ink.y + ink.height, logical.y + logical.height)});
    left = std::min(left, logical.x);
    right = std::max(right, logical.x + logical.width);
    block->height = logical.y + logical.height;
    pango_layout_iter_next_line(it);
  }
  pango_layout_iter_free(it);
  block->x = left == INT_MAX ? 0 : left;
  block->width = right == INT_MIN ? 0 : right - block->x;
  return block;
}

// A block of text[from, to) (an ellipsis after it when asked), shaped as `how` and found by `key`: its
// lines found kept, else shaped, and then its glyphs kept too. `keep` gives how many of the layout's lines
// it shows from their count (all when negative).
template <class Keep>
Block make_block(const Source& src, int from, int to, bool ellipsis, const Shaping& how, const BlockKey& key,
                 Keep keep) {
  Block block;
  block.key = key;
  block.start = from;
  block.end = to;
  block.width = how.width;
  block.height_lines = how.height_lines;
  block.direction = how.direction ? int(*how.direction) : -1;
  block.ellipsis = ellipsis;
  if (const auto* kept = shape_cache().find(key)) {
    block.shape = *kept;
    return block;
  }
  PangoLayout* layout = shape(src, from, to, ellipsis ? kEllipsis : std::string_view(), how);
  std::shared_ptr<BlockShape> lines = shape_of(layout, keep(pango_layout_get_line_count(layout)));
  shape_cache().add(key, lines, shape_bytes(*lines));
  keep_glyphs(key, glyphs_of(layout));
  block.shape = std::move(lines);
  return block;
}

// A block of text[from, to) (and an ellipsis), shaped or found shaped.
Block whole_block(const Source& src, int from, int to, bool ellipsis, const Shaping& how) {
  const BlockKey key = block_key(src, from, to, ellipsis ? kEllipsis : std::string_view(), how);
  return make_block(src, from, to, ellipsis, how, key,
                    [&](int count) { return how.followed ? count - 1 : -1; });
}

// The lines of a paragraph's part from `from` that the text after `to` cannot change: all but the last two
// of text[from, to) (a line's break depends on the words that follow it, and the window ends anywhere); a
// window of one line keeps none, so that it grows. The widest window keeps all its lines: its last line
// then breaks where the window ends, which bounds what one block costs.
Block cut_block(const Source& src, int from, int to, const Shaping& how, bool widest) {
  Shaping part = how;
  part.height_lines = 0;  // a limit on lines counts the text's lines, not the part's
  Shaping marked = part;
  marked.height_lines = widest ? -2 : -1;  // told apart from a whole block of the same text in the cache
  return make_block(src, from, to, false, part, block_key(src, from, to, {}, marked),
                    [widest](int count) { return widest ? count : std::max(count - 2, 0); });
}

// Whether `i` starts a code point (or a byte that is not UTF-8).
bool code_point_start(const std::string& text, int i) {
  return (static_cast<unsigned char>(text[std::size_t(i)]) & 0xC0) != 0x80;
}

// The end of a window of about `bytes` from `from`: after a blank in its second half, else between two
// characters as the user sees them in its second half, else on a code point's first byte.
int window_end(const std::string& text, int from, int bytes) {
  int end = std::min(from + bytes, int(text.size()));
  if (end == int(text.size())) return end;
  for (int i = end; i > from + bytes / 2; --i)
    if (text[std::size_t(i) - 1] == ' ' || text[std::size_t(i) - 1] == '\t') return i;
  // Looked for in the last few bytes first: most characters are short.
  for (const int reach : {64, bytes / 2}) {
    int start = std::max(end - reach, from + bytes / 2);
    while (start > from && !code_point_start(text, start)) --start;
    // A few bytes past the end show whether a character starts there.
    const std::vector<bool> between =
        grapheme_boundaries(std::string_view(text).substr(std::size_t(start), std::size_t(end - start + 4)));
    for (int i = end; i > start; --i)
      if (between[std::size_t(i - start)]) return i;
  }
  while (end > from && !code_point_start(text, end)) --end;
  return end;
}

// Cuts the text in blocks from the start, shaping (or finding) each, until the text ends, more than
// `enough` lines are laid out (0: no such bound) or the lines reach the deepest they may; false in the
// last case, where the text is cut short. Where a block starts follows only from the text before
// it, so a text that grows at its end keeps its earlier blocks.
bool lay_out_blocks(TextLayout::Impl& impl, const Source& src, const Shaping& how, int enough) {
  const std::string& text = src.text;
  const int n = int(text.size());
  int at = 0, lines = 0;
  double depth = 0;                             // Pango units
  int paragraph_end = -1;                       // where the paragraph being cut in blocks ends
  std::optional<PangoDirection> paragraph_dir;  // set while inside a paragraph cut in blocks
  // A first paragraph that goes on from another text keeps the direction it was given, in all its blocks.
  if (how.style.first_paragraph != TextDirection::natural) {
    paragraph_dir =
        how.style.first_paragraph == TextDirection::right_to_left ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR;
    const auto first_break = text.find('\n');
    paragraph_end = first_break == std::string::npos ? n : int(first_break);
  }
  auto push = [&](Block block) {
    lines += int(block.shape->shown.size());
    depth += block.shape->height + how.style.line_spacing * PANGO_SCALE;
    impl.blocks.push_back(std::move(block));
  };
  // A block that ends a paragraph holds its line break (a carriage return before it shapes the line as in
  // one layout) and leaves the empty line after it to the next block.
  Shaping followed = how;
  followed.followed = true;
  for (;;) {
    Shaping here = how;
    here.direction = followed.direction = paragraph_dir;
    // Inside a paragraph cut in blocks, a block ends with the paragraph at the latest.
    const int end = paragraph_dir ? paragraph_end : n;
    std::string_view::size_type nl = std::string_view::npos;
    if (!paragraph_dir && end - at > kBlockBytes)
      nl = std::string_view(text).substr(std::size_t(at), kBlockBytes).rfind('\n');
    if (end - at <= kBlockBytes) {
      if (end == n) {
        push(whole_block(src, at, n, false, here));
        return true;
      }
      push(whole_block(src, at, end + 1, false, followed));
      at = end + 1;
      paragraph_dir.reset();
    } else if (nl != std::string_view::npos) {
      // Whole paragraphs, the last of them ending within the window.
      push(whole_block(src, at, at + int(nl) + 1, false, followed));
      at += int(nl) + 1;
    } else {
      // A long paragraph: its first lines, from a window that grows until it gives some to keep.
      if (!paragraph_dir) {
        const auto next = text.find('\n', std::size_t(at));
        paragraph_end = next == std::string::npos ? n : int(next);
      }
      std::optional<Block> block;
      for (int bytes = kBlockBytes;; bytes *= 2) {
        const int window = window_end(text, at, bytes);
        if (window >= paragraph_end) break;
        block = cut_block(src, at, window, here, bytes >= kWidestWindow);
        if (!block->shape->shown.empty()) break;
        block.reset();
      }
      if (block) {
        if (!paragraph_dir) paragraph_dir = PangoDirection(block->shape->direction);
        at += block->shape->length;
        push(std::move(*block));
      } else if (paragraph_end == n) {
        // The window reached the paragraph's end: it is whole after all.
        push(whole_block(src, at, n, false, here));
        return true;
      } else {
        push(whole_block(src, at, paragraph_end + 1, false, followed));
        at = paragraph_end + 1;
        paragraph_dir.reset();
      }
    }
    if (enough > 0 && lines > enough) return true;
    if (depth > kDeepest * PANGO_SCALE) return false;
  }
}

// Stacks the blocks: where each lies, and the text's extent and line count.
void stack_blocks(TextLayout::Impl& impl) {
  const int spacing = int(impl.style.line_spacing * PANGO_SCALE);
  int y = 0, left = INT_MAX, right = INT_MIN;
  impl.line_count = 0;
  for (std::size_t i = 0; i < impl.blocks.size(); ++i) {
    Block& block = impl.blocks[i];
    const BlockShape& b = *block.shape;
    if (i > 0) y += spacing;
    block.y = y;
    for (const auto& l : b.shown)
      impl.overhang = std::max({impl.overhang, l.y - l.ink_top, l.ink_bottom - (l.y + l.height)});
    if (impl.line_count == 0 && !b.shown.empty()) impl.first_baseline = y + b.shown.front().baseline;
    impl.line_count += int(b.shown.size());
    if (!b.shown.empty()) {
      left = std::min(left, b.x);
      right = std::max(right, b.x + b.width);
    }
    y += b.height;
    if (b.ellipsized) impl.truncated = true;
  }
  impl.logical = {left == INT_MAX ? 0 : left, 0, right == INT_MIN ? 0 : right - left, y};
}

// The block under a point of the text's space (Pango units) and the point in that block's own space, kept
// within the lines the block shows.
std::pair<std::size_t, int> block_at(const TextLayout::Impl& impl, int y) {
  auto it = std::upper_bound(impl.blocks.begin(), impl.blocks.end(), y,
                             [](int at, const Block& b) { return at < b.y; });
  const std::size_t i = it == impl.blocks.begin() ? 0 : std::size_t(it - impl.blocks.begin() - 1);
  const Block& b = impl.blocks[i];
  return {i, std::clamp(y - b.y, 0, std::max(b.shape->height - 1, 0))};
}

// The byte offset (in the whole text) of the character under a point of the text's space, and how many
// characters past it the point lies (0 or 1, the nearer half); false where no character is.
bool index_under(const TextLayout::Impl& impl, int x, int y, int& index, int& trailing) {
  if (impl.blocks.empty()) return false;
  const auto [i, local_y] = block_at(impl, y);
  const bool inside = pango_layout_xy_to_index(impl.glyphs(i)->layout, x, local_y, &index, &trailing);
  index += impl.blocks[i].start;
  return inside;
}

}  // namespace

std::shared_ptr<const ShapedBlock> TextLayout::Impl::glyphs(std::size_t i) const {
  const Block& b = blocks[i];
  if (const auto* kept = glyph_cache().find(b.key)) return *kept;
  const Source src{text, runs, targets};
  const Shaping how{style, b.width, b.height_lines,
                    b.direction < 0 ? std::nullopt : std::optional(PangoDirection(b.direction))};
  auto glyphs = glyphs_of(shape(src, b.start, b.end, b.ellipsis ? kEllipsis : std::string_view(), how));
  keep_glyphs(b.key, glyphs);
  return glyphs;
}

namespace detail {

void show_layout(cairo_t* cr, const TextLayout& text, Point origin) {
  const auto& impl = text.impl();
  if (impl.line_count == 0) return;
  double x0, y0, x1, y1;
  cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
  if (!(y1 > y0)) return;
  // The clip in the text's own units; lines whose glyphs stay above or below it are never handed to cairo
  // (a long answer scrolled to its end would otherwise draw thousands of lines, far outside the window), and
  // blocks none of whose lines show are not shaped.
  auto units = [&](double y) {
    return std::clamp((y - origin.y) * PANGO_SCALE + impl.logical.y, -double(INT_MAX) / 2,
                      double(INT_MAX) / 2);
  };
  const double top = units(y0) - impl.overhang, bottom = units(y1) + impl.overhang;
  auto first = std::partition_point(impl.blocks.begin(), impl.blocks.end(),
                                    [&](const Block& b) { return b.y + b.shape->height < top; });
  for (auto it = first; it != impl.blocks.end() && it->y <= bottom; ++it) {
    std::shared_ptr<const ShapedBlock> glyphs;
    std::optional<LinesOf> lines;
    const auto& shown = it->shape->shown;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const BlockShape::Line& l = shown[i];
      if (it->y + l.y + l.height < top) continue;
      if (it->y + l.y > bottom) break;
      if (it->y + l.ink_bottom < units(y0) || it->y + l.ink_top > units(y1)) continue;
      if (!glyphs) {
        glyphs = impl.glyphs(std::size_t(it - impl.blocks.begin()));
        lines.emplace(*glyphs);
      }
      // Shaped with the fonts its lines were found with, the block has them all.
      PangoLayoutLine* line = (*lines)[i];
      if (!line) break;
      cairo_move_to(cr, origin.x + double(l.x - impl.logical.x) / PANGO_SCALE,
                    origin.y + double(it->y + l.baseline - impl.logical.y) / PANGO_SCALE);
      pango_cairo_show_layout_line(cr, line);
      ++drawn_lines;
    }
  }
}

std::size_t kept_glyph_bytes() {
  return glyph_cache().bytes();
}

std::vector<LineBox> line_boxes(const TextLayout& text) {
  const auto& impl = text.impl();
  std::vector<LineBox> out;
  out.reserve(std::size_t(impl.line_count));
  for (const Block& b : impl.blocks)
    for (const auto& l : b.shape->shown)
      out.push_back({b.start + l.start, Rect{double(l.x - impl.logical.x) / PANGO_SCALE,
                                             double(b.y + l.y - impl.logical.y) / PANGO_SCALE,
                                             double(l.width) / PANGO_SCALE, double(l.height) / PANGO_SCALE}});
  return out;
}

}  // namespace detail

long TextLayout::shaped_bytes() {
  return shaped;
}

void TextLayout::forget_shaped() {
  shape_cache().clear();
  glyph_cache().clear();
}

namespace {

// `text` laid out with the current fonts; `shared` is the caller's copy of it, if any, kept rather than a
// copy of its own where the layout shows only part of the text.
std::shared_ptr<TextLayout::Impl> laid_out(const AttributedString& text,
                                           std::shared_ptr<const AttributedString> shared,
                                           const TextStyle& style, double max_width) {
  auto laid = std::make_shared<TextLayout::Impl>();
  TextLayout::Impl& impl = *laid;
  impl.fonts = current_fonts();
  impl.max_width = max_width;
  impl.style = style;
  impl.text = text.plain();
  impl.runs.reserve(text.runs.size());
  int at = 0;
  for (const auto& r : text.runs) {
    const int start = at;
    at += int(r.text.size());
    if (start == at) continue;
    int link = -1;
    if (!r.link.empty()) {
      link = int(impl.targets.size());
      impl.targets.push_back(r.link);
    }
    impl.runs.push_back({start, at, r.strong, r.emphasis, r.code, r.strikethrough, link});
  }
  const int limit = std::max(style.line_limit, 0);
  const double width = std::isfinite(max_width) ? std::clamp(max_width, 0.0, kWidestLine) : kWidestLine;
  const bool whole = lay_out_blocks(impl, Source{impl.text, impl.runs, impl.targets},
                                    Shaping{impl.style, width, limit, std::nullopt}, limit);
  impl.text_length = int(impl.text.size());
  if (!whole) {
    impl.text_length = impl.blocks.back().start + impl.blocks.back().shape->length;
    impl.truncated = true;
    // The blocks are shaped again from the text: it is kept as far as their windows reach.
    int source_end = impl.text_length;
    for (const Block& b : impl.blocks) source_end = std::max(source_end, b.end);
    impl.text.resize(std::size_t(source_end));
    impl.text.shrink_to_fit();
    impl.given = shared ? shared : std::make_shared<const AttributedString>(text);
  }
  int lines = 0;
  for (const auto& b : impl.blocks) lines += int(b.shape->shown.size());
  // Pango limits lines per paragraph; a limit on the whole text cuts after the last allowed line.
  if (limit > 0 && lines > limit) {
    int line_start = 0;
    for (std::size_t i = 0, seen = 0; i < impl.blocks.size(); ++i) {
      const BlockShape& b = *impl.blocks[i].shape;
      if (seen + b.shown.size() > std::size_t(limit)) {
        line_start = impl.blocks[i].start + b.shown[std::size_t(limit) - seen].start;
        break;
      }
      seen += b.shown.size();
    }
    std::string cut = impl.text.substr(0, std::size_t(line_start));
    while (!cut.empty() && (cut.back() == '\n' || cut.back() == ' ' || cut.back() == '\r')) cut.pop_back();
    impl.blocks.clear();
    impl.text = cut;
    // A few lines: one block, whose ellipsis Pango keeps within the limit.
    impl.blocks.push_back(whole_block(Source{impl.text, impl.runs, impl.targets}, 0, int(cut.size()), true,
                                      Shaping{impl.style, width, limit, std::nullopt}));
    impl.text += kEllipsis;
    impl.truncated = true;
    impl.text_length = int(cut.size());
    if (!impl.given) impl.given = shared ? shared : std::make_shared<const AttributedString>(text);
  }
  stack_blocks(impl);
  return laid;
}

// The text a layout that holds all of it was made from.
AttributedString given_text(const TextLayout::Impl& impl) {
  AttributedString out;
  out.runs.reserve(impl.runs.size());
  for (const Styled& r : impl.runs)
    out.runs.push_back({.text = impl.text.substr(std::size_t(r.start), std::size_t(r.end - r.start)),
                        .strong = r.strong,
                        .emphasis = r.emphasis,
                        .code = r.code,
                        .strikethrough = r.strikethrough,
                        .link = r.link < 0 ? std::string() : impl.targets[std::size_t(r.link)]});
  return out;
}

}  // namespace

TextLayout::TextLayout(const AttributedString& text, const TextStyle& style, double max_width)
    : impl_(laid_out(text, nullptr, style, max_width)) {}

TextLayout::TextLayout(std::shared_ptr<const AttributedString> text, const TextStyle& style, double max_width)
    : impl_(text ? laid_out(*text, text, style, max_width) : laid_out({}, nullptr, style, max_width)) {}

const TextLayout::Impl& TextLayout::impl() const {
  if (impl_->fonts != current_fonts()) {
    const Impl& was = *impl_;
    impl_ = was.given ? laid_out(*was.given, was.given, was.style, was.max_width)
                      : laid_out(given_text(was), nullptr, was.style, was.max_width);
  }
  return *impl_;
}

unsigned TextLayout::fonts_serial() {
  return current_fonts();
}

TextLayout::~TextLayout() = default;
TextLayout::TextLayout(const TextLayout&) = default;
TextLayout& TextLayout::operator=(const TextLayout&) = default;

Size TextLayout::size() const {
  const Impl& impl = this->impl();
  return {double(impl.logical.width) / PANGO_SCALE, double(impl.logical.height) / PANGO_SCALE};
}
int TextLayout::line_count() const {
  return impl().line_count;
}
double TextLayout::first_baseline() const {
  const Impl& impl = this->impl();
  return impl.line_count == 0 ? 0 : double(impl.first_baseline - impl.logical.y) / PANGO_SCALE;
}
bool TextLayout::truncated() const {
  return impl().truncated;
}

std::string TextLayout::link_at(Point p) const {
  const Impl& impl = this->impl();
  int index = 0, trailing = 0;
  const int x = int((p.x) * PANGO_SCALE) + impl.logical.x, y = int(p.y * PANGO_SCALE) + impl.logical.y;
  if (p.y < 0 || y >= impl.logical.y + impl.logical.height || !index_under(impl, x, y, index, trailing))
    return {};
  if (index >= impl.text_length) return {};
  const auto& runs = impl.runs;
  auto it =
      std::upper_bound(runs.begin(), runs.end(), index, [](int at, const Styled& r) { return at < r.start; });
  if (it == runs.begin()) return {};
  --it;
  return index < it->end && it->link >= 0 ? impl.targets[std::size_t(it->link)] : std::string();
}

int TextLayout::text_length() const {
  return impl().text_length;
}

int TextLayout::index_at(Point p) const {
  const Impl& impl = this->impl();
  const PangoRectangle& box = impl.logical;
  if (p.y < 0) return 0;
  if (p.y >= double(box.height) / PANGO_SCALE) return impl.text_length;
  int index = 0, trailing = 0;
  index_under(impl, int(p.x * PANGO_SCALE) + box.x, int(p.y * PANGO_SCALE) + box.y, index, trailing);
  // `trailing` counts characters past `index`: the caret goes after the character's nearer half.
  const char* text = impl.text.c_str();
  for (; trailing > 0 && index < impl.text_length; --trailing)
    index = int(g_utf8_next_char(text + index) - text);
  return std::clamp(index, 0, impl.text_length);
}

namespace {

// The word around `index` read from text[from, to) alone, in offsets of `text`; `from` and `to` start
// characters.
std::pair<int, int> word_in(std::string_view text, std::size_t from, std::size_t to, int index) {
  // Read as the layout reads its text: a NUL as SUB, a byte that is no UTF-8 as a character of its own.
  std::string stretch(text.substr(from, to - from));
  std::replace(stretch.begin(), stretch.end(), '\0', '\x1a');
  for (const char* at = stretch.data(); at < stretch.data() + stretch.size();) {
    const char* bad = nullptr;
    if (g_utf8_validate(at, gssize(stretch.data() + stretch.size() - at), &bad)) break;
    stretch[std::size_t(bad - stretch.data())] = '\xff';
    at = bad + 1;
  }
  const char* s = stretch.c_str();
  const int chars = int(g_utf8_pointer_to_offset(s, s + stretch.size()));
  std::vector<PangoLogAttr> attrs(std::size_t(chars) + 1);
  pango_get_log_attrs(s, int(stretch.size()), -1, pango_language_get_default(), attrs.data(),
                      int(attrs.size()));
  const int local = index - int(from);
  auto byte_of = [&](int ch) { return int(from) + int(g_utf8_offset_to_pointer(s, ch) - s); };
  int pos = int(g_utf8_pointer_to_offset(s, s + local));
  // Clicking just after a word's last character still picks that word.
  if ((pos >= chars || attrs[std::size_t(pos)].is_white) && pos > 0 && !attrs[std::size_t(pos) - 1].is_white)
    --pos;
  if (pos >= chars || attrs[std::size_t(pos)].is_white) return {index, index};
  // A character is inside a word when the nearest word boundary at or before it is a word start.
  int start = -1, ended = -1;
  for (int k = pos; k >= 0 && start < 0; --k) {
    if (attrs[std::size_t(k)].is_word_start) start = k;
    if (attrs[std::size_t(k)].is_word_end && ended < 0) ended = k;
  }
  if (start < 0 || ended > start) return {byte_of(pos), byte_of(pos + 1)};  // punctuation: itself
  int end = pos + 1;
  while (end < chars && !attrs[std::size_t(end)].is_word_end) ++end;
  return {byte_of(start), byte_of(end)};
}

}  // namespace

std::pair<int, int> detail::word_around(std::string_view text, int index) {
  index = std::clamp(index, 0, int(text.size()));
  const std::size_t at = std::size_t(index);
  // No word holds a blank, so the stretch between the ASCII blanks around the offset, those blanks included
  // for context, decides it as the whole text would: a word longer than a layout block, or cut across the
  // texts of a selection group, is found whole. The stretch is first read at most kWordReach either way, so
  // a short word in text without blanks costs no more than that; only a word that reaches such a bound (a
  // long hash, or Chinese without punctuation, which is one word to Pango) is read again, to its blanks.
  constexpr std::string_view kBlanks = " \t\n\r\f";
  constexpr std::size_t kWordReach = 32 * 1024;
  auto continuation = [&](std::size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  for (const std::size_t reach : {kWordReach, text.size()}) {
    const std::size_t near = at > reach ? at - reach : 0, far = std::min(text.size(), at + reach);
    std::size_t from = text.substr(near, at - near).find_last_of(kBlanks);
    const bool cut_before = from == std::string_view::npos && near > 0;
    from = from == std::string_view::npos ? near : near + from;
    std::size_t to = text.substr(at, far - at).find_first_of(kBlanks);
    const bool cut_after = to == std::string_view::npos && far < text.size();
    to = to == std::string_view::npos ? far : at + to + 1;
    // A stretch cut short starts and ends where characters do.
    while (from < at && continuation(from)) ++from;
    while (continuation(to)) ++to;
    const auto word = word_in(text, from, to, index);
    if (!(cut_before && word.first == int(from)) && !(cut_after && word.second == int(to))) return word;
  }
  return {index, index};  // not reached: the second stretch is cut by blanks or the text's ends alone
}

std::pair<int, int> TextLayout::word_at(int index) const {
  const Impl& impl = this->impl();
  return detail::word_around(std::string_view(impl.text.data(), std::size_t(impl.text_length)), index);
}

std::vector<Rect> TextLayout::range_rects(int start, int end, double top, double bottom) const {
  const Impl& impl = this->impl();
  std::vector<Rect> out;
  // An end past the text (a selection that goes on after it) runs through the last line's end too.
  const int wanted_end = end;
  start = std::clamp(start, 0, impl.text_length);
  end = std::clamp(end, 0, impl.text_length);
  if (start >= end) return out;
  const PangoRectangle& box = impl.logical;
  for (std::size_t bi = 0; bi < impl.blocks.size(); ++bi) {
    const Block& b = impl.blocks[bi];
    if (b.start > end) break;
    const double block_top = double(b.y - box.y) / PANGO_SCALE;
    if (b.start + b.shape->length < start || block_top > bottom) continue;
    // Shaped only when one of its lines is in the range.
    std::shared_ptr<const ShapedBlock> glyphs;
    std::optional<LinesOf> lines;
    const auto& shown = b.shape->shown;
    for (std::size_t li = 0; li < shown.size(); ++li) {
      const BlockShape::Line& l = shown[li];
      const int ls = b.start + l.start, le = ls + l.length;
      if (le < start || ls > end) continue;
      const double y = double(b.y + l.y - box.y) / PANGO_SCALE, h = double(l.height) / PANGO_SCALE;
      if (y + h < top || y > bottom) continue;
      if (!glyphs) {
        glyphs = impl.glyphs(bi);
        lines.emplace(*glyphs);
      }
      PangoLayoutLine* line = (*lines)[li];
      if (!line) break;
      int* ranges = nullptr;
      int n = 0;
      pango_layout_line_get_x_ranges(line, std::max(start, ls) - b.start, std::min(end, le) - b.start,
                                     &ranges, &n);
      // A selection that runs past the line's end (its line break) shows a sliver there.
      const bool through_break = wanted_end > le && le >= start;
      for (int i = 0; i < n; ++i) {
        double x0 = double(ranges[2 * i] + l.x - box.x) / PANGO_SCALE;
        double x1 = double(ranges[2 * i + 1] + l.x - box.x) / PANGO_SCALE;
        if (through_break && i == n - 1) x1 += 4;
        if (x1 > x0) out.push_back({x0, y, x1 - x0, h});
      }
      if (n == 0 && through_break) out.push_back({double(l.x - box.x) / PANGO_SCALE, y, 4, h});
      g_free(ranges);
    }
  }
  return out;
}

std::string TextLayout::slice(int start, int end) const {
  const Impl& impl = this->impl();
  start = std::clamp(start, 0, impl.text_length);
  end = std::clamp(end, start, impl.text_length);
  return impl.text.substr(std::size_t(start), std::size_t(end - start));
}

}  // namespace qv::ui
