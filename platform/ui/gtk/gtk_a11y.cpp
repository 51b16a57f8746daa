#include "gtk_a11y.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>

namespace qv::ui {

namespace {

// ---- one node: an AtkObject with a role, a name and extents ----
struct QvNode {
  AtkObject parent;
  Rect frame;
  GtkWidget* widget;
};
struct QvNodeClass {
  AtkObjectClass parent_class;
};

void node_component_init(AtkComponentIface* iface);
G_DEFINE_TYPE_WITH_CODE(QvNode, qv_node, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, node_component_init))
// Screen readers skip objects that do not say they are shown.
AtkStateSet* node_ref_state_set(AtkObject* o) {
  AtkStateSet* set = ATK_OBJECT_CLASS(qv_node_parent_class)->ref_state_set(o);
  auto* n = reinterpret_cast<QvNode*>(o);
  for (AtkStateType st : {ATK_STATE_VISIBLE, ATK_STATE_ENABLED, ATK_STATE_SENSITIVE})
    atk_state_set_add_state(set, st);
  if (n->widget && gtk_widget_get_mapped(n->widget)) atk_state_set_add_state(set, ATK_STATE_SHOWING);
  return set;
}
void qv_node_class_init(QvNodeClass* k) {
  ATK_OBJECT_CLASS(k)->ref_state_set = node_ref_state_set;
}
void qv_node_init(QvNode*) {}

void node_extents(AtkComponent* c, gint* x, gint* y, gint* w, gint* h, AtkCoordType type) {
  auto* n = reinterpret_cast<QvNode*>(c);
  *x = *y = *w = *h = 0;
  if (!n->widget) return;  // its window is gone; a screen reader may still hold it
  gint ox = 0, oy = 0;
  if (GdkWindow* win = gtk_widget_get_window(n->widget)) {
    if (type == ATK_XY_SCREEN) gdk_window_get_origin(win, &ox, &oy);
  }
  GtkAllocation a;
  gtk_widget_get_allocation(n->widget, &a);
  *x = ox + a.x * (type == ATK_XY_SCREEN) + int(n->frame.x);
  *y = oy + a.y * (type == ATK_XY_SCREEN) + int(n->frame.y);
  *w = int(n->frame.width);
  *h = int(n->frame.height);
}
void node_component_init(AtkComponentIface* iface) {
  iface->get_extents = node_extents;
}

AtkRole role_of(const std::string& r) {
  if (r == "button") return ATK_ROLE_PUSH_BUTTON;
  if (r == "text") return ATK_ROLE_LABEL;
  if (r == "text field") return ATK_ROLE_ENTRY;
  if (r == "image") return ATK_ROLE_IMAGE;
  return ATK_ROLE_PANEL;
}

// ---- the area's accessible: its children are the nodes ----
struct QvAreaAccessible {
  GtkWidgetAccessible parent;
  A11yBridge* bridge;
};
struct QvAreaAccessibleClass {
  GtkWidgetAccessibleClass parent_class;
};
G_DEFINE_TYPE(QvAreaAccessible, qv_area_accessible, GTK_TYPE_WIDGET_ACCESSIBLE)

gint area_n_children(AtkObject* o) {
  return reinterpret_cast<QvAreaAccessible*>(o)->bridge->count();
}
AtkObject* area_ref_child(AtkObject* o, gint i) {
  AtkObject* c = reinterpret_cast<QvAreaAccessible*>(o)->bridge->child(i);
  return c ? ATK_OBJECT(g_object_ref(c)) : nullptr;
}
// Each node holds its parent (ATK refs an object's parent) and the parent holds its nodes: the widget
// going breaks that cycle, or neither would ever be freed.
void area_widget_unset(GtkAccessible* acc) {
  reinterpret_cast<QvAreaAccessible*>(acc)->bridge->release();
  if (auto chained = GTK_ACCESSIBLE_CLASS(qv_area_accessible_parent_class)->widget_unset) chained(acc);
}
void area_finalize(GObject* o) {
  auto* a = reinterpret_cast<QvAreaAccessible*>(o);
  a->bridge->release();
  delete a->bridge;
  G_OBJECT_CLASS(qv_area_accessible_parent_class)->finalize(o);
}
void qv_area_accessible_class_init(QvAreaAccessibleClass* k) {
  ATK_OBJECT_CLASS(k)->get_n_children = area_n_children;
  ATK_OBJECT_CLASS(k)->ref_child = area_ref_child;
  GTK_ACCESSIBLE_CLASS(k)->widget_unset = area_widget_unset;
  G_OBJECT_CLASS(k)->finalize = area_finalize;
}
void qv_area_accessible_init(QvAreaAccessible* a) {
  a->bridge = new A11yBridge();
}

// ---- the drawing area type that uses it ----
struct QvViewArea {
  GtkDrawingArea parent;
};
struct QvViewAreaClass {
  GtkDrawingAreaClass parent_class;
};
G_DEFINE_TYPE(QvViewArea, qv_view_area, GTK_TYPE_DRAWING_AREA)
void qv_view_area_class_init(QvViewAreaClass* k) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(k), qv_area_accessible_get_type());
  gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(k), ATK_ROLE_PANEL);
}
void qv_view_area_init(QvViewArea*) {}

