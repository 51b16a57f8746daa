#include "qv/ui/gtk_host.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "../src/canvas_p.h"
#include "../src/deep_bidi_p.h"
#include "gtk_a11y.h"
#include "qv/ui/offscreen.h"

// The X headers come last: their macros clash with names in ours.
#ifdef GDK_WINDOWING_X11
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#endif

namespace qv::ui {

namespace {
// Lambdas as GLib callbacks (a function, since a macro would split on the commas in their bodies).
template <class F>
GCallback qv_cb(F f) {
  return reinterpret_cast<GCallback>(f);
}
}  // namespace

namespace {
constexpr GtkTargetEntry kUriTarget{const_cast<gchar*>("text/uri-list"), 0, 0};

// A text for a label that GTK lays out with Pango (a tooltip, a menu item): guarded as the kit's own texts
// are, since a help text can be a server's (an error it sent).
std::string label_text(std::string_view text) {
  std::string label = c_text(text);
  detail::flatten_deep_bidi(label);
  return label;
}
}  // namespace

struct GtkViewWindow::Impl {
  Scheduler& sched;
  ViewRuntime rt;
  GtkWindowOptions opts;
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;
  GtkWidget* area = nullptr;
  GtkWidget* fixed = nullptr;
  guint tick_id = 0;
  int frames = 0;
  std::vector<gulong> handlers;
  // Pending drop position, between drag-drop and drag-data-received.
  Point drop_at;
  struct Field {
    GtkWidget* view;
    // What is placed: a scrolled window around the view, so a field held at its most lines scrolls.
    GtkWidget* box = nullptr;
    State<std::string> text;
    TextFieldOptions options;
    bool syncing = false;
  };
  std::map<std::uint64_t, std::unique_ptr<Field>> fields;
  std::map<std::string, GtkWidget*> hosted;
  A11yBridge* a11y = nullptr;
  std::function<void(bool)> focus_hook;
  std::vector<gulong> window_handlers;
  std::optional<Path> opaque_outline;
  gulong composited_handler = 0;
  // GTK reloads fontconfig's configuration into the font map (fonts installed or removed) before it tells
  // this setting's other listeners; the kept frame shows the old fonts until the tree is laid out again.
  GtkSettings* settings = nullptr;
  gulong fonts_handler = 0;

  // Applies the window's shape: the opaque outline without a compositor, the whole window with one.
  void apply_shape() {
    const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(window));
    if (composited || !opaque_outline) {
      gtk_widget_shape_combine_region(window, nullptr);
      return;
    }
    cairo_region_t* reg = outline_region(*opaque_outline);
    gtk_widget_shape_combine_region(window, reg);
    // GDK hands a mapped window's new shape to the server with its next frame.
    gtk_widget_queue_draw(window);
    cairo_region_destroy(reg);
  }

