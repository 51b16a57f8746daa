// Frames of the GTK host. Timelines tick on the frame clock, without a timer of their own between frames.
// Without a window manager (Xvfb has none), GDK asks the X server at the end of every frame whether a
// manager that paces frames runs, a round trip per frame, unless frame sync is off: the host leaves it off
// while no such manager runs and looks again every 15 seconds. The test counts the questions GDK sends
// about the manager (_NET_SUPPORTING_WM_CHECK), by standing in for Xlib's call.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <memory>

#include "gtk_test_loop.h"
#include "qv/ui/gtk_host.h"

// The X headers come last: their macros clash with names in ours.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

using namespace qv::ui;

namespace {

int manager_questions = 0;

// The GLib scheduler, with a clock the test can move forward, counting the timers that fire.
struct ShiftedScheduler final : qv::Scheduler {
  std::unique_ptr<qv::Scheduler> inner = qv::make_glib_scheduler();
  qv::Duration shift{};
  int timers_fired = 0;
  qv::TimePoint now() const override { return inner->now() + shift; }
  void post(std::function<void()> task) override { inner->post(std::move(task)); }
  qv::TaskId post_after(qv::Duration d, std::function<void()> task) override {
    return inner->post_after(d, [this, task = std::move(task)] {
      ++timers_fired;
      task();
    });
  }
  bool cancel(qv::TaskId id) override { return inner->cancel(id); }
};

View pulsing_square(int* built = nullptr) {
  return timeline_view(1.0 / 60, false, [built](const TimelineContext& c) {
    if (built) ++*built;
    return color(Color::white(0.5 + 0.4 * std::sin(c.date * 6))).frame(40, 40);
  });
}

}  // namespace

// Xlib's XGetWindowProperty, counted when it asks for the window manager's check window. GDK's calls
// reach this definition first (the program's own symbols come before the libraries').
extern "C" int XGetWindowProperty(Display* dpy, Window w, Atom property, long offset, long length, Bool del,
                                  Atom type, Atom* actual_type, int* actual_format, unsigned long* n_items,
                                  unsigned long* bytes_after, unsigned char** data) {
  using Fn = int (*)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                     unsigned long*, unsigned char**);
  static const auto real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "XGetWindowProperty"));
  if (property == XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", True)) ++manager_questions;
  return real(dpy, w, property, offset, length, del, type, actual_type, actual_format, n_items, bytes_after,
              data);
}

TEST(GtkHostFrameSync, WithoutAManagerFramesDoNotAskForOneEachTime) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  ShiftedScheduler sched;
  GtkViewWindow win(sched, [] { return pulsing_square(); }, {.title = "Quadros", .size = {120, 120}});
  win.show();
  ASSERT_TRUE(pump_until([&] { return win.frames_drawn() > 2; }));
  int asked = manager_questions;
  int frames = win.frames_drawn();
  ASSERT_TRUE(pump_until([&] { return win.frames_drawn() >= frames + 30; }));
  EXPECT_LE(manager_questions - asked, 1) << "30 frames asked " << manager_questions - asked << " times";

  // 15 seconds on, the host looks again, once.
  sched.shift += std::chrono::seconds(16);
  asked = manager_questions;
  frames = win.frames_drawn();
  ASSERT_TRUE(pump_until([&] { return win.frames_drawn() >= frames + 30; }));
  EXPECT_GE(manager_questions - asked, 1);
  EXPECT_LE(manager_questions - asked, 2);
}

// A 60 fps timeline ticks with the frames, served on the frame clock: the runtime's own timer, which
// would wake the program once more between two frames, does not fire while frames come.
TEST(GtkHostFrameSync, ATimelineTicksWithTheFramesWithoutItsTimer) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  ShiftedScheduler sched;
  int built = 0;
  GtkViewWindow win(sched, [&] { return pulsing_square(&built); }, {.title = "Quadros", .size = {120, 120}});
  win.show();
  ASSERT_TRUE(pump_until([&] { return win.frames_drawn() > 2; }));
  const int frames = win.frames_drawn(), timers = sched.timers_fired, builds = built;
  ASSERT_TRUE(pump_until([&] { return win.frames_drawn() >= frames + 30; }));
  EXPECT_LE(sched.timers_fired - timers, 2);
  EXPECT_GE(built - builds, 28) << "the timeline is built in (nearly) every frame";
  EXPECT_LE(built - builds, win.frames_drawn() - frames + 1) << "and at most once a frame";

  // Hidden, the window draws no frames: the timer stands in, and the timeline goes on ticking.
  win.hide();
  pump(100);
  const int hidden = built;
  pump(300);
  EXPECT_GE(built - hidden, 5);
}
