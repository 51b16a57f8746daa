// How deep the bidi algorithm's explicit levels go in a text as Pango hands it to FriBidi: a plain reading
// of its rules X1-X8, level by level, for tests to hold a text to the depth limit (125) with no part of
// the code under test. Header-only and free of any library.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace qv::testing {

// The highest explicit level that any embedding, override or isolate of `text` asks for, in any of the
// paragraphs Pango cuts it into ("\n", "\r", U+2029), whichever base direction each paragraph takes; a
// paragraph's levels go no further once one asks past the limit, so anything above 125 is an overflow.
// Bytes that are no UTF-8 and every other character leave the levels alone. Cautious where FriBidi stops
// short: a paragraph separator that Pango keeps inside a paragraph (U+0085, U+001C-U+001E) ends nothing.
inline int deepest_bidi_level(std::string_view text) {
  constexpr int kLimit = 125;
  struct Entry {
    int level;
    bool isolate;
  };
  int deepest = 0;
  auto paragraph = [&](std::string_view p, int base) {
    std::vector<Entry> stack{{base, false}};
    int isolates = 0;
    for (std::size_t i = 0; i + 2 < p.size(); ++i) {
      if (static_cast<unsigned char>(p[i]) != 0xE2) continue;
      const unsigned b1 = static_cast<unsigned char>(p[i + 1]), b2 = static_cast<unsigned char>(p[i + 2]);
      const unsigned c = 0x2000 + ((b1 & 0x3F) << 6) + (b2 & 0x3F);
      if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) continue;
      const int level = stack.back().level;
      const int odd = level % 2 ? level + 2 : level + 1, even = level % 2 ? level + 1 : level + 2;
      int wanted = -1;
      bool isolate = false;
      if (c == 0x202B || c == 0x202E) wanted = odd;    // RLE, RLO
      if (c == 0x202A || c == 0x202D) wanted = even;   // LRE, LRO
      if (c == 0x2067) wanted = odd, isolate = true;   // RLI
      if (c == 0x2066) wanted = even, isolate = true;  // LRI
      // FSI: either, by what follows; the higher of the two.
      if (c == 0x2068) wanted = std::max(odd, even), isolate = true;
      if (wanted >= 0) {
        deepest = std::max(deepest, wanted);
        if (wanted > kLimit) return;
        stack.push_back({wanted, isolate});
        isolates += isolate;
      } else if (c == 0x202C) {  // PDF
        if (stack.size() > 1 && !stack.back().isolate) stack.pop_back();
      } else if (c == 0x2069 && isolates > 0) {  // PDI
        while (!stack.back().isolate) stack.pop_back();
        stack.pop_back();
        --isolates;
      }
      i += 2;
    }
  };
  std::size_t from = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    const bool separator = !end && (text[i] == '\n' || text[i] == '\r' || text.substr(i, 3) == "\u2029");
    if (!end && !separator) continue;
    for (int base : {0, 1}) paragraph(text.substr(from, i - from), base);
    from = i + (end || text[i] != '\xE2' ? 1 : 3);
    if (!end && text[i] == '\xE2') i += 2;
  }
  return deepest;
}

}  // namespace qv::testing
