// GTK menus built from the shell's menus: popups and the windows' menu bars; the tray's entries for the
// status item.
#include <algorithm>

#include "gtk_p.h"
#include "keys.h"

namespace qv::shell::gtk {

namespace {

// Turns shell menus into GTK widgets or status-item entries, and key presses into menu choices.
// fill() keeps a Tracked record for each item widget; refresh() copies the item's state to the
// widget, and on_activate() reports a choice to the host. A record lives until its widget is
// destroyed or the MenuWidgets goes, whichever comes first. Accelerator labels and key matching
// use the same KeyChord conversion, so they agree. The host is looked up at the moment of a
// choice, so it may be null while menus are built.
struct KeyChord {
  guint keyval = 0;
  GdkModifierType mods = static_cast<GdkModifierType>(0);
};

// Gives nothing for an empty text, one that does not parse, or a key without an X keysym; callers
// then treat the item as having no accelerator.
std::optional<KeyChord> chord_of(const std::string& accelerator_text) {
  if (accelerator_text.empty()) return std::nullopt;
  auto accelerator = parse_accelerator(accelerator_text);
  if (!accelerator) return std::nullopt;
  auto keysym = keys::x_keysym_for_code(accelerator->code);
  if (!keysym) return std::nullopt;
  KeyChord c;
  c.keyval = gdk_keyval_from_name(std::string(*keysym).c_str());
  // gdk_keyval_from_name() answers VoidSymbol for a name it does not know.
  if (c.keyval == GDK_KEY_VoidSymbol || c.keyval == 0) return std::nullopt;
  // Control with Shift, for example, becomes GDK_CONTROL_MASK (4) | GDK_SHIFT_MASK (1) = 5, the
  // form that chord_of(event) also yields.
  unsigned mods = 0;
  if (accelerator->mods & modifiers::kControl) mods |= GDK_CONTROL_MASK;
  if (accelerator->mods & modifiers::kAlt) mods |= GDK_MOD1_MASK;
  if (accelerator->mods & modifiers::kShift) mods |= GDK_SHIFT_MASK;
  if (accelerator->mods & modifiers::kSuper) mods |= GDK_SUPER_MASK;
  c.mods = static_cast<GdkModifierType>(mods);
  return c;
}

// The pressed key as a chord: the key's unshifted symbol and the held modifiers.
KeyChord chord_of(const GdkEventKey* event) {
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  KeyChord c;
  guint keyval = 0;
  // Translating with no modifiers undoes Shift: on a US layout Shift+1 arrives as "!" but must
  // match an accelerator on "1". Shift itself still counts through the modifier mask below.
  if (!gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, static_cast<GdkModifierType>(0),
                                           event->group, &keyval, nullptr, nullptr, nullptr)) {
    keyval = event->keyval;
  }
  c.keyval = gdk_keyval_to_lower(keyval);
  GdkModifierType state = static_cast<GdkModifierType>(event->state);
  // X reports Super as a plain ModN bit; this adds the virtual bit that GDK_SUPER_MASK tests. It
  // has to run before the mask is applied.
  gdk_keymap_add_virtual_modifiers(keymap, &state);
  // Drops lock keys and mouse buttons, which would defeat the exact comparison: Ctrl+Shift with
  // Caps Lock on is 4 + 1 + 2 = 7 and becomes 5.
  c.mods = static_cast<GdkModifierType>(state &
                                        (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK));
  return c;
}

// Depth-first search in menu order; the first match wins, enabled or not. The result points into
// `menu`, so it is valid only while that menu is unchanged.
const MenuItem* find_by_chord(const Menu& menu, const KeyChord& pressed) {
  for (const MenuEntry& e : menu) {
    if (e.kind == MenuEntry::Kind::submenu) {
      if (const MenuItem* found = find_by_chord(e.entries, pressed)) return found;
    } else if (e.kind == MenuEntry::Kind::item && e.item) {
      auto chord = chord_of(e.item->accelerator());
      // Modifiers must be equal, not just included, so Ctrl+Shift+S does not choose an item on
      // Ctrl+S.
      if (chord && gdk_keyval_to_lower(chord->keyval) == pressed.keyval && chord->mods == pressed.mods)
        return &*e.item;
    }
  }
  return nullptr;
}

}  // namespace

// Widgets may outlive this object, and their handlers carry pointers to the records freed here.
// Disconnecting by data removes both "activate" and "destroy".
MenuWidgets::~MenuWidgets() {
  for (auto& t : tracked_) {
    g_signal_handlers_disconnect_by_data(t->widget, t.get());
  }
}

GtkWidget* MenuWidgets::build_menu(const Menu& menu, const std::string& label) {
  GtkWidget* shell = gtk_menu_new();
  g_object_ref_sink(shell);
  fill(GTK_MENU_SHELL(shell), menu, label);
  return shell;
}