  // The pixels whose centres lie inside `outline` (points, scale 1 as the window's shape wants): the
  // ones an antialiased fill of it covers by half or more.
  static cairo_region_t* outline_region(const Path& outline) {
    const Rect b = outline.bounding_rect();
    const int w = std::max(0, int(std::ceil(b.max_x()))), h = std::max(0, int(std::ceil(b.max_y())));
    if (w == 0 || h == 0 || !detail::path_is_finite(outline)) return cairo_region_create();
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, w, h);
    cairo_t* cr = cairo_create(mask);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    detail::append_path(cr, outline);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_region_t* reg = gdk_cairo_region_create_from_surface(mask);
    cairo_surface_destroy(mask);
    return reg;
  }

  Impl(Scheduler& s, std::function<View()> root, GtkWindowOptions o)
      : sched(s), rt(s, std::move(root)), opts(std::move(o)) {}

  // `lay_out` when called from the frame clock or the runtime's own scheduling (never from inside an update
  // or an input event): the tree is then laid out at once and only what changed is queued.
  void queue_frame(bool lay_out = false) {
    stale = true;
    if (!area) return;
    std::optional<std::vector<Rect>> queued;
    if (!full_repaint && paint_region) queued = std::vector<Rect>{*paint_region};
    const Size now{double(gtk_widget_get_allocated_width(area)),
                   double(gtk_widget_get_allocated_height(area))};
    if (lay_out && cached && !full_repaint && cached->size() == now && rt.size() == now) {
      // Laid out now, so that only what changed is queued (and drawn again from the kept frame).
      rt.update();
      laid_out = true;
      absorb(rt.take_damage_areas());
      if (!damage_all) {
        queued = areas_to_draw();
        if (queued->empty()) {
          // Nothing on screen changed, but the hosted fields still follow their views (a field given the
          // keyboard, or its text set by the views, draws nothing of its own here).
          sync_widgets();
          sync_accessibility();
          return;
        }
        if (paint_directly(*queued)) return;
      }
    }
    if (queued) {
      for (const Rect& r : *queued) {
        const cairo_rectangle_int_t b = whole_box(r);
        gtk_widget_queue_draw_area(area, b.x, b.y, b.width, b.height);
      }
    } else {
      gtk_widget_queue_draw(area);
    }
  }
  std::optional<Rect> paint_region;
  bool full_repaint = true;
  // The tree was laid out for the frame about to be drawn; what changed since the last frame drawn.
  bool laid_out = false;
  std::vector<Rect> damage;
  bool damage_all = false;
  void absorb(const std::optional<std::vector<Rect>>& d) {
    if (!d)
      damage_all = true;
    else
      damage.insert(damage.end(), d->begin(), d->end());
    // Frames that are not drawn (a hidden window) must not pile boxes up.
    if (damage.size() > 8) {
      damage.assign(1, unite(damage));
    }
  }
  // The whole points that hold `r`, as its box is queued with GTK and painted onto the window.
  static cairo_rectangle_int_t whole_box(const Rect& r) {
    return {int(std::floor(r.x)), int(std::floor(r.y)), int(std::ceil(r.width)) + 1,
            int(std::ceil(r.height)) + 1};
  }
  // The damaged boxes inside the paint region, none of them empty.
  std::vector<Rect> areas_to_draw() const {
    std::vector<Rect> out;
    for (const Rect& b : damage) {
      const Rect r = paint_region ? intersect(*paint_region, b) : b;
      if (!r.empty()) out.push_back(r);
    }
    return out;
  }

  // The runtime wants a frame (a change, a timeline's tick). While the area shows, the tree is laid out
  // on the frame clock, once a frame however many changes came in between (the words of a streamed answer
  // and a timeline's ticks share one update); an area not shown yet, or hidden, is laid out at once.
  void frame_wanted() {
    if (cached && gtk_widget_get_mapped(area)) {
      if (!tick_id) tick_id = gtk_widget_add_tick_callback(area, on_tick, this, nullptr);
      return;
    }
    queue_frame(true);
  }

  // Timelines are served on the frame clock: the ticks due by a frame are built in it, and the clock keeps
  // running while the next tick comes by the next frame, so an animating timeline wakes the program once a
  // frame instead of once for its timer and again for the frame.
  static constexpr Duration kFrame = std::chrono::microseconds(16667);
  bool yielding = false;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  // The next frames do no work until a post made now has run, behind those made before it.
  void yield() {
    if (yielding) return;
    yielding = true;
    std::weak_ptr<bool> w = alive;
    sched.post([this, w] {
      if (!w.expired()) yielding = false;
    });
  }
  // The frame clock's period (the display's refresh interval), until it says otherwise 60 Hz.
  Duration frame = kFrame;
  bool clock_wanted() const {
    if (rt.needs_frame()) return true;
    const auto due = rt.next_tick();
    return due && *due <= sched.now() + frame + frame / 2;
  }
  static gboolean on_tick(GtkWidget*, GdkFrameClock* clock, gpointer self) {
    auto* d = static_cast<Impl*>(self);
    gint64 refresh = 0;
    gdk_frame_clock_get_refresh_info(clock, gdk_frame_clock_get_frame_time(clock), &refresh, nullptr);
    if (refresh > 0 && std::chrono::microseconds(refresh) != d->frame) {
      d->frame = std::chrono::microseconds(refresh);
      d->rt.set_frame_ticks(d->frame);
    }
    // The frame clock runs at GDK's redraw priority, above the scheduler's posts (idle priority: stream
    // lines, replies, clicks outside the window). A frame whose work outlasts its period leaves the next one
    // due at once, and frame after frame would run before any post: after such a frame the work waits until
    // what was posted meanwhile has run.
    if (d->yielding) return G_SOURCE_CONTINUE;
    d->rt.serve_ticks(d->frame / 2);
    if (d->rt.needs_frame()) {
      const TimePoint start = d->sched.now();
      d->queue_frame(true);
      if (d->sched.now() - start >= d->frame) d->yield();
      return G_SOURCE_CONTINUE;
    }
    if (d->clock_wanted()) return G_SOURCE_CONTINUE;
    d->tick_id = 0;
    return G_SOURCE_REMOVE;
  }

  // The last rendered frame. Damage from other widgets (a caret blinking in a text field) repaints from
  // it; the tree is rendered again only when something changed.
  std::optional<OffscreenImage> cached;
  bool stale = true;

  // ---- frame pacing by the window manager ----
  // GDK waits after each frame for the window manager to say it was drawn, when the manager can. It asks
  // the X server whether one can at the end of every frame, and without any window manager that question
  // is a round trip each time. Frame sync is left on only while a manager that paces frames runs; whether
  // one came or went is asked again at most every 15 seconds.
  static constexpr Duration kFrameSyncRecheck = std::chrono::seconds(15);
  std::optional<TimePoint> frame_sync_checked;
  bool frame_sync = true;
  void* frame_sync_window = nullptr;  // a window realized again starts with frame sync on
  void check_frame_sync() {
#ifdef GDK_WINDOWING_X11
    GdkWindow* gw = gtk_widget_get_window(window);
    if (!gw || !GDK_IS_X11_WINDOW(gw)) return;
    const TimePoint now = sched.now();
    if (gw != frame_sync_window) {
      frame_sync_window = gw;
      frame_sync = true;
      frame_sync_checked.reset();
    }
    if (frame_sync_checked && now - *frame_sync_checked < kFrameSyncRecheck) return;
    frame_sync_checked = now;
    const bool paced = gdk_x11_screen_supports_net_wm_hint(
        gdk_window_get_screen(gw), gdk_atom_intern_static_string("_NET_WM_FRAME_DRAWN"));
    if (paced == frame_sync) return;
    frame_sync = paced;
    gdk_x11_window_set_frame_sync_enabled(gw, paced);
#endif
  }

  // Brings the kept frame up to date: lays the tree out unless the frame clock just did, draws it again
  // where it changed (everything after a new size), then moves the hosted widgets and the accessible
  // tree along.
  void render_frame(Size size, int scale, bool resized) {
    stale = false;
    if (resized || !laid_out || rt.size() != size) {
      rt.set_size(size);
      rt.update();
      absorb(rt.take_damage_areas());
    }
    laid_out = false;
    const Color background = opts.transparent ? Color::clear() : Color::black();
    if (resized) full_repaint = true;
    // Only what changed is drawn again, box by box inside the paint region, unless everything must be.
    std::vector<std::optional<Rect>> regions;
    if (full_repaint)
      regions.emplace_back(std::nullopt);
    else if (damage_all)
      regions.emplace_back(paint_region);
    else
      for (const Rect& r : areas_to_draw()) regions.emplace_back(r);
    full_repaint = false;
    damage.clear();
    damage_all = false;
    if (resized) {
      auto img = OffscreenImage::create(size, scale, background);
      if (img) cached = std::move(*img);
    }
    // The same size: the last frame's buffer is drawn over where it changed.
    if (cached && cached->size() == size)
      for (const std::optional<Rect>& region : regions)
        if (!region || !region->empty()) repaint(rt, *cached, region, background);
    ++frames;
    sync_widgets();
    sync_accessibility();
  }

  int draws = 0;
  static gboolean on_draw(GtkWidget* w, cairo_t* cr, gpointer self) {
    auto* d = static_cast<Impl*>(self);
    ++d->draws;
    d->check_frame_sync();
    const int scale = gtk_widget_get_scale_factor(w);
    const Size size{double(gtk_widget_get_allocated_width(w)), double(gtk_widget_get_allocated_height(w))};
    const bool resized = !d->cached || d->cached->size() != size || d->cached->scale() != scale;
    if (resized || d->stale || (!d->laid_out && d->rt.needs_frame())) {
      const TimePoint start = d->sched.now();
      d->render_frame(size, scale, resized);
      if (d->sched.now() - start >= d->frame) d->yield();
    }
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (d->cached) {
      cairo_scale(cr, 1.0 / scale, 1.0 / scale);
      cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(detail::offscreen_surface(*d->cached)), 0,
                               0);
    } else {
      cairo_set_source_rgba(cr, 0, 0, 0, 0);
    }
    cairo_paint(cr);
    cairo_restore(cr);
    // Keep drawing on the frame clock only while something moves.
    if (!d->tick_id && d->clock_wanted()) d->tick_id = gtk_widget_add_tick_callback(w, on_tick, d, nullptr);
    return TRUE;
  }

  // ---- painting straight onto the window ----
  // A frame that only changes a few boxes (an animating orb) is drawn in the frame clock's tick and its
  // boxes are copied from the kept frame onto the toplevel's X window: GDK's paint cycle (a server pixmap
  // for the invalid region, the draw signal through the widget tree, the copy back) would cost more than
  // the drawing itself. Anything else GDK draws, later or in the same frame, comes from the same kept
  // frame, so the window stays whole.
  int direct_frames = 0;
