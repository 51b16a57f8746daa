// Real X input for GUI tests, kept apart because the X headers' macros clash with C++ names.
#pragma once

void xtest_move(int x, int y);
// `button` 1 is the primary button, 3 the secondary one.
void xtest_button(bool down, unsigned button = 1);
// One notch of the wheel: towards the end of the content (down) or back.
void xtest_wheel(bool down);
// `key` is an X key name ("a", "Return").
void xtest_key(const char* key, bool shift);
// `key` pressed (down) or let go, for keys held across other input.
void xtest_key_state(const char* key, bool down);
// `key` pressed while `modifier` (an X key name, "Control_L") is held.
void xtest_chord(const char* modifier, const char* key);
