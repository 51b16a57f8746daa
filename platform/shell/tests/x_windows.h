// What another client of the X server sees (a connection of its own: a program's own connection would send
// what it still holds before answering). Kept apart from the tests, since Xlib's macros clash with the
// shell's names.
#pragma once

#include <string>

namespace qv::shell::testing {

// Whether the X server holds a window named `name`.
bool x_server_has_window(const std::string& name);

}  // namespace qv::shell::testing