void MenuWidgets::fill(GtkMenuShell* shell, const Menu& menu, const std::string& label) {
  for (const MenuEntry& e : menu) {
    GtkWidget* widget = nullptr;
    switch (e.kind) {
      case MenuEntry::Kind::separator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuEntry::Kind::submenu: {
        widget = gtk_menu_item_new_with_label(e.text.c_str());
        GtkWidget* sub = gtk_menu_new();
        fill(GTK_MENU_SHELL(sub), e.entries, label);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
        break;
      }
      case MenuEntry::Kind::item: {
        // An item entry without an item gets no widget; `continue` leaves the switch and also
        // skips the append below.
        if (!e.item) continue;
        const MenuItem& item = *e.item;
        widget = item.is_check() ? gtk_check_menu_item_new_with_label("") : gtk_menu_item_new_with_label("");
        // This only draws the shortcut beside the text. No accelerator group is involved; the keys
        // take effect through activate_accelerator().
        if (auto chord = chord_of(item.accelerator())) {
          GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
          if (GTK_IS_ACCEL_LABEL(child))
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), chord->keyval, chord->mods);
        }
        auto tracked = std::make_unique<Tracked>(Tracked{this, item, widget, label});
        Tracked* t = tracked.get();
        tracked_.push_back(std::move(tracked));
        // Runs before the handler is connected, so the "activate" that an initially checked item
        // emits here reaches nobody.
        refresh(*t);
        t->activate_handler = g_signal_connect(widget, "activate", G_CALLBACK(&MenuWidgets::on_activate), t);
        g_signal_connect(widget, "destroy", G_CALLBACK(&MenuWidgets::on_destroy), t);
        break;
      }
    }
    gtk_widget_show(widget);
    gtk_menu_shell_append(shell, widget);
  }
}

void MenuWidgets::refresh(Tracked& t) {
  gtk_menu_item_set_label(GTK_MENU_ITEM(t.widget), t.item.text().c_str());
  gtk_widget_set_sensitive(t.widget, t.item.enabled());
  if (t.item.is_check()) {
    // Setting the mark emits "activate"; only the user's choice may reach the app.
    if (t.activate_handler != 0) g_signal_handler_block(t.widget, t.activate_handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(t.widget), t.item.checked());
    if (t.activate_handler != 0) g_signal_handler_unblock(t.widget, t.activate_handler);
  }
}

// One item may have widgets in several menus, such as the bars of different windows, so the search
// goes on after a match. The drawn accelerator is not updated; fill() sets it once.
void MenuWidgets::item_changed(const MenuItem& item) {
  for (auto& t : tracked_) {
    if (t->item == item) refresh(*t);
  }
}

void MenuWidgets::on_activate(GtkMenuItem*, Tracked* t) {
  // A check item's mark is the app's to set: show the item's own state again until the app changes it.
  refresh(*t);
  BackendHost* host = *t->owner->host_;
  if (host != nullptr) host->menu_event(t->label, t->item.id());
}

void MenuWidgets::on_destroy(GtkWidget*, Tracked* t) {
  auto& list = t->owner->tracked_;
  // Frees the record, so `t` must not be read afterwards; the lambda compares only its address.
  list.erase(std::remove_if(list.begin(), list.end(), [t](const auto& p) { return p.get() == t; }),
             list.end());
}

// The entries are a snapshot: later changes to an item do not reach them, so the caller has to
// build them again.
std::vector<StatusMenuEntry> status_entries_of(const Menu& menu, BackendHost* const* host) {
  std::vector<StatusMenuEntry> out;
  for (const MenuEntry& e : menu) {
    StatusMenuEntry s;
    switch (e.kind) {
      case MenuEntry::Kind::separator:
        s.kind = StatusMenuEntry::Kind::separator;
        break;
      case MenuEntry::Kind::submenu:
        s.kind = StatusMenuEntry::Kind::submenu;
        s.title = e.text;
        s.children = status_entries_of(e.entries, host);
        break;
      case MenuEntry::Kind::item: {
        if (!e.item) continue;
        const MenuItem& item = *e.item;
        s.id = item.id();
        s.title = item.text();
        s.enabled = item.enabled();
        // Set for check items only; a plain item keeps the field's default.
        if (item.is_check()) s.checked = item.checked();
        if (auto chord = chord_of(item.accelerator())) {
          const gchar* name = gdk_keyval_name(chord->keyval);
          if (name != nullptr) {
            s.key =
                StatusKey{name, (chord->mods & GDK_CONTROL_MASK) != 0, (chord->mods & GDK_SHIFT_MASK) != 0,
                          (chord->mods & GDK_MOD1_MASK) != 0, (chord->mods & GDK_SUPER_MASK) != 0};
          }
        }
        // The id is copied into the closure because the entry may outlive `menu`, while `*host` is
        // read at the time of the choice.
        s.on_choose = [host, id = item.id()] {
          if (*host != nullptr) (*host)->menu_event("", id);
        };
        break;
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

void popup_at_pointer(GtkMenu* menu, GdkWindow* window) {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  GdkRectangle at{0, 0, 1, 1};
  // Coordinates are relative to `window`. Without a pointer device the rectangle stays at 0,0, the
  // window's top left corner.
  if (pointer != nullptr) gdk_window_get_device_position(window, pointer, &at.x, &at.y, nullptr);
  gtk_menu_popup_at_rect(menu, window, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

// Reports straight from the menu, without touching a widget, so a check mark is not flipped. A
// disabled match answers false; an enabled one answers true even when no host is attached.
bool MenuWidgets::activate_accelerator(const Menu& menu, const std::string& label, const GdkEventKey* event) {
  const MenuItem* item = find_by_chord(menu, chord_of(event));
  if (item == nullptr || !item->enabled()) return false;
  BackendHost* host = *host_;
  if (host != nullptr) host->menu_event(label, item->id());
  return true;
}

}  // namespace qv::shell::gtk
