#include <bit>
#include <cstdint>
#include <cstring>

#include "deep_bidi_p.h"

namespace qv::ui::detail {

namespace {

enum class Control { none, open_embedding, close_embedding, open_isolate, close_isolate, paragraph_end };

// What the three bytes at `p` (a 0xE2 lead byte and the two after it) are to the bidi algorithm.
Control control_at(const unsigned char* p) {
  if (p[1] == 0x80) {
    switch (p[2]) {
      case 0xA9:  // U+2029 PARAGRAPH SEPARATOR
        return Control::paragraph_end;
      case 0xAA:  // LRE
      case 0xAB:  // RLE
      case 0xAD:  // LRO
      case 0xAE:  // RLO
        return Control::open_embedding;
      case 0xAC:  // PDF
        return Control::close_embedding;
    }
  } else if (p[1] == 0x81) {
    if (p[2] >= 0xA6 && p[2] <= 0xA8) return Control::open_isolate;  // LRI, RLI, FSI
    if (p[2] == 0xA9) return Control::close_isolate;                 // PDI
  }
  return Control::none;
}

bool is_opener(Control c) {
  return c == Control::open_embedding || c == Control::open_isolate;
}

// The stack of a paragraph's open controls, up to the bound: bit i of `isolates` tells whether the entry at
// depth i is an isolate.
struct Nesting {
  int open = 0;
  std::uint64_t isolates = 0;
  static_assert(kDeepestBidiNesting < 64);

  // Whether the paragraph has now reached the bound.
  bool add(Control c) {
    switch (c) {
      case Control::open_embedding:
      case Control::open_isolate:
        if (c == Control::open_isolate) isolates |= std::uint64_t(1) << open;
        return ++open >= kDeepestBidiNesting;
      case Control::close_embedding:
        // An isolate is closed only by its PDI.
        if (open > 0 && !(isolates >> (open - 1) & 1)) --open;
        return false;
      case Control::close_isolate:
        // Closes the last isolate opened and every embedding opened inside it.
        if (isolates != 0) {
          open = std::bit_width(isolates) - 1;
          isolates &= ~(std::uint64_t(1) << open);
        }
        return false;
      default:
        return false;
    }
  }
};

constexpr unsigned char kWordJoiner[] = {0xE2, 0x81, 0xA0};

void flatten(unsigned char* p, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i + 2 < to; ++i) {
    if (p[i] != 0xE2) continue;
    const Control c = control_at(p + i);
    if (c != Control::none && c != Control::paragraph_end) std::memcpy(p + i, kWordJoiner, 3);
  }
}

}  // namespace

bool flatten_deep_bidi(std::string& text) {
  auto* const p = reinterpret_cast<unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Ordinary text holds too few openers, if any, to reach the bound: told by the lead byte alone.
  int openers = 0;
  for (const void* at = std::memchr(p, 0xE2, n); at && openers < kDeepestBidiNesting;) {
    const std::size_t i = std::size_t(static_cast<const unsigned char*>(at) - p);
    if (i + 2 < n && is_opener(control_at(p + i))) ++openers;
    at = i + 1 < n ? std::memchr(p + i + 1, 0xE2, n - i - 1) : nullptr;
  }
  if (openers < kDeepestBidiNesting) return false;

  bool flattened = false;
  std::size_t paragraph = 0;
  Nesting nesting;
  bool deep = false;
  auto end_paragraph = [&](std::size_t end, std::size_t next) {
    if (deep) flatten(p, paragraph, end);
    flattened = flattened || deep;
    paragraph = next;
    nesting = {};
    deep = false;
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == '\n' || p[i] == '\r') {
      end_paragraph(i, i + 1);
    } else if (p[i] == 0xE2 && i + 2 < n) {
      const Control c = control_at(p + i);
      if (c == Control::paragraph_end) {
        end_paragraph(i, i + 3);
      } else if (!deep) {
        deep = nesting.add(c);
      }
      if (c != Control::none) i += 2;
    }
  }
  end_paragraph(n, n);
  return flattened;
}

}  // namespace qv::ui::detail
