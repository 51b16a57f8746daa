// Screens through GDK on X11: monitors and work areas from GdkMonitor, the pointer from the default seat,
// and the presses of every mouse button on the display from XInput 2 raw events selected on the root
// window. Raw events reach us whichever window the press goes to, so a click into another application is
// seen without grabbing anything.
//
// Whether a press went to one of our own windows is told by the press event that window gets: the server
// sends the raw event and the window's event for the same press back to back, so each raw press waits
// until the events already on their way have been read (an idle callback) before it is reported. Asking
// which window lies under the pointer instead would race with input shapes that change meanwhile. The two
// are matched by the press's server time: while a popup menu of ours holds a pointer grab the server sends
// the raw press twice, and the window's event matches both (the second copy is not reported).
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <vector>

#include "qv/sys/screens.h"

namespace qv::sys {
namespace {

ui::Rect to_rect(const GdkRectangle& r) {
  return {double(r.x), double(r.y), double(r.width), double(r.height)};
}

class GdkScreens final : public Screens {
 public:
  explicit GdkScreens(GdkDisplay* display)
      : display_(display), notch_disabled_(notch_disabled_by_environment()) {
    g_object_ref(display_);
    connect(G_OBJECT(display_), "monitor-added");
    connect(G_OBJECT(display_), "monitor-removed");
    GdkScreen* screen = gdk_display_get_default_screen(display_);
    connect(G_OBJECT(screen), "monitors-changed");
    connect(G_OBJECT(screen), "size-changed");
    watch_root();
  }

  ~GdkScreens() override {
    if (filtering_) gdk_window_remove_filter(nullptr, &GdkScreens::filter, this);
    if (idle_) g_source_remove(idle_);
    if (motion_idle_) g_source_remove(motion_idle_);
    for (auto& [object, id] : handlers_) g_signal_handler_disconnect(object, id);
    g_object_unref(display_);
  }

 protected:
  std::vector<Screen> screens_impl() const override { return read().first; }

  std::optional<Screen> main_screen_impl() const override {
    auto [all, primary] = read();
    if (all.empty()) return std::nullopt;
    return all[primary.value_or(0)];
  }

  ui::Point pointer_impl() const override {
    GdkSeat* seat = gdk_display_get_default_seat(display_);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return {};
    double x = 0, y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    return {x, y};
  }

 private:
  // The screens in the display's order, and the index of the primary monitor among them.
  std::pair<std::vector<Screen>, std::optional<size_t>> read() const {
    std::vector<Monitor> monitors;
    std::optional<size_t> primary;
    GdkMonitor* main = gdk_display_get_primary_monitor(display_);
    const int n = gdk_display_get_n_monitors(display_);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display_, i);
      if (!m) continue;
      GdkRectangle geometry, work;
      gdk_monitor_get_geometry(m, &geometry);
      gdk_monitor_get_workarea(m, &work);
      const char* model = gdk_monitor_get_model(m);
      if (m == main) primary = monitors.size();
      monitors.push_back({model ? model : "", to_rect(geometry), to_rect(work)});
    }
    return {virtual_notch_screens(monitors, primary, notch_disabled_), primary};
  }

  void connect(GObject* object, const char* signal) {
    const gulong id = g_signal_connect_swapped(
        object, signal, G_CALLBACK(+[](gpointer self) { static_cast<GdkScreens*>(self)->emit_change(); }),
        this);
    handlers_.emplace_back(object, id);
  }

