// The GTK host when the fonts change under a window that shows text (fonts installed or removed while the
// notch runs): GTK reloads fontconfig's configuration and announces it; the window then shows its text laid
// out with the new fonts, also after a double click (real X input) that came in between.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "gtk_test_loop.h"
#include "only_font.h"
#include "qv/manual_scheduler.h"
#include "qv/ui/gtk_host.h"
#include "qv/ui/offscreen.h"
#include "xtest_input.h"

using namespace qv::ui;

namespace {

// What GTK does once it has reloaded fontconfig's configuration into the font map: the setting moves.
void announce_fonts_changed() {
  GtkSettings* settings = gtk_settings_get_default();
  guint stamp = 0;
  g_object_get(settings, "gtk-fontconfig-timestamp", &stamp, nullptr);
  g_object_set(settings, "gtk-fontconfig-timestamp", stamp + 1, nullptr);
}

}  // namespace

TEST(GtkHostFonts, AWindowShowsItsTextInTheFontsItWasLastToldOf) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const qv::ui::testing::TwoFonts fonts;
  ASSERT_TRUE(fonts.found()) << "the DejaVu fonts (fonts-dejavu-core)";
  const std::string words = qv::ui::testing::numbered_words(160);
  const Size size{300, 400};
  auto root = [&] {
    return vstack(HAlign::leading, 0,
                  {text(words).font(Font::system(12)).foreground(Color::white()).text_selection().id("t"),
                   spacer()})
        .frame(size.width, size.height, Alignment::top_leading())
        .background(color(Color::black()));
  };
  const struct Case {
    const char* what;
    bool double_click;
  } cases[] = {{"announced", false}, {"a word double-clicked, then announced", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qv::ui::testing::OnlyFont only;
    only.use(fonts.wide);
    TextLayout::forget_shaped();  // nothing kept from the case before
    auto sched = qv::make_glib_scheduler();
    GtkViewWindow win(*sched, root, {.title = "Fontes", .size = size});
    win.move({100, 100});
    win.show();
    auto* window = static_cast<GtkWidget*>(win.native_window());
    const auto shows = [&](const OffscreenImage& frame) { return pixels_unlike(window, frame) == 0; };
    const auto before = render_view(root(), size, 1, Color::black());
    ASSERT_TRUE(before);
    ASSERT_TRUE(pump_until([&] { return win.frames_drawn() > 0 && shows(*before); }));

    only.use(fonts.narrow);
    TextLayout::forget_shaped();  // what follows is shaped from nothing with the new fonts
    const auto laid_anew = render_view(root(), size, 1, Color::black());
    ASSERT_TRUE(laid_anew);
    ASSERT_FALSE(laid_anew->argb() == before->argb()) << "the fonts draw the text differently";
    if (c.double_click) {
      const Point at = origin_of(window);
      xtest_move(int(at.x) + 60, int(at.y) + 8);
      pump(60);
      for (int i = 0; i < 2; ++i) {
        xtest_button(true);
        pump(30);
        xtest_button(false);
        pump(30);
      }
      ASSERT_TRUE(pump_until([&] { return !win.runtime().selected_text().empty(); }));
      EXPECT_EQ(win.runtime().selected_text().rfind("termo", 0), 0u) << win.runtime().selected_text();
    }
    announce_fonts_changed();
    if (c.double_click) {
      // What a tree laid out anew with the new fonts shows with the same word selected, highlight and all.
      const std::string word = win.runtime().selected_text();
      TextLayout::forget_shaped();
      qv::ManualScheduler manual;
      ViewRuntime fresh(manual, root);
      fresh.set_size(size);
      fresh.update();
      const Rect frame = fresh.frame_of("t").value_or(Rect{});
      const int at = int(words.find(word));
      const auto box = TextLayout(words, TextStyle{.font = Font::system(12)}, size.width)
                           .range_rects(at, at + int(word.size()));
      ASSERT_FALSE(box.empty());
      const Point p = box[0].offset(frame.x, frame.y).center();
      for (int i = 0; i < 2; ++i) {
        fresh.pointer_down(p);
        fresh.pointer_up(p);
      }
      ASSERT_EQ(fresh.selected_text(), word);
      const auto expected = render(fresh, 1, Color::black());
      ASSERT_TRUE(expected);
      EXPECT_TRUE(pump_until([&] { return shows(*expected); }));
      EXPECT_EQ(win.runtime().selected_text(), word) << "the selection outlives the change";
    } else {
      EXPECT_TRUE(pump_until([&] { return shows(*laid_anew); }));
    }
  }
}