#ifdef GDK_WINDOWING_X11
  cairo_surface_t* x_surface = nullptr;  // the toplevel's X window, kept between frames
  Window x_window = 0;
  int x_width = 0, x_height = 0;
  void drop_window_surface() {
    if (x_surface) cairo_surface_destroy(x_surface);
    x_surface = nullptr;
    x_window = 0;
  }
  cairo_surface_t* window_surface(GdkWindow* top, int scale) {
    const Window xid = GDK_WINDOW_XID(top);
    const int w = gdk_window_get_width(top) * scale, h = gdk_window_get_height(top) * scale;
    if (x_surface && x_window == xid) {
      if (w != x_width || h != x_height) cairo_xlib_surface_set_size(x_surface, w, h);
    } else {
      drop_window_surface();
      x_surface = cairo_xlib_surface_create(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(top)), xid,
                                            GDK_VISUAL_XVISUAL(gdk_window_get_visual(top)), w, h);
      x_window = xid;
    }
    x_width = w, x_height = h;
    if (cairo_surface_status(x_surface) == CAIRO_STATUS_SUCCESS) return x_surface;
    drop_window_surface();
    return nullptr;
  }

  // Where the area's top-left corner lies in the toplevel's X window, in points; nothing when the area
  // is drawn through a native window of its own.
  std::optional<Point> area_origin(GdkWindow* top) const {
    int x = 0, y = 0;
    for (GdkWindow* w = gtk_widget_get_window(area); w != top; w = gdk_window_get_parent(w)) {
      if (!w || gdk_window_has_native(w)) return std::nullopt;
      int wx = 0, wy = 0;
      gdk_window_get_position(w, &wx, &wy);
      x += wx, y += wy;
    }
    return Point{double(x), double(y)};
  }

  // Whether a widget hosted in the fixed (a text field, the web view), where it is or is being placed,
  // meets one of `boxes` (area points): painting them would cover it.
  bool hosted_widget_meets(const std::vector<cairo_rectangle_int_t>& boxes) const {
    struct Scan {
      const Impl* d;
      const std::vector<cairo_rectangle_int_t>* boxes;
      bool met = false;
    } scan{this, &boxes};
    gtk_container_foreach(
        GTK_CONTAINER(fixed),
        +[](GtkWidget* child, gpointer data) {
          auto& s = *static_cast<Scan*>(data);
          if (s.met || child == s.d->area || !gtk_widget_get_visible(child)) return;
          std::vector<Rect> frames;
          if (auto it = s.d->placed.find(child); it != s.d->placed.end()) frames.push_back(it->second);
          int x = 0, y = 0;
          if (gtk_widget_translate_coordinates(child, s.d->area, 0, 0, &x, &y))
            frames.push_back(Rect{double(x), double(y), double(gtk_widget_get_allocated_width(child)),
                                  double(gtk_widget_get_allocated_height(child))});
          else
            s.met = true;  // not placed yet: where it will show is not known
          for (const Rect& f : frames)
            for (const cairo_rectangle_int_t& b : *s.boxes)
              if (!intersect(f, Rect{double(b.x), double(b.y), double(b.width), double(b.height)}).empty())
                s.met = true;
        },
        &scan);
    return scan.met;
  }
#endif

  // Draws a frame whose changes are `boxes` (area points) and paints them onto the window, when that
  // draws what GDK's cycle would; false leaves the frame to GDK.
  bool paint_directly(const std::vector<Rect>& boxes) {
#ifdef GDK_WINDOWING_X11
    if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(window))) return false;
    if (!gtk_widget_get_realized(window) || !gtk_widget_get_mapped(area)) return false;
    GdkWindow* top = gtk_widget_get_window(window);
    if (!top || !gdk_window_is_viewable(top)) return false;
    const int scale = gtk_widget_get_scale_factor(area);
    const Size size{double(gtk_widget_get_allocated_width(area)),
                    double(gtk_widget_get_allocated_height(area))};
    if (full_repaint || damage_all || !cached || cached->size() != size || cached->scale() != scale ||
        rt.size() != size)
      return false;
    // A window whose size is changing is drawn whole by GDK once it has its size.
    if (gdk_window_get_width(top) != gtk_widget_get_allocated_width(window) ||
        gdk_window_get_height(top) != gtk_widget_get_allocated_height(window))
      return false;
    // GTK draws a translucent widget through a group: only its own cycle draws it right.
    if (gtk_widget_get_opacity(area) < 1 || gtk_widget_get_opacity(fixed) < 1) return false;
    const std::optional<Point> origin = area_origin(top);
    if (!origin) return false;
    const cairo_rectangle_int_t whole{0, 0, int(size.width), int(size.height)};
    std::vector<cairo_rectangle_int_t> painted;  // in whole points
    for (const Rect& r : boxes) {
      cairo_rectangle_int_t b = whole_box(r);
      gdk_rectangle_intersect(&b, &whole, &b);
      if (b.width > 0 && b.height > 0) painted.push_back(b);
    }
    if (hosted_widget_meets(painted)) return false;
    // GTK's own redraws (an expose, a widget drawn again): GDK's cycle draws them with these boxes. Asking
    // takes the invalid region from the window, so it is handed back.
    if (cairo_region_t* pending = gdk_window_get_update_area(top)) {
      gdk_window_invalidate_region(top, pending, TRUE);
      cairo_region_destroy(pending);
      return false;
    }
    cairo_surface_t* target = window_surface(top, scale);
    if (!target) return false;

    // Kept current for the frames GDK still draws.
    check_frame_sync();
    render_frame(size, scale, false);
    cairo_t* cr = cairo_create(target);
    for (const cairo_rectangle_int_t& b : painted)
      cairo_rectangle(cr, (origin->x + b.x) * scale, (origin->y + b.y) * scale, b.width * scale,
                      b.height * scale);
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(detail::offscreen_surface(*cached)),
                             origin->x * scale, origin->y * scale);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    gdk_display_flush(gdk_window_get_display(top));
    ++direct_frames;
    return true;
