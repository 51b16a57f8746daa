/*
 * Searches the X server's window tree from the default screen's root, over a connection opened for
 * this one call, until a title equals the wanted name.
 */
#include "x_windows.h"

#include <X11/Xlib.h>

#include <vector>

namespace qv::shell::testing {

bool x_server_has_window(const std::string& name) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  bool found = false;
  std::vector<::Window> pending = {DefaultRootWindow(display)};
  while (!pending.empty() && !found) {
    const ::Window w = pending.back();
    pending.pop_back();
    char* title = nullptr;
    // A window without a name leaves the title null, which must not reach the string comparison.
    if (XFetchName(display, w, &title) != 0 && title != nullptr) {
      found = name == title;
      XFree(title);
    }
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, w, &root, &parent, &children, &count) != 0 && children != nullptr) {
      // Children join the end and are taken from there, so the walk goes depth first.
      pending.insert(pending.end(), children, children + count);
      XFree(children);
    }
  }
  XCloseDisplay(display);
  return found;
}

}  // namespace qv::shell::testing
