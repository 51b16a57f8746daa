// Text with bidi controls laid out headless, as the panel lays out an answer: every text the kit hands
// Pango keeps the bidi algorithm's explicit levels below its limit of 125 in each of its paragraphs (FriBidi
// 1.0.8 reads and writes outside its stack past it; the library is not instrumented, so the sanitizers
// would not see that), and the laid-out text still hits within itself and copies as its own bytes.
//
// What Pango is given is read where it is given: the target is linked with pango_layout_set_text wrapped.
//
// The input: a byte of options (bit 0: the rest is the text itself, else pieces; bits 1-2: a line limit;
// bits 3-4: the first paragraph's direction), a byte for the width, then the text or the pieces: a byte
// below 0x80 adds one of kPieces, a byte from 0x80 adds the last piece again up to 128 times.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "qv/testing/bidi_levels.h"
#include "qv/ui/text.h"

namespace {

long texts_given = 0;

constexpr std::string_view kPieces[] = {
    "\u202a",
    "\u202b",
    "\u202c",
    "\u202d",
    "\u202e",
    "\u2066",
    "\u2067",
    "\u2068",
    "\u2069",  // controls
    "\n",
    "\r",
    "\r\n",
    "\u2029",
    "\u0085",
    "\u001c",  // separators
    " ",
    "\u05d0",
    "\u0661",
    "a",
    "7",
    "palavra ",
    "\u0627\u0644\u0639\u0631\u0628\u064a\u0629 ",
    "\u2026",
    "\u2060",
    "\u200f",
    "\xe2",
    "\xe2\x80",
    std::string_view("\0", 1),
};
constexpr std::size_t kLongest = 64 * 1024;

std::string text_of(const std::uint8_t* data, std::size_t size, bool raw) {
  if (raw) return std::string(reinterpret_cast<const char*>(data), size);
  std::string text;
  std::string_view last;
  for (std::size_t i = 0; i < size && text.size() < kLongest; ++i) {
    if (data[i] < 0x80) {
      last = kPieces[data[i] % std::size(kPieces)];
      text += last;
    } else {
      for (int n = data[i] - 0x80 + 1; n > 0 && text.size() < kLongest; --n) text += last;
    }
  }
  return text;
}

}  // namespace

extern "C" void __real_pango_layout_set_text(void* layout, const char* text, int length);

// Every text the kit hands Pango, before Pango sees it.
extern "C" void __wrap_pango_layout_set_text(void* layout, const char* text, int length) {
  const std::string_view given(text, length < 0 ? std::strlen(text) : std::size_t(length));
  FUZZ_CHECK(qv::testing::deepest_bidi_level(given) < 125);
  ++texts_given;
  __real_pango_layout_set_text(layout, text, length);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::ui;
  if (size < 2) return 0;
  const std::uint8_t options = data[0];
  const double width = data[1] == 0 ? kInfinity : 20.0 + data[1] * 3;
  const std::string text = text_of(data + 2, size - 2, options & 1);
  if (text.empty()) return 0;
  const TextDirection directions[] = {TextDirection::natural, TextDirection::left_to_right,
                                      TextDirection::right_to_left, TextDirection::natural};
  const TextStyle style{.font = Font::system(12),
                        .line_limit = (options >> 1) & 3,
                        .first_paragraph = directions[(options >> 3) & 3]};

  // Shaped anew, not found kept from an earlier input, so that Pango is given its text.
  TextLayout::forget_shaped();
  const long before = texts_given;
  TextLayout laid(text, style, width);
  FUZZ_CHECK(texts_given > before);  // the wrap is in place: Pango was given the text through it

  const int length = laid.text_length();
  FUZZ_CHECK(length >= 0 && std::size_t(length) <= text.size());
  FUZZ_CHECK(laid.slice(0, length) == text.substr(0, std::size_t(length)));
  if (!laid.truncated()) FUZZ_CHECK(length == int(text.size()));
  const Size box = laid.size();
  for (double y : {1.0, box.height / 2, box.height - 1}) {
    for (double x : {1.0, box.width / 2, box.width - 1}) {
      const int at = laid.index_at({x, y});
      FUZZ_CHECK(at >= 0 && at <= length);
    }
  }
  laid.range_rects(0, length);
  return 0;
}