#else
    (void)boxes;
    return false;
#endif
  }

  // ---- accessibility ----
  // The views' nodes go to the drawing area's accessible; a text field is its hosted text view, which
  // takes the field's name instead of a drawn stand-in beside it.
  // The tree the accessible was last given (by the runtime's accessibility version), and how many times
  // it was given one.
  std::optional<std::uint64_t> a11y_synced;
  int a11y_syncs = 0;
  // A screen reader is given the tree at most this often: a streamed answer changes it on every frame, and
  // building it again each time would cost more than drawing the words. The last change always arrives.
  // A tree that takes long to give (a long answer read as one text is megabytes) is given less often, so
  // that giving it takes at most a tenth of the time; but never later than a second after a change.
  static constexpr Duration kA11yInterval = std::chrono::milliseconds(100);
  static constexpr Duration kA11yLongestInterval = std::chrono::seconds(1);
  static constexpr int kA11yShare = 10;
  std::optional<TimePoint> a11y_synced_at;
  Duration a11y_interval = kA11yInterval;
  TaskId a11y_task = 0;
  void sync_accessibility() {
    if (!a11y) return;
    // Frames that only draw (an animation, a timeline's drawing) leave the tree as it was.
    const std::uint64_t version = rt.accessibility_version();
    if (a11y_synced == version) return;
    const TimePoint now = sched.now();
    if (a11y_synced_at && now - *a11y_synced_at < a11y_interval) {
      if (!a11y_task)
        a11y_task = sched.post_after(*a11y_synced_at + a11y_interval - now, [this] {
          a11y_task = 0;
          sync_accessibility();
        });
      return;
    }
    a11y_synced_at = now;
    a11y_synced = version;
    ++a11y_syncs;
    std::vector<AccessibleNode> drawn;
    for (auto& n : rt.accessibility_tree()) {
      auto it = n.field ? fields.find(n.field) : fields.end();
      if (it == fields.end()) {
        drawn.push_back(std::move(n));
        continue;
      }
      AtkObject* acc = gtk_widget_get_accessible(it->second->view);
      const char* now = atk_object_get_name(acc);
      const std::string name = c_text(n.label);
      if (!now || name != now) atk_object_set_name(acc, name.c_str());
    }
    a11y->update(drawn);
    a11y_interval =
        std::clamp<Duration>(kA11yShare * (sched.now() - now), kA11yInterval, kA11yLongestInterval);
  }

  // ---- hosted widgets ----
  void sync_widgets() {
    auto slots = rt.text_fields();
    std::map<std::uint64_t, bool> live;
    for (const auto& slot : slots) {
      live[slot.id] = true;
      auto it = fields.find(slot.id);
      if (it == fields.end()) it = fields.emplace(slot.id, make_field(slot)).first;
      Field& f = *it->second;
      f.text = slot.text;
      f.options = slot.options;
      GtkTextBuffer* buf = gtk_text_view_get_buffer(GTK_TEXT_VIEW(f.view));
      GtkTextIter a, b;
      gtk_text_buffer_get_bounds(buf, &a, &b);
      gchar* now = gtk_text_buffer_get_text(buf, &a, &b, FALSE);
      if (*slot.text != now) {
        f.syncing = true;
        gtk_text_buffer_set_text(buf, slot.text->c_str(), int(slot.text->size()));
        f.syncing = false;
      }
      g_free(now);
      place(f.box, slot.frame);
      if (slot.focused && !gtk_widget_has_focus(f.view)) gtk_widget_grab_focus(f.view);
    }
    for (auto it = fields.begin(); it != fields.end();) {
      if (live.count(it->first)) {
        ++it;
        continue;
      }
      placed.erase(it->second->box);
      gtk_widget_destroy(it->second->box);
      it = fields.erase(it);
    }
    for (auto& [id, widget] : hosted) {
      auto frame = rt.frame_of(id);
      if (frame) {
        place(widget, *frame);
        gtk_widget_show(widget);
      } else {
        gtk_widget_hide(widget);
      }
    }
  }

  std::map<GtkWidget*, Rect> placed;
  gulong fixed_allocated = 0;
  // The fixed gives each child its minimum size, which a size request raises but never lowers: a field's
  // scrolled window came out as high as its vertical scrollbar's minimum (46 px for a one-line field of 18)
  // and took the clicks meant for the views under it. Once the fixed has placed its children, every
  // hosted widget gets exactly its view's frame.
  static void on_fixed_allocated(GtkWidget* fixed, GdkRectangle* box, gpointer self) {
    const bool own_window = gtk_widget_get_has_window(fixed);
    for (const auto& [w, r] : static_cast<Impl*>(self)->placed) {
      if (gtk_widget_get_parent(w) != fixed || !gtk_widget_get_visible(w)) continue;
      GtkAllocation a = exact_box(r);
      if (!own_window) a.x += box->x, a.y += box->y;
      gtk_widget_size_allocate(w, &a);
    }
  }
  static GtkAllocation exact_box(const Rect& r) {
    return {int(std::lround(r.x)), int(std::lround(r.y)), std::max(1, int(std::lround(r.width))),
            std::max(1, int(std::lround(r.height)))};
  }
  // A frame lower than the vertical scroll bar's least height still scrolls (to the caret), but without the
  // bar: allocated below its minimum, GTK's scroll bar warns on every frame.
  static void fit_scroll_bar(GtkScrolledWindow* sw, int height) {
    int bar = 0;
    if (GtkWidget* v = gtk_scrolled_window_get_vscrollbar(sw))
      gtk_widget_get_preferred_height(v, &bar, nullptr);
    const GtkPolicyType want = height < bar ? GTK_POLICY_EXTERNAL : GTK_POLICY_AUTOMATIC;
    GtkPolicyType h = GTK_POLICY_NEVER, now = GTK_POLICY_AUTOMATIC;
    gtk_scrolled_window_get_policy(sw, &h, &now);
    if (now != want) gtk_scrolled_window_set_policy(sw, h, want);
  }
  // Moves a hosted widget only when its frame changed: a move queues a resize, which would draw again.
  void place(GtkWidget* w, const Rect& r) {
    auto it = placed.find(w);
    if (it != placed.end() && it->second == r && gtk_widget_get_parent(w) == fixed) return;
    placed[w] = r;
    const GtkAllocation box = exact_box(r);
    if (GTK_IS_SCROLLED_WINDOW(w)) fit_scroll_bar(GTK_SCROLLED_WINDOW(w), box.height);
    gtk_widget_set_size_request(w, box.width, box.height);
    if (gtk_widget_get_parent(w) != fixed)
      gtk_fixed_put(GTK_FIXED(fixed), w, box.x, box.y);
    else
      gtk_fixed_move(GTK_FIXED(fixed), w, box.x, box.y);
  }

  std::unique_ptr<Field> make_field(const TextFieldSlot& slot) {
    auto f = std::make_unique<Field>(Field{gtk_text_view_new(), nullptr, slot.text, slot.options});
    GtkWidget* v = f->view;
    gtk_widget_set_name(v, "qv-text-field");
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(v), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(v), 0);
    gtk_text_view_set_top_margin(GTK_TEXT_VIEW(v), 0);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css,
        "#qv-text-field, #qv-text-field text { background-color: transparent; color: "
        "white; font-family: sans-serif; font-size: 13px; }",
        -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(v), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    Field* raw = f.get();
    const std::uint64_t id = slot.id;
    g_object_set_data(G_OBJECT(v), "qv-field", raw);
    g_object_set_data(G_OBJECT(v), "qv-impl", this);
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(v)), "changed",
                     qv_cb(+[](GtkTextBuffer* b, gpointer p) {
                       auto* fld = static_cast<Field*>(p);
                       if (fld->syncing) return;
                       GtkTextIter a, e;
                       gtk_text_buffer_get_bounds(b, &a, &e);
                       gchar* t = gtk_text_buffer_get_text(b, &a, &e, FALSE);
                       fld->text.set(t);
                       g_free(t);
                     }),
                     raw);
    g_signal_connect(v, "key-press-event", qv_cb(+[](GtkWidget*, GdkEventKey* ev, gpointer p) -> gboolean {
                       auto* fld = static_cast<Field*>(p);
                       const bool ret = ev->keyval == GDK_KEY_Return || ev->keyval == GDK_KEY_KP_Enter;
                       if (!ret) return FALSE;
                       // Return submits; Shift+Return makes a new line (up to the field's lines).
                       if ((ev->state & GDK_SHIFT_MASK) || !fld->options.on_submit)
                         return fld->options.max_lines <= 1;
                       auto submit = fld->options.on_submit;
                       submit();
                       return TRUE;
                     }),
                     raw);
    g_signal_connect(v, "button-press-event",
                     qv_cb(+[](GtkWidget* w, GdkEventButton* ev, gpointer) -> gboolean {
                       // A window that is not focused when shown (the notch panel) asks for the keyboard when
                       // its field is clicked; otherwise typing would go to whatever window had it.
                       GtkWidget* top = gtk_widget_get_toplevel(w);
                       if (GTK_IS_WINDOW(top) && !gtk_window_is_active(GTK_WINDOW(top)))
                         if (GdkWindow* gw = gtk_widget_get_window(top)) gdk_window_focus(gw, ev->time);
                       return FALSE;
                     }),
                     nullptr);
    // Each handler owns a copy of the field's id, freed with the handler.
    const GClosureNotify free_id = +[](gpointer p, GClosure*) { delete static_cast<std::uint64_t*>(p); };
    g_signal_connect_data(v, "focus-in-event", qv_cb(+[](GtkWidget* w, GdkEvent*, gpointer p) -> gboolean {
                            auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(w), "qv-impl"));
                            impl->rt.focus_text_field(*static_cast<std::uint64_t*>(p));
                            return FALSE;
                          }),
                          new std::uint64_t(id), free_id, GConnectFlags(0));
    // The keyboard leaving the field (also with its window) is a focus change the views hear.
    g_signal_connect_data(v, "focus-out-event", qv_cb(+[](GtkWidget* w, GdkEvent*, gpointer p) -> gboolean {
                            auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(w), "qv-impl"));
                            const std::uint64_t id = *static_cast<std::uint64_t*>(p);
                            for (const auto& slot : impl->rt.text_fields())
                              if (slot.id == id && slot.focused) impl->rt.focus_text_field(std::nullopt);
                            return FALSE;
                          }),
                          new std::uint64_t(id), free_id, GConnectFlags(0));
    f->box = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(f->box), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(f->box), TRUE);
    gtk_container_add(GTK_CONTAINER(f->box), v);
    gtk_widget_show_all(f->box);
    return f;
  }

  static gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer self) {
    auto* d = static_cast<Impl*>(self);
    if (d->focus_hook) d->focus_hook(e->in != 0);
    return FALSE;
  }

  // ---- selected text: Ctrl+C to the clipboard, the selection itself as the primary selection ----
  bool copied = false;
  bool own_primary = false;
  // What a copy of the selection holds, for the clipboard and the primary selection alike: GTK keeps it as a
  // C string, which a NUL would cut.
  std::string text_to_copy() const {
    return c_text(rt.selected_text());
  }
  static gboolean on_key(GtkWidget* w, GdkEventKey* e, gpointer self) {
    auto* d = static_cast<Impl*>(self);
    const bool ctrl = (e->state & GDK_CONTROL_MASK) != 0;
    if (!ctrl || (e->keyval != GDK_KEY_c && e->keyval != GDK_KEY_C && e->keyval != GDK_KEY_Insert))
      return FALSE;
    const std::string text = d->text_to_copy();
    if (text.empty()) return FALSE;
    // Plain text only; set_text also lets a clipboard manager keep it once we are gone.
    gtk_clipboard_set_text(gtk_widget_get_clipboard(w, GDK_SELECTION_CLIPBOARD), text.c_str(), -1);
    d->copied = true;
    return TRUE;
  }
  void selection_changed() {
    GtkClipboard* primary = gtk_widget_get_clipboard(area, GDK_SELECTION_PRIMARY);
    if (rt.selected_text().empty()) {
      if (own_primary) gtk_clipboard_clear(primary);
      own_primary = false;
      return;
    }
    if (own_primary) return;  // the text is asked for when someone pastes, so it is always current
    static const GtkTargetEntry kTargets[] = {{const_cast<gchar*>("UTF8_STRING"), 0, 0},
                                              {const_cast<gchar*>("STRING"), 0, 0},
                                              {const_cast<gchar*>("TEXT"), 0, 0},
                                              {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 0}};
    own_primary = gtk_clipboard_set_with_data(
        primary, kTargets, G_N_ELEMENTS(kTargets),
        +[](GtkClipboard*, GtkSelectionData* data, guint, gpointer self) {
          const std::string text = static_cast<Impl*>(self)->text_to_copy();
          gtk_selection_data_set_text(data, text.c_str(), -1);
        },
        +[](GtkClipboard*, gpointer self) { static_cast<Impl*>(self)->own_primary = false; }, this);
  }

  // ---- input ----
  static gboolean on_motion(GtkWidget*, GdkEventMotion* e, gpointer self) {
    static_cast<Impl*>(self)->rt.pointer_move({e->x, e->y});
    return FALSE;
  }
  static gboolean on_leave(GtkWidget*, GdkEventCrossing* e, gpointer self) {
    if (e->mode == GDK_CROSSING_NORMAL) static_cast<Impl*>(self)->rt.pointer_leave();
    return FALSE;
  }
  // The event's own time, by which the runtime counts the clicks of a double click: a busy main loop hands
  // presses over late. A synthesized event says "now" (0), which is no time.
  static std::optional<std::uint32_t> event_time(const GdkEventButton* e) {
    return e->time != GDK_CURRENT_TIME ? std::optional<std::uint32_t>(e->time) : std::nullopt;
  }
  static gboolean on_press(GtkWidget* w, GdkEventButton* e, gpointer self) {
    auto* d = static_cast<Impl*>(self);
    if (e->type != GDK_BUTTON_PRESS) return TRUE;  // the runtime counts the presses itself
    const Point p{e->x, e->y};
    if (e->button == 3) {
      d->rt.pointer_down(p, PointerButton::secondary);
      auto items = d->rt.context_menu_at(p);
      if (!items.empty()) {
        GtkWidget* menu = build_menu(items);
        gtk_menu_attach_to_widget(GTK_MENU(menu), w, nullptr);
        g_signal_connect(menu, "deactivate", qv_cb(+[](GtkMenuShell* m, gpointer) {
                           g_idle_add(
                               [](gpointer mm) -> gboolean {
                                 gtk_widget_destroy(GTK_WIDGET(mm));
                                 return G_SOURCE_REMOVE;
                               },
                               m);
                         }),
                         nullptr);
        gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(e));
      }
      return TRUE;
    }
    if (e->button == 1) {
      gtk_widget_grab_focus(w);
      d->rt.pointer_down(p, PointerButton::primary, (e->state & GDK_SHIFT_MASK) != 0, event_time(e));
    }
    return TRUE;
  }
  static gboolean on_release(GtkWidget*, GdkEventButton* e, gpointer self) {
    if (e->button == 1)
      static_cast<Impl*>(self)->rt.pointer_up({e->x, e->y}, PointerButton::primary, event_time(e));
    return TRUE;
  }
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* e, gpointer self) {
    double dx = 0, dy = 0;
    if (e->direction == GDK_SCROLL_SMOOTH) {
      dx = e->delta_x * 20, dy = e->delta_y * 20;
    } else {
      dy = e->direction == GDK_SCROLL_UP ? -40 : e->direction == GDK_SCROLL_DOWN ? 40 : 0;
      dx = e->direction == GDK_SCROLL_LEFT ? -40 : e->direction == GDK_SCROLL_RIGHT ? 40 : 0;
    }
    static_cast<Impl*>(self)->rt.scroll({e->x, e->y}, dx, dy);
    return TRUE;
  }
  static gboolean on_query_tooltip(GtkWidget*, gint x, gint y, gboolean, GtkTooltip* tip, gpointer self) {
    const std::string help = static_cast<Impl*>(self)->rt.tooltip_at({double(x), double(y)});
    if (help.empty()) return FALSE;
    gtk_tooltip_set_text(tip, label_text(help).c_str());
    return TRUE;
  }

  static GtkWidget* build_menu(const std::vector<MenuItem>& items) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) {
      GtkWidget* mi;
      if (item.separator) {
        mi = gtk_separator_menu_item_new();
      } else if (item.checked || item.checkable) {
        mi = gtk_check_menu_item_new_with_label(label_text(item.title).c_str());
        // Set before the action is connected: setting it activates the item.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(mi), item.checked);
      } else {
        mi = gtk_menu_item_new_with_label(label_text(item.title).c_str());
      }
      if (!item.submenu.empty()) gtk_menu_item_set_submenu(GTK_MENU_ITEM(mi), build_menu(item.submenu));
      if (!item.separator && !item.action && item.submenu.empty()) gtk_widget_set_sensitive(mi, FALSE);
      if (item.action) {
        auto* action = new std::function<void()>(item.action);
        g_signal_connect_data(
            mi, "activate",
            qv_cb(+[](GtkMenuItem*, gpointer a) { (*static_cast<std::function<void()>*>(a))(); }), action,
            +[](gpointer a, GClosure*) { delete static_cast<std::function<void()>*>(a); }, GConnectFlags(0));
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    }
    gtk_widget_show_all(menu);
    return menu;
  }

  // ---- drops ----
  // Only drags that offer a URI list (files) can target a drop target.
  static bool carries_uris(GtkWidget* w, GdkDragContext* ctx) {
    return gtk_drag_dest_find_target(w, ctx, nullptr) != GDK_NONE;
  }
  static gboolean on_drag_motion(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time,
                                 gpointer self) {
    auto* d = static_cast<Impl*>(self);
    if (!carries_uris(w, ctx)) {
      d->rt.drag_leave();
      gdk_drag_status(ctx, GdkDragAction(0), time);
      return TRUE;
    }
    const bool over = d->rt.drag_motion({double(x), double(y)}, {});
    gdk_drag_status(ctx, over ? GDK_ACTION_COPY : GdkDragAction(0), time);
    return TRUE;
  }
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
    static_cast<Impl*>(self)->rt.drag_leave();
  }
  static gboolean on_drag_drop(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) {
    auto* d = static_cast<Impl*>(self);
    if (!carries_uris(w, ctx)) {
      d->rt.drag_leave();
      gtk_drag_finish(ctx, FALSE, FALSE, time);
      return TRUE;
    }
    d->drop_at = {double(x), double(y)};
    gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }
  static void on_drag_data(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint,
                           guint time, gpointer self) {
    auto* d = static_cast<Impl*>(self);
    std::vector<std::string> uris;
    if (gchar** list = gtk_selection_data_get_uris(data)) {
      for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
      g_strfreev(list);
    }
    const bool ok = !uris.empty() && d->rt.drop(d->drop_at, uris);
    gtk_drag_finish(ctx, ok, FALSE, time);
  }

  void connect(GtkWidget* w, const char* sig, GCallback cb) {
    handlers.push_back(g_signal_connect(w, sig, cb, this));
  }

  void build() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), opts.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), int(opts.size.width), int(opts.size.height));
    gtk_window_set_decorated(GTK_WINDOW(window), opts.decorated);
    gtk_window_set_keep_above(GTK_WINDOW(window), opts.keep_above);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), opts.skip_taskbar);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), opts.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(window), opts.accept_focus);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), opts.focus_on_map);
    if (opts.all_workspaces) gtk_window_stick(GTK_WINDOW(window));
    gtk_window_set_resizable(GTK_WINDOW(window), opts.resizable);
    if (!opts.minimizable) {
      // X11 has no "not minimisable" of its own: the dialog type (_NET_WM_WINDOW_TYPE) is what most window
      // managers go by, the Motif functions (_MOTIF_WM_HINTS) are what the others read.
      gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
      window_handlers.push_back(g_signal_connect(
          window, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer resizable) {
            const int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE | (resizable ? GDK_FUNC_RESIZE : 0);
            gdk_window_set_functions(gtk_widget_get_window(w), GdkWMFunction(functions));
          }),
          GINT_TO_POINTER(opts.resizable)));
    }
    if (opts.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (opts.hide_on_close)
      window_handlers.push_back(
          g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr));
    gtk_widget_set_app_paintable(window, TRUE);
    if (GdkVisual* v = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)); v && opts.transparent)
      gtk_widget_set_visual(window, v);
    // The area fills a fixed container; hosted widgets sit in the same container above it, so they get
    // their own clicks and drops find the area everywhere else.
    area = make_view_area();
    fixed = gtk_fixed_new();
    overlay = fixed;
    gtk_widget_set_can_focus(area, TRUE);
    gtk_widget_add_events(area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                    GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_LEAVE_NOTIFY_MASK |
                                    GDK_ENTER_NOTIFY_MASK | GDK_KEY_PRESS_MASK);
    gtk_widget_set_has_tooltip(area, TRUE);
    gtk_fixed_put(GTK_FIXED(fixed), area, 0, 0);
    gtk_widget_set_size_request(area, int(opts.size.width), int(opts.size.height));
    gtk_container_add(GTK_CONTAINER(window), fixed);
    fixed_allocated = g_signal_connect_after(fixed, "size-allocate", G_CALLBACK(on_fixed_allocated), this);
    g_signal_connect(window, "size-allocate", qv_cb(+[](GtkWidget*, GdkRectangle* a, gpointer self) {
                       auto* d = static_cast<Impl*>(self);
                       int w = 0, h = 0;
                       gtk_widget_get_size_request(d->area, &w, &h);
                       if (w != a->width || h != a->height)
                         gtk_widget_set_size_request(d->area, a->width, a->height);
                     }),
                     this);
    for (const char* sig : {"focus-in-event", "focus-out-event"})
      window_handlers.push_back(g_signal_connect(window, sig, G_CALLBACK(on_focus), this));