  // Raw button presses, and changes of the root window's work-area properties (a panel came or went).
  void watch_root() {
    if (!GDK_IS_X11_DISPLAY(display_)) {
      std::fprintf(stderr, "notch: a tela não é X11; cliques fora do notch não serão vistos\n");
      return;
    }
    Display* xd = GDK_DISPLAY_XDISPLAY(display_);
    int event = 0, error = 0;
    int major = 2, minor = 2;
    if (!XQueryExtension(xd, "XInputExtension", &xi_opcode_, &event, &error) ||
        XIQueryVersion(xd, &major, &minor) != Success) {
      std::fprintf(stderr, "notch: o servidor X não tem XInput 2; cliques fora do notch não serão vistos\n");
    } else {
      unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
      XISetMask(bits, XI_RawButtonPress);
      XISetMask(bits, XI_RawMotion);
      XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
      XISelectEvents(xd, DefaultRootWindow(xd), &mask, 1);
    }
    GdkWindow* root = gdk_get_default_root_window();
    gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    net_workarea_ = XInternAtom(xd, "_NET_WORKAREA", False);
    gtk_workareas_ = XInternAtom(xd, "_GTK_WORKAREAS_D0", False);
    gdk_window_add_filter(nullptr, &GdkScreens::filter, this);
    filtering_ = true;
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<GdkScreens*>(data);
    auto* xe = static_cast<XEvent*>(native);
    if (xe->type == GenericEvent && xe->xcookie.extension == self->xi_opcode_ &&
        xe->xcookie.evtype == XI_RawButtonPress) {
      // GDK fetches the cookie's data before it runs the filters.
      const auto* raw = static_cast<const XIRawEvent*>(xe->xcookie.data);
      if (raw && raw->detail >= 1 && raw->detail <= 3) self->queue_press(MouseButton(raw->detail), raw->time);
      return GDK_FILTER_REMOVE;
    }
    if (xe->type == GenericEvent && xe->xcookie.extension == self->xi_opcode_ &&
        xe->xcookie.evtype == XI_RawMotion) {
      if (!self->motion_idle_) self->motion_idle_ = g_idle_add(&GdkScreens::report_motion, self);
      return GDK_FILTER_REMOVE;
    }
    // A press delivered to a window of ours (GDK selects these for its own windows only).
    if (xe->type == GenericEvent && xe->xcookie.extension == self->xi_opcode_ &&
        xe->xcookie.evtype == XI_ButtonPress) {
      const auto* ev = static_cast<const XIDeviceEvent*>(xe->xcookie.data);
      if (ev) self->mark_own(ev->detail, ev->time);
    } else if (xe->type == ButtonPress) {
      self->mark_own(int(xe->xbutton.button), xe->xbutton.time);
    }
    if (xe->type == PropertyNotify &&
        (xe->xproperty.atom == self->net_workarea_ || xe->xproperty.atom == self->gtk_workareas_))
      self->emit_change();
    return GDK_FILTER_CONTINUE;
  }

  void queue_press(MouseButton button, Time time) {
    // A second raw copy of the same press (sent while a grab is held) is not another press.
    if (last_raw_ == Press{button, time}) return;
    last_raw_ = Press{button, time};
    const bool own = std::find(own_.begin(), own_.end(), Press{button, time}) != own_.end();
    pending_.push_back({{button, own}, time});
    if (!idle_) idle_ = g_idle_add(&GdkScreens::report, this);
  }
  // The press of `button` at `time` went to a window of ours: every raw copy of it, those waiting to be
  // reported and those still to come, is ours.
  void mark_own(int button, Time time) {
    if (button < 1 || button > 3) return;
    const Press press{MouseButton(button), time};
    for (auto& p : pending_)
      if (p.press.button == press.button && p.time == time) p.press.own_window = true;
    own_[next_own_++ % own_.size()] = press;
  }
  static gboolean report_motion(gpointer data) {
    auto* self = static_cast<GdkScreens*>(data);
    self->motion_idle_ = 0;
    self->emit_motion();
    return G_SOURCE_REMOVE;
  }
  static gboolean report(gpointer data) {
    auto* self = static_cast<GdkScreens*>(data);
    // The copy of a press that a window of ours received can reach us after its raw copy: read what the
    // server has sent, and let GDK take it (and mark the press ours) before the press is reported.
    Display* xd = GDK_DISPLAY_XDISPLAY(self->display_);
    XSync(xd, False);
    if (XEventsQueued(xd, QueuedAlready) > 0 && ++self->report_waits_ < kReportWaits) return G_SOURCE_CONTINUE;
    self->report_waits_ = 0;
    self->idle_ = 0;
    std::vector<Pending> presses;
    presses.swap(self->pending_);
    for (const auto& p : presses) self->emit_press(p.press);
    return G_SOURCE_REMOVE;
  }

  GdkDisplay* display_;
  bool notch_disabled_;
  std::vector<std::pair<gpointer, gulong>> handlers_;
  int xi_opcode_ = -1;
  Atom net_workarea_ = None;
  Atom gtk_workareas_ = None;
  bool filtering_ = false;
  struct Pending {
    PointerPress press;
    Time time;
  };
  std::vector<Pending> pending_;
  // The last presses that went to windows of ours, by button and server time.
  struct Press {
    MouseButton button;
    Time time;
    friend bool operator==(const Press&, const Press&) = default;
  };
  std::array<Press, 8> own_{};
  std::optional<Press> last_raw_;
  size_t next_own_ = 0;
  guint idle_ = 0;
  guint motion_idle_ = 0;
  // Turns of the main loop a report waits for queued events to be taken first.
  static constexpr int kReportWaits = 10;
  int report_waits_ = 0;
};

}  // namespace

std::unique_ptr<Screens> make_gdk_screens() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  return std::make_unique<GdkScreens>(display);
}

}  // namespace qv::sys