// ATK names are C strings: a NUL is shown as U+FFFD. A name without one (nearly all) goes as it is,
// without a copy of what may be a whole long answer.
void set_name(AtkObject* o, const std::string& label) {
  if (label.find('\0') == std::string::npos)
    atk_object_set_name(o, label.c_str());
  else
    atk_object_set_name(o, c_text(label).c_str());
}

bool has_name(AtkObject* o, const std::string& label) {
  const char* now = atk_object_get_name(o);
  const std::string_view name = now ? now : "";
  return label.find('\0') == std::string::npos ? name == label : name == c_text(label);
}

}  // namespace

GtkWidget* make_view_area() {
  return GTK_WIDGET(g_object_new(qv_view_area_get_type(), nullptr));
}

A11yBridge* A11yBridge::of(GtkWidget* area) {
  AtkObject* acc = gtk_widget_get_accessible(area);
  if (!G_TYPE_CHECK_INSTANCE_TYPE(acc, qv_area_accessible_get_type())) return nullptr;
  A11yBridge* b = reinterpret_cast<QvAreaAccessible*>(acc)->bridge;
  b->parent = acc;
  b->widget = area;
  return b;
}

// A new child object for `node` at `index`, announced to listeners.
AtkObject* A11yBridge::add(const AccessibleNode& node, std::size_t index) {
  auto* n = reinterpret_cast<QvNode*>(g_object_new(qv_node_get_type(), nullptr));
  n->frame = node.frame;
  n->widget = widget;
  AtkObject* o = ATK_OBJECT(n);
  atk_object_set_role(o, role_of(node.role));
  set_name(o, node.label);
  atk_object_set_parent(o, parent);
  g_signal_emit_by_name(parent, "children-changed::add", guint(index), o);
  return o;
}

void A11yBridge::remove(std::size_t index) {
  g_signal_emit_by_name(parent, "children-changed::remove", guint(index), objects[index]);
  g_object_unref(objects[index]);
}

void A11yBridge::update(const std::vector<AccessibleNode>& next) {
  // A view still in its place keeps its object: a new name or frame is set on it (listeners hear the
  // name change), and only views that came, went or are of another role are announced as children.
  const std::size_t kept = std::min(objects.size(), next.size());
  for (std::size_t i = 0; i < kept; ++i) {
    if (atk_object_get_role(objects[i]) != role_of(next[i].role)) {
      remove(i);
      objects[i] = add(next[i], i);
      continue;
    }
    if (!has_name(objects[i], next[i].label)) set_name(objects[i], next[i].label);
    reinterpret_cast<QvNode*>(objects[i])->frame = next[i].frame;
  }
  for (std::size_t i = objects.size(); i-- > kept;) remove(i);
  objects.resize(kept);
  for (std::size_t i = kept; i < next.size(); ++i) objects.push_back(add(next[i], i));
}

void A11yBridge::release() {
  for (AtkObject* o : objects) {
    reinterpret_cast<QvNode*>(o)->widget = nullptr;
    g_object_unref(o);
  }
  objects.clear();
  widget = nullptr;
}

int A11yBridge::count() const {
  return int(objects.size());
}
AtkObject* A11yBridge::child(int i) const {
  return i >= 0 && i < int(objects.size()) ? objects[i] : nullptr;
}

}  // namespace qv::ui