#ifdef GDK_WINDOWING_X11
    // The X window goes with the realized window; a new one gets a surface of its own.
    window_handlers.push_back(g_signal_connect_swapped(
        window, "unrealize", G_CALLBACK(+[](Impl* d) { d->drop_window_surface(); }), this));
#endif
    connect(area, "draw", G_CALLBACK(on_draw));
    connect(area, "motion-notify-event", G_CALLBACK(on_motion));
    connect(area, "leave-notify-event", G_CALLBACK(on_leave));
    connect(area, "button-press-event", G_CALLBACK(on_press));
    connect(area, "button-release-event", G_CALLBACK(on_release));
    connect(area, "scroll-event", G_CALLBACK(on_scroll));
    connect(area, "key-press-event", G_CALLBACK(on_key));
    connect(area, "query-tooltip", G_CALLBACK(on_query_tooltip));
    gtk_drag_dest_set(area, GtkDestDefaults(0), &kUriTarget, 1, GDK_ACTION_COPY);
    connect(area, "drag-motion", G_CALLBACK(on_drag_motion));
    connect(area, "drag-leave", G_CALLBACK(on_drag_leave));
    connect(area, "drag-drop", G_CALLBACK(on_drag_drop));
    connect(area, "drag-data-received", G_CALLBACK(on_drag_data));
    a11y = A11yBridge::of(area);
    rt.set_hosted_text_fields(true);
    rt.set_redraw_hook([this] { frame_wanted(); });
    // Ticks are served by the frames only while the area shows: hidden, it has none.
    handlers.push_back(g_signal_connect_swapped(
        area, "map", G_CALLBACK(+[](Impl* d) { d->rt.set_frame_ticks(d->frame); }), this));
    handlers.push_back(g_signal_connect_swapped(
        area, "unmap", G_CALLBACK(+[](Impl* d) { d->rt.set_frame_ticks({}); }), this));
    rt.set_selection_hook([this] { selection_changed(); });
    settings = gtk_widget_get_settings(window);
    fonts_handler = g_signal_connect_swapped(settings, "notify::gtk-fontconfig-timestamp",
                                             G_CALLBACK(+[](Impl* d) { d->frame_wanted(); }), this);
    rt.set_size(opts.size);
    gtk_widget_show_all(overlay);
  }
};

