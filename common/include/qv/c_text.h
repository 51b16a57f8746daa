// Text for C interfaces that stop at the first NUL (GTK, ATK, the X clipboard's text targets): JSON lets a
// server send U+0000, and such a NUL would silently cut the text there, so each one becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace qv {

std::string c_text(std::string_view text);

}  // namespace qv
