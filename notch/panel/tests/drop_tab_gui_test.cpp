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

#include "notch_panel_parts.h"
#include "notch_window.h"
#include "qv/sys/clipboard.h"
#include "qv/sys/keychain.h"
#include "qv/sys/user_defaults.h"
#include "qv/sys/workspace.h"
#include "qv/testing/fake_vesk.h"
#include "qv/testing/gtk_dialogs.h"
#include "qv/ui/image_decoder.h"
#include "qv/web/fake_web_view.h"
#include "tab_views.h"
#include "xtest_input.h"

// The X headers come last: their macros (Status, None, ...) clash with names in ours.
#include "gui_helpers.h"

namespace qv::notch {
namespace {

namespace fs = std::filesystem;
const fs::path kOut = fs::path(QV_NOTCH_TEST_OUT) / "drop_tab_gui";
constexpr char kService[] = "com.example.notch.dropgui";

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
    unsetenv("QEL_VESK_SEM_NOTCH");
    EXPECT_TRUE(gtk_init_check(nullptr, nullptr));
    Display* d = gui::xdisplay();
    XSetWindowBackground(d, DefaultRootWindow(d), WhitePixel(d, DefaultScreen(d)));
    XClearWindow(d, DefaultRootWindow(d));
    dir = fs::temp_directory_path() / ("qv-drop-gui-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "notas.txt") << "reunião de terça";
    std::ofstream(dir / "relatório.pdf") << "%PDF-1.4 relatório";

    keychain->write(kService, VeskStore::kTokenAccount, "vsk_gui_0123456789abcdef");
    defaults->set_string(VeskStore::kServerKey, vesk.origin());
    defaults->set_string(VeskStore::kRoleKey, "dono");
    VeskStore::Options options;
    options.keychain_service = kService;
    options.default_server = "https://default.invalid";
    store = std::make_unique<VeskStore>(*scheduler, *keychain, *defaults, workspace, options);
    model = std::make_unique<NotchModel>(*scheduler, *defaults);
    voice = std::make_unique<VoiceController>(*scheduler, *store, views);
    screens = sys::make_gdk_screens();
    EXPECT_TRUE(screens);
    services.workspace = &workspace;
    services.sounds = &sounds;
    cards.emplace(CardServices{*scheduler, *store, workspace, clipboard, images});
    chooser = sys::make_gtk_file_chooser(
        [this]() -> void* { return controller ? controller->panel().native_window() : nullptr; });
    icons = sys::make_gtk_file_icons();
    tabs = std::make_unique<TabViews>(
        TabContext{*model, *store, *voice, services, *cards, chooser.get(), icons.get()});
    parts = std::make_unique<NotchPanelParts>(*scheduler, *model, *store, *voice, services, tabs->builder());
    controller = std::make_unique<NotchWindowController>(*scheduler, *model, *store, *voice, *screens,
                                                         gtk_panel_factory(), parts->parts());
  }
  ~DropTabGui() override {
    controller.reset();
    parts.reset();
    tabs.reset();
    voice.reset();
    model.reset();
    store.reset();
    fs::remove_all(dir);
  }

  ui::ViewRuntime& runtime() { return controller->panel().runtime(); }
  bool shows(const std::string& label) {
    for (const auto& n : runtime().accessibility_tree())
      if (n.label == label) return true;
    return false;
  }
  // The middle of the view with id `id` on the screen.
  GdkPoint centre_of(const std::string& id) {
    const auto f = runtime().frame_of(id);
    EXPECT_TRUE(f) << id;
    const ui::Rect panel = controller->panel().frame();
    const ui::Point c = f ? f->center() : ui::Point{};
    return {int(panel.x + c.x), int(panel.y + c.y)};
  }

