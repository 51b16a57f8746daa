// The home and conversations tabs in the real notch panel on an X server (Xvfb, 1600 × 1200, no window
// manager), against the fake Vesk server, driven by real X input: with the keyboard taken by another window,
// a click into the search field gets it back and the typed text narrows the list; the pointer on a row shows
// its buttons, and the microphone starts a voice conversation on that row, whose page (WebKit, mock
// microphone) loads. Screenshots go to build/notch/tabs_gui/.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine_gui.h"
#include "panel_rig.h"
#include "qv/testing/fake_vesk.h"
#include "qv/testing/temp_home.h"
#include "qv/web/gtk_web_view.h"
#include "xtest_input.h"

// The X headers come last: their macros (Status, None, ...) clash with names in ours.
#include "gui_helpers.h"

#include <X11/extensions/XTest.h>

namespace qv::notch {
namespace {

const std::filesystem::path kOut = std::filesystem::path(QV_NOTCH_TEST_OUT) / "tabs_gui";
constexpr std::chrono::milliseconds kLong{30000};

using gui::find_text_view;
using gui::spin_for;
using gui::spin_until;
using gui::xdisplay;

void click() {
  xtest_button(true);
  xtest_button(false);
}
void type(const std::string& ascii) {
  for (char ch : ascii) {
    const KeyCode code = XKeysymToKeycode(xdisplay(), XStringToKeysym(std::string(1, ch).c_str()));
    XTestFakeKeyEvent(xdisplay(), code, True, 0);
    XTestFakeKeyEvent(xdisplay(), code, False, 0);
  }
  XFlush(xdisplay());
}
void shoot(const std::string& name) {
  g_object_unref(gui::screenshot(kOut, name));
}

class TabsGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = std::make_unique<testing::TempHome>("qv-tabs-gui");
    home_->point_here();
    ASSERT_TRUE(gui::open_notch_display(false));
  }
  static void TearDownTestSuite() { home_.reset(); }
  static inline std::unique_ptr<testing::TempHome> home_;

  void SetUp() override {
    vesk.set_conversations(
        R"([{"sessionId":"c1","title":"Relatório de vendas","preview":"setembro","updatedAt":2000},
                               {"sessionId":"c2","title":"Notas fiscais","updatedAt":1000}])");
    vesk.set_voice_page(R"([{"type":"state","state":"listening"}])");
    factory = web::make_gtk_web_view_factory({.mock_capture_devices = true});
    rig = std::make_unique<gui::PanelRig>(gui::PanelRig::Options{
        .server = vesk.origin(),
        .web_views = factory.get(),
        // Dropped views finish on the loop; let them, before the loop goes.
        .voice_gone = [] {
          EXPECT_TRUE(spin_until([] { return web::gtk_hidden_view_count() == 0; }, kLong));
        }});
    ASSERT_TRUE(rig->screens);
  }
  void TearDown() override {
    if (rig && rig->voice) rig->voice->stop();
    rig.reset();
  }

  // The screen point of the view with id `id` in the panel, if it is laid out.
  std::optional<GdkPoint> on_screen(const std::string& id, double dx = -1) {
    const auto p = rig->on_screen(id, dx < 0 ? std::nullopt : std::optional(dx));
    if (!p) return std::nullopt;
    return GdkPoint{int(p->x), int(p->y)};
  }
  bool shows(const std::string& label) { return rig->shows(label); }
  void open_on(NotchTab tab) {
    rig->model->set_tab(tab);
    ASSERT_TRUE(spin_until([&] { return rig->drawn(); }));
    xtest_move(800, 16);
    ASSERT_TRUE(spin_until([&] { return rig->model->hover(); }, std::chrono::seconds(15)));
    click();  // on the closed notch: the panel opens
    ASSERT_TRUE(spin_until([&] { return rig->model->open(); }));
    xtest_move(800, 200);
    spin_for(600);  // the panel springs open
  }

  testing::FakeVesk vesk;
  std::unique_ptr<web::WebViewFactory> factory;
  std::unique_ptr<gui::PanelRig> rig;
};

TEST_F(TabsGui, HomeShowsTheRecentConversationsAndTheShortcuts) {
  ASSERT_TRUE(spin_until([&] { return rig->store->conversations().size() == 2; }, kLong));
  open_on(NotchTab::home);
  ASSERT_TRUE(spin_until([&] { return shows("RECENTES") && shows("Falar com o Vesk"); }));
  shoot("home");
  // The "Conversas" tile under the real pointer, then a click: the list.
  auto tile = on_screen("home.tile.conversas");
  ASSERT_TRUE(tile);
  xtest_move(tile->x, tile->y);
  spin_for(400);
  shoot("home-tile-hovered");
  click();
  ASSERT_TRUE(spin_until([&] { return rig->model->tab() == NotchTab::list; }));
}

