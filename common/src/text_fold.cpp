/*
 * Folds text for searching: invalid UTF-8 is repaired, letters are decomposed, their non-spacing
 * marks are dropped and the rest is lowercased, so "É" becomes "e".
 */
#include "qv/text_fold.h"

#include <glib.h>

namespace qv {

std::string fold_for_search(std::string_view text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  gchar* decomposed = g_utf8_normalize(valid, -1, G_NORMALIZE_NFD);
  g_free(valid);
  if (!decomposed) return {};
  std::string bare;
  for (const gchar* p = decomposed; *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (g_unichar_type(c) == G_UNICODE_NON_SPACING_MARK) continue;
    // g_unichar_to_utf8 writes up to six bytes and no terminator.
    char buf[6];
    bare.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(c, buf)));
  }
  g_free(decomposed);
  gchar* lower = g_utf8_strdown(bare.c_str(), static_cast<gssize>(bare.size()));
  std::string out(lower);
  g_free(lower);
  return out;
}

}  // namespace qv
