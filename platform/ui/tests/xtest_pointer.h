// Pointer gestures with real X input for GUI tests, the main loop run between the events so that the window
// sees each one as a hand would make it.
#pragma once

#include "gtk_test_loop.h"
#include "qv/ui/geometry.h"
#include "xtest_input.h"

inline void x_move(qv::ui::Point p) {
  xtest_move(int(p.x), int(p.y));
}

inline void x_click(qv::ui::Point p) {
  x_move(p);
  pump(40);
  xtest_button(true);
  pump(20);
  xtest_button(false);
  pump(40);
}

// Press at `from`, move in ten steps to `to`, let go there.
inline void x_drag(qv::ui::Point from, qv::ui::Point to) {
  x_move(from);
  pump(80);
  xtest_button(true);
  pump(60);
  for (int i = 1; i <= 10; ++i) {
    x_move({from.x + (to.x - from.x) * i / 10, from.y + (to.y - from.y) * i / 10});
    pump(20);
  }
  xtest_button(false);
  pump(100);
}
