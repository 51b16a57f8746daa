/*
 * Sends synthetic mouse and keyboard events to the X server through the XTest extension, over the
 * connection GDK already holds. Each function queues its events without delay and then flushes,
 * since Xlib could otherwise keep them in its buffer. None waits for the window to react, so the
 * caller runs the main loop before looking at the result.
 */
#include "xtest_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {
Display* display() {
  return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}
}  // namespace

void xtest_move(int x, int y) {
  // Screen -1 is the one the pointer is on; x and y count from its root window, not from the
  // test's window.
  XTestFakeMotionEvent(display(), -1, x, y, 0);
  XFlush(display());
}

void xtest_button(bool down, unsigned button) {
  XTestFakeButtonEvent(display(), button, down, 0);
  XFlush(display());
}

void xtest_wheel(bool down) {
  // X reports the wheel as buttons 4 (up) and 5 (down), each a press and a release.
  const unsigned button = down ? 5 : 4;
  XTestFakeButtonEvent(display(), button, True, 0);
  XTestFakeButtonEvent(display(), button, False, 0);
  XFlush(display());
}

void xtest_key(const char* key, bool shift) {
  Display* d = display();
  const KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L);
  // "a" and "A" share a keycode, so only Shift held around the key gives the capital.
  if (shift) XTestFakeKeyEvent(d, shift_code, True, 0);
  const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(key));
  XTestFakeKeyEvent(d, code, True, 0);
  XTestFakeKeyEvent(d, code, False, 0);
  if (shift) XTestFakeKeyEvent(d, shift_code, False, 0);
  XFlush(d);
}

void xtest_key_state(const char* key, bool down) {
  Display* d = display();
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XStringToKeysym(key)), down ? True : False, 0);
  XFlush(d);
}

void xtest_chord(const char* modifier, const char* key) {
  Display* d = display();
  const KeyCode mod = XKeysymToKeycode(d, XStringToKeysym(modifier));
  const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(key));
  XTestFakeKeyEvent(d, mod, True, 0);
  XTestFakeKeyEvent(d, code, True, 0);
  XTestFakeKeyEvent(d, code, False, 0);
  XTestFakeKeyEvent(d, mod, False, 0);
  XFlush(d);
}
