#include <fribidi.h>
#include <glib.h>

#include "qv/ui/text.h"

namespace qv::ui {

TextDirection strong_direction(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, gssize(end - p));
    // A byte that starts no character (text from outside) is neutral, as Pango reads it.
    if (c == gunichar(-1) || c == gunichar(-2)) {
      ++p;
      continue;
    }
    const FriBidiCharType type = fribidi_get_bidi_type(c);
    if (type == FRIBIDI_TYPE_LTR) return TextDirection::left_to_right;
    if (type == FRIBIDI_TYPE_RTL || type == FRIBIDI_TYPE_AL) return TextDirection::right_to_left;
    p = g_utf8_next_char(p);
  }
  return TextDirection::natural;
}

}  // namespace qv::ui
