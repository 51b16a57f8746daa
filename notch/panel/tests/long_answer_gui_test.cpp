// A megabyte answer in the real notch panel on an X server (Xvfb, 1600 × 1200, no window manager), against
// the fake Vesk server: one paragraph of a megabyte streams into the chat, which follows it to its end, and
// the home tab's live card shows its first two lines. X11 draws at 16-bit coordinates, so what a window draws
// far outside itself wraps back into it; the window's pixels are held to an offscreen rendering of the same
// views, where no such wrapping happens. Screenshots go to build/notch/long_answer_gui/.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "panel_rig.h"
#include "qv/testing/fake_vesk.h"
#include "qv/ui/offscreen.h"

// The X headers come last: their macros (Status, None, ...) clash with names in ours.
#include "gui_helpers.h"

namespace qv::notch {
namespace {

const std::filesystem::path kOut = std::filesystem::path(QV_NOTCH_TEST_OUT) / "long_answer_gui";

using gui::spin_for;
using gui::spin_until;

// A megabyte of words in an order that does not repeat, one paragraph.
std::string megabyte_paragraph() {
  static const char* const kWords[] = {"uma ", "frase ", "da ", "resposta ", "comprida, ", "que ", "segue. "};
  std::string s;
  std::uint64_t x = 7;
  while (s.size() < (std::size_t(1) << 20)) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    s += kWords[(x >> 33) % 7];
  }
  return s + "fim da resposta.";
}

class LongAnswerGui : public ::testing::Test {
 protected:
  LongAnswerGui() {
    EXPECT_TRUE(gui::open_notch_display());
    rig = std::make_unique<gui::PanelRig>(gui::PanelRig::Options{.server = vesk.origin()});
    rig->model->set_tab(NotchTab::chat);
  }

  // How far the pixels the window shows in `area` (runtime points) differ from the offscreen rendering of
  // the same views: the share of pixels whose colour differs by more than a faint edge would.
  double differs_in(const ui::Rect& area, const std::string& name) {
    GdkPixbuf* shot = gui::screenshot(kOut, name);
    auto drawn = ui::render(rig->runtime(), 1, ui::Color::black());
    EXPECT_TRUE(drawn);
    const ui::Rect at = rig->panel().frame();
    const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    long differing = 0, total = 0;
    for (int y = int(area.y); y < int(area.max_y()); ++y)
      for (int x = int(area.x); x < int(area.max_x()); ++x) {
        const guchar* p = pixels + (int(at.y) + y) * stride + (int(at.x) + x) * channels;
        const ui::Color c = drawn->pixel(x, y);
        const int d = std::max({std::abs(p[0] - int(c.red * 255 * c.alpha)),
                                std::abs(p[1] - int(c.green * 255 * c.alpha)),
                                std::abs(p[2] - int(c.blue * 255 * c.alpha))});
        differing += d > 64;
        ++total;
      }
    g_object_unref(shot);
    (void)drawn->write_png(kOut / (name + "-offscreen.png"));
    return total ? double(differing) / double(total) : 1;
  }

  testing::FakeVesk vesk;
  std::unique_ptr<gui::PanelRig> rig;
};

TEST_F(LongAnswerGui, AMegabyteParagraphShowsRightAtItsEndAndInTheHomeCard) {
  auto stream = vesk.stream("nova-1");
  ASSERT_TRUE(spin_until([&] { return rig->store->logged_in() && rig->drawn(); }, std::chrono::seconds(10)));
  rig->store->ask("Escreve um texto bem comprido", true, {});
  ASSERT_TRUE(spin_until([&] { return stream->connections() >= 1 && rig->store->live_running(); }));
  const std::string answer = megabyte_paragraph();
  stream->push_event(nlohmann::json{{"type", "text_delta"}, {"text", answer}}.dump());
  ASSERT_TRUE(spin_until([&] { return rig->store->live_text() == answer; }, std::chrono::seconds(20)));
  rig->model->set_open(true);
  // The chat follows the answer to its end: the anchor after it shows above the input row.
  auto& rt = rig->runtime();
  ASSERT_TRUE(spin_until(
      [&] {
        const auto end = rt.frame_of("fim"), field = rt.frame_of("chat.field"), text = rt.frame_of("seg-0");
        return end && field && text && end->max_y() <= field->y && end->y > field->y - 60;
      },
      std::chrono::seconds(30)));
  spin_for(800);
  // The answer's prose: its pieces stacked.
  const ui::Rect text = *rt.frame_of("seg-0"), end = *rt.frame_of("fim");
  EXPECT_GT(text.height, 50000) << "a megabyte wraps to thousands of lines";
  EXPECT_NEAR(text.max_y(), end.y - 10, 2);
  // The last lines of the answer, as the window shows them.
  const ui::Rect last_lines{text.x, std::max(text.y, end.y - 110), text.width, 100};
  EXPECT_LT(differs_in(last_lines, "chat-end"), 0.01);

  // The home tab's live card: the excerpt's two lines, ellipsized, and the shortcuts beside it.
  rig->model->set_tab(NotchTab::home);
  ASSERT_TRUE(spin_until([&] { return rt.frame_of("home.live") && rt.frame_of("home.tile.nova"); }));
  spin_for(800);
  const ui::Rect card = *rt.frame_of("home.live"), tile = *rt.frame_of("home.tile.nova");
  const ui::Rect panel{0, 0, rig->panel().frame().width, rig->panel().frame().height};
  EXPECT_LT(card.height, 160) << "two lines of excerpt, not the answer";
  EXPECT_LE(card.max_x(), panel.max_x());
  EXPECT_GE(tile.x, card.max_x());
  EXPECT_LE(tile.max_y(), panel.max_y());
  // The excerpt: the card's last row, inside its padding.
  const ui::Rect excerpt{card.x + 12, card.max_y() - 12 - 28, card.width - 24, 28};
  EXPECT_LT(differs_in(excerpt, "home-card"), 0.01);
}

}  // namespace
}  // namespace qv::notch
