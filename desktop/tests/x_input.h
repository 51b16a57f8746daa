// Real X input and screen reading for the end-to-end test, kept apart because the X headers' macros clash
// with C++ names. Works on the display GDK opened.
#pragma once

#include <optional>
#include <string>

namespace qv::desktop::testing {

struct ScreenBox {
  int x = 0, y = 0, width = 0, height = 0;
};

// Types the text key by key (letters, digits and the punctuation of a web address).
void x_type(const std::string& text);
// Presses and releases `key` (an X key name: "comma", "Return") with Control held.
void x_control_key(const char* key);
// Moves the pointer there.
void x_move(int x, int y);
// Moves the pointer there and clicks the first button.
void x_click(int x, int y);
// The box of the tallest band of screen rows that hold a run of this colour (0xRRGGBB), as a filled button
// makes; nothing when there is none.
std::optional<ScreenBox> x_find_colour(unsigned long rgb);

}  // namespace qv::desktop::testing
