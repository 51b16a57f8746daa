/*
 * Drives the desktop with XTEST key, motion and button events, and locates a coloured area by
 * scanning a capture of the root window. Typing and Control chords share one key-press helper,
 * while the pointer functions queue their events directly. Each input call ends in a flush, which
 * sends the requests without waiting for their effect. GDK's default display must already be open
 * and be an X11 one.
 */
#include "x_input.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <algorithm>

namespace qv::desktop::testing {

namespace {

Display* display() {
  return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

// Modifiers go down before the key and come up after it in reverse order, so none stays held for
// the next call.
void press(Display* d, KeySym sym, bool shift, bool control) {
  const KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L);
  const KeyCode control_code = XKeysymToKeycode(d, XK_Control_L);
  if (control) XTestFakeKeyEvent(d, control_code, True, 0);
  if (shift) XTestFakeKeyEvent(d, shift_code, True, 0);
  const KeyCode code = XKeysymToKeycode(d, sym);
  XTestFakeKeyEvent(d, code, True, 0);
  XTestFakeKeyEvent(d, code, False, 0);
  if (shift) XTestFakeKeyEvent(d, shift_code, False, 0);
  if (control) XTestFakeKeyEvent(d, control_code, False, 0);
  XFlush(d);
}

}  // namespace

void x_type(const std::string& text) {
  Display* d = display();
  for (char c : text) {
    // Latin-1 keysyms equal their character codes ('a' is 0x61); the unsigned cast keeps bytes
    // from 0x80 up from sign-extending.
    KeySym sym = static_cast<KeySym>(static_cast<unsigned char>(c));
    bool shift = c >= 'A' && c <= 'Z';
    if (c == ':') {
      sym = XK_colon;
      shift = true;
    } else if (c == '/') {
      sym = XK_slash;
    } else if (c == '.') {
      sym = XK_period;
    } else if (c == '-') {
      sym = XK_minus;
    }
    press(d, sym, shift, false);
  }
}

void x_control_key(const char* key) {
  press(display(), XStringToKeysym(key), false, true);
}

void x_move(int x, int y) {
  // Screen -1 means the one the pointer is on.
  XTestFakeMotionEvent(display(), -1, x, y, 0);
  XFlush(display());
}

void x_click(int x, int y) {
  Display* d = display();
  XTestFakeMotionEvent(d, -1, x, y, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XFlush(d);
}

std::optional<ScreenBox> x_find_colour(unsigned long rgb) {
  Display* d = display();
  const int w = DisplayWidth(d, DefaultScreen(d));
  const int h = DisplayHeight(d, DefaultScreen(d));
  XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, w, h, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  // Rows that hold a run of the colour, grouped in bands of neighbouring rows; the tallest band wins, so a
  // one-pixel outline of the same colour elsewhere does not count.
  std::optional<ScreenBox> best, band;
  // The extra pass at y == h matches nothing, so it closes a band that reaches the bottom row.
  for (int y = 0; y <= h; ++y) {
    int x0 = w, x1 = -1, count = 0;
    for (int x = 0; y < h && x < w; ++x) {
      if ((XGetPixel(image, x, y) & 0xffffff) != rgb) continue;
      ++count;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
    }
    if (count >= 20) {
      if (!band) band = ScreenBox{x0, y, x1 - x0 + 1, 0};
      band->x = std::min(band->x, x0);
      band->width = std::max(band->x + band->width, x1 + 1) - band->x;
      band->height = y - band->y + 1;
    } else if (band) {
      // Strictly taller, so the upper of two equal bands is kept.
      if (!best || band->height > best->height) best = band;
      band.reset();
    }
  }
  XDestroyImage(image);
  return best;
}

}  // namespace qv::desktop::testing