GtkViewWindow::GtkViewWindow(Scheduler& scheduler, std::function<View()> root, GtkWindowOptions options)
    : impl_(std::make_unique<Impl>(scheduler, std::move(root), std::move(options))) {
  impl_->build();
}

GtkViewWindow::~GtkViewWindow() {
  auto& d = *impl_;
  d.rt.set_redraw_hook(nullptr);
  d.rt.set_selection_hook(nullptr);
  if (d.own_primary) gtk_clipboard_clear(gtk_widget_get_clipboard(d.area, GDK_SELECTION_PRIMARY));
  // What was copied stays after the window (and the program) goes, where a clipboard manager runs.
  if (d.copied) gtk_clipboard_store(gtk_widget_get_clipboard(d.area, GDK_SELECTION_CLIPBOARD));
  if (d.tick_id) gtk_widget_remove_tick_callback(d.area, d.tick_id);
  if (d.a11y_task) d.sched.cancel(d.a11y_task);
  for (gulong h : d.handlers) g_signal_handler_disconnect(d.area, h);
  for (gulong h : d.window_handlers) g_signal_handler_disconnect(d.window, h);
  g_signal_handler_disconnect(d.fixed, d.fixed_allocated);
#ifdef GDK_WINDOWING_X11
  d.drop_window_surface();
#endif
  if (d.composited_handler)
    g_signal_handler_disconnect(gtk_widget_get_screen(d.window), d.composited_handler);
  g_signal_handler_disconnect(d.settings, d.fonts_handler);
  for (auto& [id, w] : d.hosted) {
    if (GtkWidget* parent = gtk_widget_get_parent(w)) gtk_container_remove(GTK_CONTAINER(parent), w);
    g_object_unref(w);
  }
  gtk_widget_destroy(d.window);
}

