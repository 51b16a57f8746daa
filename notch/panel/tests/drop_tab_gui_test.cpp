// The drop tab in the real panel on an X server (Xvfb, 1600 × 1200, no window manager) against the fake
// Vesk server, driven by real X input: a click on the drop zone opens the GTK file chooser over the panel,
// two files are chosen in it with the pointer (a band dragged over them, then a click on "Abrir") while the
// panel stays open, a question is typed and sent with Return, and the tab shows the upload, the confirmation
// and then the chat tab. Screenshots go to build/notch/drop_tab_gui/.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "panel_rig.h"
#include "qv/testing/fake_vesk.h"
#include "qv/testing/gtk_dialogs.h"
#include "xtest_input.h"

// The X headers come last: their macros (Status, None, ...) clash with names in ours.
#include "gui_helpers.h"

namespace qv::notch {
namespace {

namespace fs = std::filesystem;
const fs::path kOut = fs::path(QV_NOTCH_TEST_OUT) / "drop_tab_gui";

using gui::spin_for;
using gui::spin_until;
using testing::every_tick;
using testing::find_widget;

void shoot(const std::string& name) {
  g_object_unref(gui::screenshot(kOut, name));
}

void click_at(int x, int y) {
  xtest_move(x, y);
  spin_for(60);
  xtest_button(true);
  xtest_button(false);
}
// A click into the notch's window: it takes the pointer only once it has seen the pointer come in
// (until then a click falls through it), so the press waits for that.
void click_in(GtkWidget* window, int x, int y) {
  xtest_move(x, y);
  EXPECT_TRUE(gui::spin_until([&] { return gui::takes_pointer_at(window, x, y); }))
      << "the window never took the pointer at " << x << "," << y;
  xtest_button(true);
  xtest_button(false);
}

// Who holds the keyboard, for a failure to say.
std::string focus_state() {
  std::string out;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (!gtk_widget_get_mapped(GTK_WIDGET(w))) continue;
    GtkWidget* f = gtk_window_get_focus(w);
    out += std::string(G_OBJECT_TYPE_NAME(w)) + (gtk_window_is_active(w) ? " active" : "") +
           (gtk_window_has_toplevel_focus(w) ? " focused" : "") + " focus=" +
           (f ? G_OBJECT_TYPE_NAME(f) : "none") + (f && gtk_widget_has_focus(f) ? " (has it)" : "") + "; ";
  }
  g_list_free(tops);
  return out.empty() ? "no window is mapped" : out;
}

// A point of `w` (in its own coordinates) on the screen.
GdkPoint on_screen(GtkWidget* w, int x, int y) {
  GtkWidget* top = gtk_widget_get_toplevel(w);
  int tx = 0, ty = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(w, top, x, y, &tx, &ty);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  return {ox + tx, oy + ty};
}

// The middle of row `row` of a tree view, on the screen.
GdkPoint row_centre(GtkWidget* list, int row) {
  GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
  GdkRectangle cell;
  gtk_tree_view_get_cell_area(GTK_TREE_VIEW(list), path, gtk_tree_view_get_column(GTK_TREE_VIEW(list), 0),
                              &cell);
  gtk_tree_path_free(path);
  int wx = 0, wy = 0;
  gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(list), cell.x + cell.width / 2,
                                                    cell.y + cell.height / 2, &wx, &wy);
  return on_screen(list, wx, wy);
}