  fs::path dir;
  testing::FakeVesk vesk;
  std::unique_ptr<Scheduler> scheduler = make_glib_scheduler();
  std::unique_ptr<sys::Keychain> keychain = sys::make_memory_keychain();
  std::unique_ptr<sys::UserDefaults> defaults = sys::make_memory_defaults();
  sys::RecordingWorkspace workspace;
  sys::RecordingSounds sounds;
  sys::RecordingClipboard clipboard;
  ui::ImageDecoder images{*scheduler};
  web::FakeWebViewFactory views;
  std::unique_ptr<VeskStore> store;
  std::unique_ptr<NotchModel> model;
  std::unique_ptr<VoiceController> voice;
  std::unique_ptr<sys::Screens> screens;
  PanelServices services;
  std::optional<CardServices> cards;
  std::unique_ptr<sys::FileChooser> chooser;
  std::unique_ptr<sys::FileIcons> icons;
  std::unique_ptr<TabViews> tabs;
  std::unique_ptr<NotchPanelParts> parts;
  std::unique_ptr<NotchWindowController> controller;
};

TEST_F(DropTabGui, ChooseTwoFilesAskAndLandInTheChat) {
  ASSERT_TRUE(spin_until([&] { return store->logged_in() && controller->panel().visible(); }));
  model->set_tab(NotchTab::drop);
  // A click on the closed notch opens the panel on the drop tab.
  xtest_move(800, 16);
  ASSERT_TRUE(spin_until([&] { return model->hover(); }));
  xtest_button(true);
  xtest_button(false);
  ASSERT_TRUE(spin_until([&] { return model->open() && runtime().frame_of("drop.zone").has_value(); }));
  spin_for(600);  // the opening spring settles
  shoot("zone");

  // The dialog, driven from inside its own loop with real pointer input.
  int state = 0, ticks = 0;
  bool transient_for_panel = false, open_while_choosing = false;
  every_tick(
      [&] {
        GtkWidget* dialog = testing::open_file_dialog();
        if (++ticks > 300) {  // 15 s: give up, the checks below fail
          if (dialog) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
          return true;
        }
        if (!dialog) return false;
        // The list of the folder's files, once it shows both.
        GtkWidget* list = testing::file_list_with(dialog, 2);
        switch (state) {
          case 0:
            transient_for_panel =
                gtk_window_get_transient_for(GTK_WINDOW(dialog)) == controller->panel().native_window();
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
            return false;
          }
          case 3: {
            GSList* uris = gtk_file_chooser_get_uris(GTK_FILE_CHOOSER(dialog));
            const guint n = g_slist_length(uris);
            g_slist_free_full(uris, g_free);
            if (n != 2) {
              if (ticks == 150) shoot("chooser-stuck");
              return false;
            }
            shoot("chooser");
            open_while_choosing = model->open();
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
  click_at(zone.x, zone.y);
  ASSERT_TRUE(spin_until([&] { return store->dropped_files().size() == 2; }, std::chrono::seconds(20)))
      << "the dialog reached step " << state;
  EXPECT_TRUE(transient_for_panel);
  // Clicks into the dialog are ours: the panel never took them for clicks outside it.
  EXPECT_TRUE(open_while_choosing);
  EXPECT_TRUE(model->open());
  EXPECT_EQ(store->dropped_files(), (std::vector<fs::path>{dir / "notas.txt", dir / "relatório.pdf"}));
  ASSERT_TRUE(spin_until([&] { return shows("Peguei 2 arquivos!"); }));
  spin_for(700);  // the swallow ends
  shoot("chosen");

  // A question typed into the field and sent with Return.
  const GdkPoint field = centre_of("drop.question");
  click_at(field.x, field.y);
  // The click hands the panel's field the keyboard.
  ASSERT_TRUE(spin_until(
      [&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(controller->panel().native_window())); }));
  spin_for(100);
  for (const char* k : {"r", "e", "s", "u", "m", "a"}) xtest_key(k, false);
  ASSERT_TRUE(spin_until([&] {
    const auto fields = runtime().text_fields();
    return !fields.empty() && fields[0].text.get() == "resuma";
  })) << "typed: "
      << (runtime().text_fields().empty() ? "<none>" : runtime().text_fields()[0].text.get())
      << ", panel focused: "
      << gtk_window_has_toplevel_focus(GTK_WINDOW(controller->panel().native_window()));
  vesk.hold("POST /conversations");
  xtest_key("Return", false);
  ASSERT_TRUE(spin_until([&] { return shows("Enviando…"); }));
  spin_for(300);
  shoot("uploading");
  vesk.release("POST /conversations");
  ASSERT_TRUE(spin_until([&] { return shows("2 arquivos prontos"); }));
  spin_for(200);
  shoot("ready");
  EXPECT_EQ(sounds.played, std::vector<sys::SystemSound>{sys::SystemSound::hero});
  EXPECT_TRUE(store->dropped_files().empty());
  ASSERT_TRUE(spin_until([&] { return model->tab() == NotchTab::chat; }));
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
