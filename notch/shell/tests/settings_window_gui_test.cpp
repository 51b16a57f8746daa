// The settings window as a window manager meets it on X11: the hints GTK puts on the window, read back
// from the X server. A manager that honours them offers no minimising and no resizing.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv/clock.h"
#include "settings_window_gtk.h"

// The X headers come last: their macros clash with names in ours.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace qv::notch {
namespace {

// Bits of _MOTIF_WM_HINTS.
constexpr unsigned long kMwmHintsFunctions = 1;
constexpr unsigned long kMwmFuncAll = 1, kMwmFuncResize = 2, kMwmFuncMove = 4, kMwmFuncMinimize = 8,
                        kMwmFuncMaximize = 16, kMwmFuncClose = 32;

Display* x_display() {
  return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

// The top-level window with this title, searched from the root.
std::optional<Window> window_titled(Display* d, Window under, const std::string& title) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, under, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) && name) {
      if (title == name) found = children[i];
      XFree(name);
    }
    if (!found) found = window_titled(d, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

// The property's 32-bit items (longs, as Xlib hands them out); empty when it is not set.
std::vector<unsigned long> property(Display* d, Window w, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    items.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return items;
}

std::vector<std::string> atom_names(Display* d, const std::vector<unsigned long>& atoms) {
  std::vector<std::string> names;
  for (unsigned long a : atoms) {
    char* name = XGetAtomName(d, Atom(a));
    names.emplace_back(name ? name : "");
    if (name) XFree(name);
  }
  return names;
}

TEST(SettingsWindowGui, AsksTheWindowManagerForNoMinimisingAndNoResizing) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto scheduler = make_glib_scheduler();
  auto window = gtk_settings_window_factory(*scheduler)([] { return ui::spacer(); });
  window->present();

  Display* d = x_display();
  std::optional<Window> shown;
  std::vector<unsigned long> motif;
  // Real time, for the X server's answers: until the window and its hints are there, at most 10 s.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < limit) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    XSync(d, False);
    shown = window_titled(d, DefaultRootWindow(d), std::string(kSettingsTitle));
    if (shown) motif = property(d, *shown, "_MOTIF_WM_HINTS");
    if (motif.size() >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(shown.has_value()) << "no window titled " << kSettingsTitle;
  ASSERT_GE(motif.size(), 2u) << "no _MOTIF_WM_HINTS";

  const std::vector<std::string> types = atom_names(d, property(d, *shown, "_NET_WM_WINDOW_TYPE"));
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), "_NET_WM_WINDOW_TYPE_DIALOG");

  const unsigned long flags = motif[0], functions = motif[1];
  EXPECT_TRUE(flags & kMwmHintsFunctions);
  EXPECT_FALSE(functions & kMwmFuncAll) << "all functions but the ones named";
  EXPECT_FALSE(functions & kMwmFuncMinimize);
  EXPECT_FALSE(functions & kMwmFuncMaximize);
  EXPECT_FALSE(functions & kMwmFuncResize);
  EXPECT_TRUE(functions & kMwmFuncMove);
  EXPECT_TRUE(functions & kMwmFuncClose);

  // Not resizable: its smallest and largest sizes are its size.
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(d, *shown, &hints, &supplied));
  ASSERT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
  EXPECT_EQ(hints.min_width, hints.max_width);
  EXPECT_EQ(hints.min_height, hints.max_height);
}

}  // namespace
}  // namespace qv::notch
