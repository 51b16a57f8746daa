/*
 * Marks the byte offsets in a string where a text cursor may stand, as Pango finds them. The
 * result has one entry more than the text has bytes, so the end counts as an offset too.
 */
#include "qv/ui/grapheme.h"

#include <pango/pango.h>

namespace qv::ui {

std::vector<bool> grapheme_boundaries(std::string_view text) {
  std::vector<bool> out(text.size() + 1, false);
  std::vector<PangoLogAttr> attrs;
  // Each stretch of valid UTF-8 is read by Pango; a byte between stretches is a character of its own.
  for (std::size_t start = 0;;) {
    const char* end = nullptr;
    g_utf8_validate(text.data() + start, gssize(text.size() - start), &end);
    const std::size_t stop = std::size_t(end - text.data());
    out[start] = out[stop] = true;
    if (stop > start) {
      const glong chars = g_utf8_strlen(text.data() + start, gssize(stop - start));
      attrs.resize(std::size_t(chars) + 1);
      pango_get_log_attrs(text.data() + start, int(stop - start), -1, pango_language_from_string("pt-br"),
                          attrs.data(), int(attrs.size()));
      const char* p = text.data() + start;
      for (glong i = 0; i < chars; ++i, p = g_utf8_next_char(p))
        if (attrs[std::size_t(i)].is_cursor_position) out[std::size_t(p - text.data())] = true;
    }
    if (stop == text.size()) return out;
    // Steps over the invalid byte at `stop`: "a", a stray 0xFF and "b" make passes from 0 and 2.
    start = stop + 1;
    out[start] = true;
  }
}

}  // namespace qv::ui