ViewRuntime& GtkViewWindow::runtime() {
  return impl_->rt;
}
void GtkViewWindow::show() {
  gtk_widget_show(impl_->window);
}
void GtkViewWindow::hide() {
  gtk_widget_hide(impl_->window);
}
bool GtkViewWindow::visible() const {
  return gtk_widget_get_visible(impl_->window);
}
void GtkViewWindow::focus() {
  gtk_widget_show(impl_->window);
  gtk_window_present_with_time(GTK_WINDOW(impl_->window), GDK_CURRENT_TIME);
  if (GdkWindow* w = gtk_widget_get_window(impl_->window)) gdk_window_focus(w, GDK_CURRENT_TIME);
}
void GtkViewWindow::set_focus_hook(std::function<void(bool)> hook) {
  impl_->focus_hook = std::move(hook);
}
void GtkViewWindow::move(Point p) {
  gtk_window_move(GTK_WINDOW(impl_->window), int(p.x), int(p.y));
}
void GtkViewWindow::resize(Size s) {
  gtk_window_resize(GTK_WINDOW(impl_->window), int(s.width), int(s.height));
}

void GtkViewWindow::set_input_region(std::optional<Rect> region) {
  GdkWindow* w = gtk_widget_get_window(impl_->window);
  if (!w) {
    gtk_widget_realize(impl_->window);
    w = gtk_widget_get_window(impl_->window);
  }
  if (!region) {
    gdk_window_input_shape_combine_region(w, nullptr, 0, 0);
    return;
  }
  const cairo_rectangle_int_t r{int(std::floor(region->x)), int(std::floor(region->y)),
                                int(std::ceil(region->width)), int(std::ceil(region->height))};
  cairo_region_t* reg = cairo_region_create_rectangle(&r);
  gdk_window_input_shape_combine_region(w, reg, 0, 0);
  cairo_region_destroy(reg);
}