class DropTabGui : public ::testing::Test {
 protected:
  DropTabGui() {
    EXPECT_TRUE(gui::open_notch_display());
    dir = fs::temp_directory_path() / ("qv-drop-gui-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "notas.txt") << "reunião de terça";
    std::ofstream(dir / "relatório.pdf") << "%PDF-1.4 relatório";
    rig =
        std::make_unique<gui::PanelRig>(gui::PanelRig::Options{.server = vesk.origin(), .file_dialog = true});
    // How the panel opened and closed, for a failure to say.
    rig->model->changed().connect([this](NotchModel::Field f) {
      if (f == NotchModel::Field::open) openings += rig->model->open() ? "abriu " : "fechou ";
    });
    // Every press the notch hears of, whose it was and where, in the same record.
    presses_heard = rig->screens->on_button_press([this](const sys::PointerPress& p) {
      const ui::Point at = rig->screens->pointer_location();
      foreign_presses += !p.own_window;
      openings += std::string(p.own_window ? "clique nosso" : "clique alheio") + " em " +
                  std::to_string(int(at.x)) + "," + std::to_string(int(at.y)) + " ";
    });
  }
  std::string openings;
  int foreign_presses = 0;
  ui::Connection presses_heard;
  ~DropTabGui() override {
    presses_heard.reset();
    rig.reset();
    fs::remove_all(dir);
  }

  ui::ViewRuntime& runtime() { return rig->runtime(); }
  bool shows(const std::string& label) { return rig->shows(label); }
  // The middle of the view with id `id` on the screen.
  GdkPoint centre_of(const std::string& id) {
    const auto c = rig->on_screen(id);
    EXPECT_TRUE(c) << id;
    return c ? GdkPoint{int(c->x), int(c->y)} : GdkPoint{};
  }

  fs::path dir;
  testing::FakeVesk vesk;
  std::unique_ptr<gui::PanelRig> rig;
};

TEST_F(DropTabGui, ChooseTwoFilesAskAndLandInTheChat) {
  ASSERT_TRUE(spin_until([&] { return rig->store->logged_in() && rig->drawn(); }));
  rig->model->set_tab(NotchTab::drop);
  // A click on the closed notch opens the panel on the drop tab.
  xtest_move(800, 16);
  ASSERT_TRUE(spin_until([&] { return rig->model->hover(); }, std::chrono::seconds(15)));
  click_in(GTK_WIDGET(rig->panel().native_window()), 800, 16);
  ASSERT_TRUE(spin_until([&] { return rig->model->open() && runtime().frame_of("drop.zone").has_value(); },
                         std::chrono::seconds(15)))
      << "open: " << rig->model->open();
  spin_for(600);  // the opening spring settles
  shoot("zone");

  // The dialog, driven from inside its own loop with real pointer input.
  int state = 0, ticks = 0, waited = 0;
  bool transient_for_panel = false, open_while_choosing = false;
  every_tick(
      [&] {
        GtkWidget* dialog = testing::open_file_dialog();
        if (++ticks > 500) {  // 25 s: give up, the checks below fail
          if (dialog) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
          return true;
        }
        if (!dialog) return false;
        // The list of the folder's files, once it shows both.
        GtkWidget* list = testing::file_list_with(dialog, 2);
        switch (state) {
          case 0:
            transient_for_panel =
                gtk_window_get_transient_for(GTK_WINDOW(dialog)) == rig->panel().native_window();
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), dir.c_str());
            state = 1;
            return false;
          case 1: {
            if (!list) return false;
            // A band dragged from the empty space below the files up over both of them selects the two.
            const GdkPoint first = row_centre(list, 0), last = row_centre(list, 1);
            xtest_move(first.x, last.y + 80);
            spin_for(60);
            xtest_button(true);
            for (int i = 1; i <= 10; ++i) {
              xtest_move(first.x + 4 * i, last.y + 80 + (first.y - 4 - last.y - 80) * i / 10);
              spin_for(30);
            }
            xtest_button(false);
            state = 3;
            waited = 0;
            return false;
          }
          case 3: {
            GSList* uris = gtk_file_chooser_get_uris(GTK_FILE_CHOOSER(dialog));
            const guint n = g_slist_length(uris);
            g_slist_free_full(uris, g_free);
            if (n != 2) {
              if (ticks == 150) shoot("chooser-stuck");
              // A band whose motion was coalesced under load may have caught one file or none: drag it again.
              if (++waited % 40 == 0) state = 1;
              return false;
            }
            shoot("chooser");
            open_while_choosing = rig->model->open();
            GtkWidget* open = find_widget(dialog, [](GtkWidget* w) {
              return GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) &&
                     std::string(gtk_button_get_label(GTK_BUTTON(w))) == "_Abrir";
            });
            if (!open) return false;
            GtkAllocation a;
            gtk_widget_get_allocation(open, &a);
            const GdkPoint p = on_screen(open, a.width / 2, a.height / 2);
            click_at(p.x, p.y);
            state = 4;
            return true;
          }
        }
        return true;
      },
      50);
  const GdkPoint zone = centre_of("drop.zone");
  click_in(GTK_WIDGET(rig->panel().native_window()), zone.x, zone.y);
  ASSERT_TRUE(spin_until([&] { return rig->store->dropped_files().size() == 2; }, std::chrono::seconds(40)))
      << "the dialog reached step " << state;
  EXPECT_TRUE(transient_for_panel);
  // Every click so far went to a window of ours, the chooser's included: none may close the panel.
  EXPECT_EQ(foreign_presses, 0) << openings;
  // Clicks into the dialog are ours: the panel never took them for clicks outside it.
  EXPECT_TRUE(open_while_choosing);
  EXPECT_TRUE(rig->model->open());
  EXPECT_EQ(rig->store->dropped_files(), (std::vector<fs::path>{dir / "notas.txt", dir / "relatório.pdf"}));
  ASSERT_TRUE(spin_until([&] { return shows("Peguei 2 arquivos!"); }, std::chrono::seconds(15)));
  spin_for(700);  // the swallow ends
  shoot("chosen");

  // A question typed into the field and sent with Return.
  // The field's own widget lies over the drawn field once a frame has placed the hosted widgets; a click
  // before that lands on the drawing. Both are asked again each time: the panel may still be moving.
  GdkPoint field{};
  std::string seen;
  ASSERT_TRUE(spin_until([&] {
    const auto c = rig->on_screen("drop.question");
    if (!c) return false;
    field = GdkPoint{int(c->x), int(c->y)};
    GtkWidget* w = find_widget(GTK_WIDGET(rig->panel().native_window()), [](GtkWidget* w) {
      return (GTK_IS_TEXT_VIEW(w) || GTK_IS_ENTRY(w)) && gtk_widget_get_mapped(w);
    });
    if (!w) {
      int views = 0, mapped = 0;
      std::function<void(GtkWidget*)> count = [&](GtkWidget* at) {
        if (GTK_IS_TEXT_VIEW(at)) {
          ++views;
          mapped += gtk_widget_get_mapped(at);
        }
        if (GTK_IS_CONTAINER(at)) {
          GList* kids = gtk_container_get_children(GTK_CONTAINER(at));
          for (GList* k = kids; k; k = k->next) count(GTK_WIDGET(k->data));
          g_list_free(kids);
        }
      };
      count(GTK_WIDGET(rig->panel().native_window()));
      seen = "no field widget is mapped (" + std::to_string(runtime().text_fields().size()) +
             " fields in the views, " + std::to_string(views) + " text views in the window, " +
             std::to_string(mapped) + " mapped; the window " +
             (gtk_widget_get_mapped(GTK_WIDGET(rig->panel().native_window())) ? "mapped" : "not mapped") +
             ", open " + std::to_string(rig->model->open()) + ")";
      return false;
    }
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    const GdkPoint top_left = on_screen(w, 0, 0);
    seen = "field widget at " + std::to_string(top_left.x) + "," + std::to_string(top_left.y) + " " +
           std::to_string(a.width) + "x" + std::to_string(a.height);
    return field.x >= top_left.x && field.x < top_left.x + a.width && field.y >= top_left.y &&
           field.y < top_left.y + a.height;
  }, std::chrono::seconds(10)))
      << "drawn field's centre " << field.x << "," << field.y << "; " << seen << "; the panel: " << openings;
  // Which widgets the click reaches, for a failure to say.
  std::string presses;
  const guint press_signal = g_signal_lookup("button-press-event", GTK_TYPE_WIDGET);
  const gulong hook = g_signal_add_emission_hook(
      press_signal, 0,
      +[](GSignalInvocationHint*, guint n, const GValue* values, gpointer out) -> gboolean {
        if (n < 2) return TRUE;
        auto* w = GTK_WIDGET(g_value_get_object(&values[0]));
        auto* e = static_cast<GdkEventButton*>(g_value_get_boxed(&values[1]));
        *static_cast<std::string*>(out) += std::string(G_OBJECT_TYPE_NAME(w)) + " at " +
                                           std::to_string(int(e->x_root)) + "," + std::to_string(int(e->y_root)) +
                                           "; ";
        return TRUE;
      },
      &presses, nullptr);
  click_in(GTK_WIDGET(rig->panel().native_window()), field.x, field.y);
  // The click hands the panel's field the keyboard: keys go out only once the field's widget holds it.
  ASSERT_TRUE(spin_until([&] {
    auto* window = GTK_WINDOW(rig->panel().native_window());
    GtkWidget* f = gtk_window_get_focus(window);
    return gtk_window_has_toplevel_focus(window) && f && gtk_widget_has_focus(f) &&
           (GTK_IS_TEXT_VIEW(f) || GTK_IS_ENTRY(f));
  })) << focus_state() << "clicked " << field.x << "," << field.y << ", pressed: " << presses;
  g_signal_remove_emission_hook(press_signal, hook);
  for (const char* k : {"r", "e", "s", "u", "m", "a"}) xtest_key(k, false);
  ASSERT_TRUE(spin_until([&] {
    const auto fields = runtime().text_fields();
    return !fields.empty() && fields[0].text.get() == "resuma";
  })) << "typed: "
      << (runtime().text_fields().empty() ? "<none>" : runtime().text_fields()[0].text.get())
      << ", panel focused: " << gtk_window_has_toplevel_focus(GTK_WINDOW(rig->panel().native_window()));
  vesk.hold("POST /conversations");
  xtest_key("Return", false);
  ASSERT_TRUE(spin_until([&] { return shows("Enviando…"); }));
  spin_for(300);
  shoot("uploading");
  vesk.release("POST /conversations");
  ASSERT_TRUE(spin_until([&] { return shows("2 arquivos prontos"); }));
  spin_for(200);
  shoot("ready");
  EXPECT_EQ(rig->sounds.played, std::vector<sys::SystemSound>{sys::SystemSound::hero});
  EXPECT_TRUE(rig->store->dropped_files().empty());
  ASSERT_TRUE(spin_until([&] { return rig->model->tab() == NotchTab::chat; }));
  spin_for(400);
  shoot("chat");

  std::vector<testing::RecordedRequest> posts;
  for (auto& r : vesk.requests_to("/admin/api/conversations"))
    if (r.method == "POST") posts.push_back(std::move(r));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts.back().body.find("resuma"), std::string::npos) << posts.back().body;
  EXPECT_NE(posts.back().body.find("filename=\"notas.txt\""), std::string::npos);
}

}  // namespace
}  // namespace qv::notch
