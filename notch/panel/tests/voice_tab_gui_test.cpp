// The voice tab of the real panel on an X server (Xvfb, 1600 × 1200), driven by real X input, with the voice
// page of the fake Vesk server in the real engine and its mock microphone: a tap on the big orb starts the
// conversation, the page's messages fill the captions and put a picture on the stage, a tap on its
// thumbnail shows it large, "Mutar" reaches the page, and "Encerrar" ends the conversation with no capture
// left. Screenshots go to build/notch/voice_tab_gui/.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "card_fixture.h"
#include "engine_gui.h"
#include "panel_rig.h"
#include "qv/testing/fake_vesk.h"
#include "qv/testing/temp_home.h"
#include "qv/web/gtk_web_view.h"

// The X headers come last: their macros (Status, None, ...) clash with names in ours.
#include "gui_helpers.h"

#include <X11/extensions/XTest.h>

namespace qv::notch {
namespace {

using json = nlohmann::json;
using VState = VoiceController::State;
using gui::spin_for;
using gui::spin_until;
using gui::xdisplay;

const std::filesystem::path kOut = std::filesystem::path(QV_NOTCH_TEST_OUT) / "voice_tab_gui";
constexpr auto kPage = std::chrono::milliseconds(30000);

class VoiceTabGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = std::make_unique<testing::TempHome>("qv-voice-tab-gui");
    home_->point_here();
    ASSERT_TRUE(gui::open_notch_display());
  }
  static void TearDownTestSuite() { home_.reset(); }
  static inline std::unique_ptr<testing::TempHome> home_;

  void SetUp() override {
    vesk.set_conversations(R"([{"sessionId":"c1","title":"Plano","updatedAt":2}])");
    web_views = web::make_gtk_web_view_factory({.mock_capture_devices = true});
    rig = std::make_unique<gui::PanelRig>(gui::PanelRig::Options{
        .server = vesk.origin(),
        .web_views = web_views.get(),
        // Dropped views finish on the loop; let them, before the loop goes.
        .voice_gone = [] {
          EXPECT_TRUE(spin_until([] { return web::gtk_hidden_view_count() == 0; }, kPage));
        }});
    ASSERT_TRUE(rig->screens);
  }
  void TearDown() override { rig.reset(); }

  // Clicks the middle of the view with explicit id `id` in the panel with the real pointer.
  void click(const std::string& id) {
    const auto at = rig->on_screen(id);
    ASSERT_TRUE(at) << id;
    const int x = int(at->x), y = int(at->y);
    XTestFakeMotionEvent(xdisplay(), -1, x, y, 0);
    XFlush(xdisplay());
    spin_for(150);  // tracking sees the pointer over the panel
    XTestFakeButtonEvent(xdisplay(), 1, True, 0);
    XTestFakeButtonEvent(xdisplay(), 1, False, 0);
    XFlush(xdisplay());
  }
  bool shows(const std::string& id) { return rig->runtime().frame_of(id).has_value(); }
  void screenshot(const std::string& name) {
    spin_for(300);
    g_object_unref(gui::screenshot(kOut, name));
  }

  testing::FakeVesk vesk;
  std::unique_ptr<web::WebViewFactory> web_views;
  std::unique_ptr<gui::PanelRig> rig;
};

TEST_F(VoiceTabGui, AConversationStartsFromTheOrbAndIsFollowedMutedAndEnded) {
  vesk.set_media("c1", "grafico.png", card_testing::picture_png(300, 160));
  // The picture comes first and a new turn takes its focus away; then the turn itself.
  vesk.set_voice_page(json::array({
                                      {{"type", "media"},
                                       {"sessionId", "c1"},
                                       {"filename", "grafico.png"},
                                       {"mimetype", "image/png"}},
                                      {{"type", "turn"}},
                                      {{"type", "session"}, {"text", "c1"}},
                                      {{"type", "state"}, {"state", "listening"}},
                                      {{"type", "user"}, {"text", "Quanto espaço livre eu tenho?"}},
                                      {{"type", "tool"}, {"id", "t1"}, {"name", "Bash"}},
                                      {{"type", "assistant"}, {"text", "Sobram **40 GB** no disco."}},
                                      {{"type", "state"}, {"state", "speaking"}},
                                  })
                          .dump());
  ASSERT_TRUE(
      spin_until([&] { return rig->store->logged_in() && rig->store->conversations().size() == 1; }, kPage));
  rig->model->set_tab(NotchTab::voice);
  rig->controller->open_panel();
  ASSERT_TRUE(spin_until([&] { return rig->panel().visible() && shows("voice.orb"); }));
  ASSERT_TRUE(spin_until([&] { return shows("voice.start"); }));
  screenshot("idle");

  click("voice.orb");
  ASSERT_TRUE(spin_until([&] { return rig->voice->state() != VState::off; }));
  ASSERT_TRUE(spin_until([&] { return !gui::page_reports(vesk, "posted").empty(); }, kPage));
  EXPECT_EQ(gui::page_reports(vesk, "loaded"), std::vector<json>{"/admin/embed/voz?handoff=fake"});
  EXPECT_EQ(gui::page_reports(vesk, "microphone"), std::vector<json>{json::array({"live"})});
  ASSERT_TRUE(spin_until([&] { return rig->voice->state() == VState::speaking; }, kPage));
  ASSERT_TRUE(spin_until([&] { return shows("caption.assistant") && shows("stage.m:grafico.png"); }));
  EXPECT_TRUE(shows("caption.user"));
  EXPECT_TRUE(shows("voice.title"));
  EXPECT_TRUE(shows("tool.t1"));
  EXPECT_EQ(rig->voice->focused(), std::nullopt);
  screenshot("captions");

  click("stage.m:grafico.png");
  ASSERT_TRUE(spin_until([&] { return rig->voice->focused() == "m:grafico.png"; }));
  ASSERT_TRUE(spin_until([&] { return shows("voice.focus") && shows("voice.teaser"); }));
  EXPECT_FALSE(shows("voice.captions"));
  screenshot("focused");

  click("voice.mute");
  ASSERT_TRUE(spin_until([&] { return !gui::page_reports(vesk, "mute").empty(); }, kPage));
  EXPECT_EQ(gui::page_reports(vesk, "mute"), std::vector<json>{true});
  EXPECT_TRUE(rig->voice->muted());
  ASSERT_TRUE(spin_until([&] {
    for (const auto& n : rig->runtime().accessibility_tree())
      if (n.role == "button" && n.label == "Ouvir") return true;
    return false;
  }));
  screenshot("muted");

  click("voice.end");
  ASSERT_TRUE(spin_until([&] { return rig->voice->state() == VState::off; }));
  ASSERT_TRUE(spin_until([&] { return !gui::page_reports(vesk, "close").empty(); }, kPage));
  EXPECT_EQ(gui::page_reports(vesk, "close"), std::vector<json>{json::array({"ended"})});
  ASSERT_TRUE(spin_until([] { return web::gtk_hidden_view_count() == 0; }, kPage));
  EXPECT_EQ(web::gtk_hidden_views_capturing_microphone(), 0);
  ASSERT_TRUE(spin_until([&] { return shows("voice.start"); }));
  EXPECT_TRUE(rig->model->open()) << "clicks inside the panel keep it open";
  screenshot("ended");
}

}  // namespace
}  // namespace qv::notch