void GtkViewWindow::set_opaque_shape(std::optional<Path> outline) {
  auto& d = *impl_;
  if (d.opaque_outline == outline) return;
  d.opaque_outline = std::move(outline);
  if (!d.composited_handler)
    d.composited_handler = g_signal_connect_swapped(
        gtk_widget_get_screen(d.window), "composited-changed",
        G_CALLBACK(+[](gpointer self) { static_cast<Impl*>(self)->apply_shape(); }), &d);
  d.apply_shape();
}

void GtkViewWindow::set_paint_region(std::optional<Rect> region) {
  auto& d = *impl_;
  if (d.paint_region == region) return;
  d.paint_region = region;
  d.full_repaint = true;
  d.queue_frame();
}

void GtkViewWindow::host_widget(const std::string& view_id, void* gtk_widget) {
  auto* w = static_cast<GtkWidget*>(gtk_widget);
  release_widget(view_id);
  g_object_ref_sink(w);
  impl_->hosted[view_id] = w;
  impl_->queue_frame();
}

void GtkViewWindow::release_widget(const std::string& view_id) {
  auto it = impl_->hosted.find(view_id);
  if (it == impl_->hosted.end()) return;
  if (GtkWidget* parent = gtk_widget_get_parent(it->second))
    gtk_container_remove(GTK_CONTAINER(parent), it->second);
  impl_->placed.erase(it->second);
  g_object_unref(it->second);
  impl_->hosted.erase(it);
}

void* GtkViewWindow::native_window() const {
  return impl_->window;
}
void* GtkViewWindow::native_container() const {
  return impl_->fixed;
}
int GtkViewWindow::frames_drawn() const {
  return impl_->frames;
}
int GtkViewWindow::frames_painted_directly() const {
  return impl_->direct_frames;
}
int GtkViewWindow::draw_signals() const {
  return impl_->draws;
}
int GtkViewWindow::accessibility_syncs() const {
  return impl_->a11y_syncs;
}

}  // namespace qv::ui
