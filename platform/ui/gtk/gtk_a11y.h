// Accessibility of a hosted view tree: the drawing area is a widget of our own type whose ATK object
// lists one child per accessible view (role, name and on-screen extents), updated after frames in which
// the views' accessibility tree changed.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "qv/c_text.h"
#include "qv/ui/runtime.h"

namespace qv::ui {

// A GtkDrawingArea whose accessible lists the views.
GtkWidget* make_view_area();

class A11yBridge {
 public:
  // The bridge of an area made by make_view_area (owned by the area's accessible).
  static A11yBridge* of(GtkWidget* area);
  void update(const std::vector<AccessibleNode>& nodes);
  // Lets every child go, detached from the widget (which is going).
  void release();
  int count() const;
  AtkObject* child(int i) const;

  // One object a child: its role and name are kept there alone (a long answer's text is megabytes).
  std::vector<AtkObject*> objects;
  AtkObject* parent = nullptr;
  GtkWidget* widget = nullptr;

 private:
  AtkObject* add(const AccessibleNode& node, std::size_t index);
  void remove(std::size_t index);
};

}  // namespace qv::ui
