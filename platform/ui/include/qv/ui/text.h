// Text of the view kit: fonts (the system font at a size, weight and design), styled runs and laid-out
// text. A TextLayout is shaped once and can be measured and drawn many times; it is what views and the
// canvas share, so measuring for layout and drawing give the same lines.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/ui/color.h"
#include "qv/ui/geometry.h"

namespace qv::ui {

enum class FontWeight { ultra_light, thin, light, regular, medium, semibold, bold, heavy, black };
enum class FontDesign { standard, monospaced, rounded };

struct Font {
  double size = 13;
  FontWeight weight = FontWeight::regular;
  FontDesign design = FontDesign::standard;
  bool italic = false;
  friend bool operator==(const Font&, const Font&) = default;

  static Font system(double size, FontWeight weight = FontWeight::regular,
                     FontDesign design = FontDesign::standard) {
    return {size, weight, design, false};
  }
  Font with_weight(FontWeight w) const { return {size, w, design, italic}; }
  Font monospaced() const { return {size, weight, FontDesign::monospaced, italic}; }
};

// One run of styled text. The flags are the inline styles the panel's markdown produces.
struct TextRun {
  std::string text;
  bool strong = false;
  bool emphasis = false;
  bool code = false;
  bool strikethrough = false;
  std::string link = {};  // a link's target; empty when the run is no link
  friend bool operator==(const TextRun&, const TextRun&) = default;
};

// Text made of runs, like the platform's attributed string with inline presentation intents.
struct AttributedString {
  std::vector<TextRun> runs;
  friend bool operator==(const AttributedString&, const AttributedString&) = default;

  AttributedString() = default;
  AttributedString(std::string plain) { runs.push_back(TextRun{.text = std::move(plain)}); }
  AttributedString(const char* plain) : AttributedString(std::string(plain)) {}
  std::string plain() const;
  // The text between byte offsets [begin, end) of the plain text, each character keeping its run's styles.
  // Offsets past the end are clamped; a run cut to nothing is left out.
  AttributedString slice(std::size_t begin, std::size_t end) const;
};

enum class TextAlignment { leading, center, trailing };
enum class Truncation { tail, head, middle };
// A paragraph's base direction: found from its first strong character (natural), or given.
enum class TextDirection { natural, left_to_right, right_to_left };

// The direction of the first strong character of `text` (one that is written left to right or right to
// left by itself); natural when it holds none.
TextDirection strong_direction(std::string_view text);

struct TextStyle {
  Font font;
  Color color = Color::white();
  TextAlignment alignment = TextAlignment::leading;
  int line_limit = 0;  // 0: as many lines as the text needs
  Truncation truncation = Truncation::tail;
  double line_spacing = 0;
  Color link_color = Color::rgb(0.40, 0.62, 1.0);
  // The direction of the text's first paragraph when it goes on from another text (a paragraph cut in
  // pieces for cost takes the direction of the whole); the later paragraphs find their own.
  TextDirection first_paragraph = TextDirection::natural;
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// Shaped text. Copies share the shaped lines. When the fonts change (a font installed or removed, the font
// configuration reloaded), a layout shaped with the old ones is laid out again with the new ones the next
// time it is measured, drawn, hit or selected: its size and lines may then change, never its text. A layout
// is used on the thread that made it.
class TextLayout {
 public:
  // Shapes `text` wrapped at `max_width` points (infinite: one line per paragraph).
  TextLayout(const AttributedString& text, const TextStyle& style, double max_width = kInfinity);
  // The same, for a text the caller shares: a layout that shows only part of it (a line limit) keeps it to
  // be laid out again when the fonts change, rather than a copy.
  TextLayout(std::shared_ptr<const AttributedString> text, const TextStyle& style,
             double max_width = kInfinity);
  ~TextLayout();
  TextLayout(const TextLayout&);
  TextLayout& operator=(const TextLayout&);

  // The size the text takes, in points.
  Size size() const;
  int line_count() const;
  // The baseline of the first line, from the top.
  double first_baseline() const;
  // Whether lines had to be cut (line limit or width) and an ellipsis shows.
  bool truncated() const;
  // The link under a point of the laid-out text (origin at its top-left), or empty.
  std::string link_at(Point p) const;

  // --- selection (byte offsets into the plain text, never inside a character) ---
  // The length of the text that can be selected: the plain text, less an ellipsis the layout added.
  int text_length() const;
  // The offset of the caret position nearest to `p`; points above the text give 0, below it the end.
  int index_at(Point p) const;
  // The word around `index` as [start, end); where no word is, the empty range at `index`.
  std::pair<int, int> word_at(int index) const;
  // The rectangles that cover [start, end), one per line touched, origin at the text's top-left; only those
  // of lines that reach between `top` and `bottom` (a view draws what its clip shows). An end past the
  // text's end covers the last line's end as a line break would.
  std::vector<Rect> range_rects(int start, int end, double top = -kInfinity, double bottom = kInfinity) const;
  // The plain text of [start, end).
  std::string slice(int start, int end) const;

  // The bytes of text this thread has shaped so far (a layout found shaped already adds nothing), for tests
  // and benchmarks.
  static long shaped_bytes();
  // Forgets the shaped text this thread keeps, so that a test counts shaping from nothing shaped.
  static void forget_shaped();
  // Moves on whenever the fonts that this thread shapes text with change; layouts made before are laid out
  // again when next used, and views measured with them must be laid out again too.
  static unsigned fonts_serial();

  struct Impl;
  // Laid out with the current fonts.
  const Impl& impl() const;

 private:
  // Replaced, in every copy on its own, when the fonts change.
  mutable std::shared_ptr<Impl> impl_;
};

}  // namespace qv::ui