TEST_F(TabsGui, TheSearchTakesTheKeyboardAndTheMicrophoneStartsVoiceOnTheRow) {
  ASSERT_TRUE(spin_until([&] { return rig->store->conversations().size() == 2; }, kLong));
  open_on(NotchTab::list);
  ASSERT_TRUE(spin_until([&] { return on_screen("row.c1").has_value(); }));
  shoot("list");

  // Another window takes the keyboard, as one would after the panel opened.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(other), 100, 800);
  gtk_window_resize(GTK_WINDOW(other), 200, 100);
  gtk_widget_show(other);
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(other); }));
  XSetInputFocus(xdisplay(), GDK_WINDOW_XID(gtk_widget_get_window(other)), RevertToParent, CurrentTime);
  ASSERT_TRUE(spin_until([&] { return gtk_window_is_active(GTK_WINDOW(other)); }));

  auto field = on_screen("search");
  ASSERT_TRUE(field);
  xtest_move(field->x, field->y);
  spin_for(100);
  click();
  ASSERT_TRUE(spin_until([&] { return !gtk_window_is_active(GTK_WINDOW(other)); }));
  spin_for(100);
  type("notas");
  ASSERT_TRUE(spin_until([&] { return !on_screen("row.c1").has_value(); }));
  EXPECT_TRUE(on_screen("row.c2").has_value());
  gtk_widget_destroy(other);

  // The pointer on the row swaps its age for the two buttons.
  auto row = on_screen("row.c2", 40);
  ASSERT_TRUE(row);
  // In small steps, as a hand moves it.
  for (int i = 0; i <= 10; ++i) {
    xtest_move(row->x, row->y - 10 + 2 * i);
    spin_for(30);
  }
  ASSERT_TRUE(spin_until([&] { return shows("Conversar por voz nesta conversa"); }));
  spin_for(200);
  shoot("list-row-hovered");
  auto mic = on_screen("mic");
  ASSERT_TRUE(mic);
  xtest_move(mic->x, mic->y);
  spin_for(100);
  click();
  ASSERT_TRUE(spin_until([&] { return rig->model->tab() == NotchTab::voice; }));
  EXPECT_EQ(rig->store->live_session_id(), "c2");
  EXPECT_EQ(rig->voice->session_id(), "c2");
  // The voice page loads in the hidden engine view for that conversation.
  ASSERT_TRUE(spin_until([&] { return !vesk.voice_reports().empty(); }, kLong));
  ASSERT_TRUE(spin_until([&] { return rig->voice->state() == VoiceController::State::listening; }, kLong));
}

// The widget that hosts the search field covers the field's frame and no more: the first row, right under
// the search bar and the one most clicked, takes the pointer and the click over its title.
TEST_F(TabsGui, TheFirstRowTakesTheClickOnItsTitleRightUnderTheSearchField) {
  // A field lower than GTK's scroll bar must not leave the scroll bar allocated below its minimum, which
  // GTK reports as a critical on every frame.
  static int gtk_complaints = 0;
  g_log_set_writer_func(
      +[](GLogLevelFlags level, const GLogField* fields, gsize n, gpointer data) {
        const bool complaint = level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);
        for (gsize i = 0; complaint && i < n; ++i)
          if (std::string_view(fields[i].key) == "GLIB_DOMAIN" && fields[i].length < 0 &&
              std::string_view(static_cast<const char*>(fields[i].value)) == "Gtk")
            ++gtk_complaints;
        return g_log_writer_default(level, fields, n, data);
      },
      nullptr, nullptr);
  ASSERT_TRUE(spin_until([&] { return rig->store->conversations().size() == 2; }, kLong));
  open_on(NotchTab::list);
  ASSERT_TRUE(spin_until([&] { return on_screen("row.c1").has_value(); }));
  spin_for(200);

  GtkWidget* window = GTK_WIDGET(rig->panel().native_window());
  GtkWidget* view = find_text_view(window);
  ASSERT_NE(view, nullptr);
  GtkWidget* box = gtk_widget_get_parent(view);  // the scrolled window placed on the field's frame
  const auto field = rig->runtime().frame_of("search");
  ASSERT_TRUE(field);
  GtkAllocation a;
  gtk_widget_get_allocation(box, &a);
  int x = 0, y = 0;
  ASSERT_TRUE(gtk_widget_translate_coordinates(box, window, 0, 0, &x, &y));
  EXPECT_EQ(x, std::lround(field->x));
  EXPECT_EQ(y, std::lround(field->y));
  EXPECT_EQ(a.width, std::lround(field->width));
  EXPECT_EQ(a.height, std::lround(field->height));

  // The first row's title line, a few points under the search bar.
  const auto row = rig->runtime().frame_of("row.c1");
  ASSERT_TRUE(row);
  const ui::Rect panel = rig->panel().frame();
  const int tx = int(panel.x + row->x + 40), ty = int(panel.y + row->y + 8);
  for (int i = 0; i <= 6; ++i) {
    xtest_move(tx + 2 * i, ty);
    spin_for(30);
  }
  ASSERT_TRUE(spin_until([&] { return shows("Conversar por voz nesta conversa"); }));
  shoot("list-first-row-hovered");
  click();
  ASSERT_TRUE(spin_until([&] { return rig->model->tab() == NotchTab::chat; }));
  EXPECT_EQ(rig->store->live_session_id(), "c1");
  EXPECT_EQ(gtk_complaints, 0);
}

}  // namespace
}  // namespace qv::notch
