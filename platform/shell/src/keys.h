// The key names the shell knows: web-platform codes, the short forms an accelerator may use, and the X11
// key symbol names a backend grabs them by.
#pragma once

#include <optional>
#include <string_view>

namespace qv::shell::keys {

// The web-platform code for a key name of an accelerator ("a", "KeyA", "return", ...); nothing when
// unknown. Case does not matter.
std::optional<std::string_view> code_for_name(std::string_view name);

// The X11 key symbol name of a code ("KeyA" -> "a", "Enter" -> "Return"); nothing for a code not known.
std::optional<std::string_view> x_keysym_for_code(std::string_view code);

}  // namespace qv::shell::keys
