// The live answer in a real GTK window under Xvfb, driven with real X input: part of the answer is
// selected by dragging and copied with Ctrl+C; a click on an https link reaches the default browser (a
// recording stand-in registered in the test's own XDG folders) through GIO, a click on a file: link opens
// nothing.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "live_detail.h"
#include "markdown.h"
#include "qv/sys/workspace.h"
#include "qv/testing/files.h"
#include "qv/testing/temp_home.h"
#include "qv/ui/gtk_host.h"
#include "xtest_input.h"

using namespace qv::notch;
using qv::testing::read_file;
using qv::testing::TempHome;
using qv::ui::Point;
using qv::ui::Rect;
namespace fs = std::filesystem;

namespace {

bool pump_until(const std::function<bool()>& done, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    g_usleep(2000);
  }
  return done();
}
void pump(int ms) {
  pump_until([] { return false; }, ms);
}

// In the test's own home, a "browser" that writes down each address it is given in opened.txt and is the
// default handler of http and https there, the only one GIO knows.
void install_recording_browser(const TempHome& home) {
  fs::create_directories(home.data() / "applications");
  const fs::path browser = home.root() / "browser.sh";
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << (home.root() / "opened.txt").string()
                         << "\"\n";
  fs::permissions(browser, fs::perms::owner_all);
  std::ofstream(home.data() / "applications/recording-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" << browser.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::ofstream(home.config() / "mimeapps.list") << "[Default Applications]\n"
                                                    "x-scheme-handler/http=recording-browser.desktop\n"
                                                    "x-scheme-handler/https=recording-browser.desktop\n";
  setenv("XDG_DATA_DIRS", home.data().c_str(), 1);
}

}  // namespace

TEST(CardsGui, SelectCopyAndFollowLinksWithRealInput) {
  TempHome own_home("qv-cards-gui");
  own_home.point_here();
  install_recording_browser(own_home);
  const fs::path home = own_home.root();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto sched = qv::make_glib_scheduler();
  auto workspace = qv::sys::make_gio_workspace();

  LiveDetailValue value;
  value.title = "Teste";
  value.text =
      "Resposta selecionável com [um link](https://vesk.example/doc?x=1) e [um arquivo](file:///etc/passwd) "
      "no fim.";
  qv::ui::GtkViewWindow win(*sched, [&] { return LiveDetail(value, {}).padding(10); },
                            {.title = "cards", .size = {660, 260}, .decorated = false, .transparent = false});
  win.runtime().set_link_handler([&](const std::string& url) { workspace->open_url(url); });
  win.move({50, 50});
  win.show();
  win.focus();
  ASSERT_TRUE(pump_until([&] { return win.frames_drawn() > 0; }));
  pump(300);
  gint ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(static_cast<GtkWidget*>(win.native_window())), &ox, &oy);
  const Point at{double(ox), double(oy)};
  const Rect fim = win.runtime().frame_of("fim").value();

  // Where the runs lie: the same text laid out as the view lays it out.
  const qv::ui::AttributedString shown = markdown(value.text);
  qv::ui::TextLayout layout(shown, qv::ui::TextStyle{.font = qv::ui::Font::system(12)}, fim.width + 0.5);
  auto run_rect = [&](const std::string& run_text) {
    const std::string plain = shown.plain();
    const int start = int(plain.find(run_text));
    return layout.range_rects(start, start + int(run_text.size())).at(0).offset(fim.x, fim.y);
  };
  auto screen = [&](Point p) { xtest_move(int(at.x + p.x), int(at.y + p.y)); };

  // Drag over "Resposta" and a bit more, then Ctrl+C.
  const Rect first = run_rect("Resposta");
  const Point from{first.x + 1, first.mid_y()};
  screen(from);
  pump(80);
  xtest_button(true);
  pump(60);
  for (int i = 1; i <= 10; ++i) {
    screen({from.x + first.width * i / 10.0 - 1.5, from.y});
    pump(20);
  }
  xtest_button(false);
  pump(100);
  EXPECT_EQ(win.runtime().selected_text(), "Resposta");
  xtest_chord("Control_L", "c");
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  std::string copied;
  EXPECT_TRUE(pump_until([&] {
    gchar* t = gtk_clipboard_wait_for_text(clipboard);
    copied = t ? t : "";
    g_free(t);
    return copied == "Resposta";
  })) << copied;
  gchar* primary = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY));
  EXPECT_STREQ(primary, "Resposta") << "the selection is the primary selection";
  g_free(primary);

  // Links: https reaches the browser, file: opens nothing.
  const Rect web = run_rect("um link");
  screen(web.center());
  pump(60);
  xtest_button(true);
  pump(40);
  xtest_button(false);
  EXPECT_TRUE(
      pump_until([&] { return read_file(home / "opened.txt") == "https://vesk.example/doc?x=1\n"; }, 8000))
      << read_file(home / "opened.txt");
  const Rect file = run_rect("um arquivo");
  pump(400);
  screen(file.center());
  pump(60);
  xtest_button(true);
  pump(40);
  xtest_button(false);
  pump(1500);
  EXPECT_EQ(read_file(home / "opened.txt"), "https://vesk.example/doc?x=1\n") << "nothing more opened";
  EXPECT_EQ(win.runtime().selected_text(), "") << "the clicks cleared the selection";

  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), int(at.x), int(at.y), 660, 260);
  ASSERT_NE(shot, nullptr);
  gdk_pixbuf_save(shot, QV_NOTCH_TEST_OUT "/cards_gui.png", "png", nullptr, nullptr);
  g_object_unref(shot);
}
