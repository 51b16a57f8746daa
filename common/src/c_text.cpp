/*
 * Replaces each NUL byte in a text with U+FFFD, so that a C string made from it is not cut short.
 */
#include "qv/c_text.h"

namespace qv {

std::string c_text(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t nul = text.find('\0'); nul != std::string_view::npos; nul = text.find('\0', from)) {
    out.append(text, from, nul - from);
    out += "\uFFFD";
    from = nul + 1;
  }
  out.append(text, from);
  return out;
}

}  // namespace qv
