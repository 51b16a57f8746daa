// A voice conversation in the real engine under Xvfb: the controller starts against the fake Vesk server,
// whose voice page gets WebKit's mock microphone (and not the camera), posts messages that reach the
// controller's fields, receives mute, answer and close, and cannot leave the server's host; stop() ends
// the page and its capture.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "engine_gui.h"
#include "qv/sys/keychain.h"
#include "qv/sys/user_defaults.h"
#include "qv/sys/workspace.h"
#include "qv/testing/fake_vesk.h"
#include "qv/testing/temp_home.h"
#include "qv/ui/gtk_host.h"
#include "qv/ui/view.h"
#include "qv/web/gtk_web_view.h"
#include "vesk_store.h"
#include "voice_controller.h"

namespace qv::notch {
namespace {

using json = nlohmann::json;
using VState = VoiceController::State;

constexpr char kToken[] = "vsk_gui_0123456789abcdefXYZ";
constexpr auto kLimit = std::chrono::seconds(30);

// Runs the GTK main loop until `done` holds; false after kLimit.
bool spin_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kLimit;
  guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = false;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) {
      ok = true;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

class VoiceGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = std::make_unique<testing::TempHome>("qv-voice-gui");
    home_->point_here();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() { home_.reset(); }
  static inline std::unique_ptr<testing::TempHome> home_;

  void SetUp() override {
    scheduler = make_glib_scheduler();
    store = gui::owner_store(vesk.origin(), *scheduler, *keychain, *defaults, workspace, kToken);
    factory = web::make_gtk_web_view_factory({.mock_capture_devices = true});
    window = std::make_unique<ui::GtkViewWindow>(
        *scheduler, [] { return ui::color(ui::Color::black()); },
        ui::GtkWindowOptions{.title = "voz", .size = {200, 120}});
    window->show();
    host = std::make_shared<web::HostView>(window->native_container());
    voice = std::make_unique<VoiceController>(*scheduler, *store, *factory);
    voice->set_host(host);
  }

  void TearDown() override {
    voice.reset();
    // Dropped views finish on the loop; let them, before the window and the loop go.
    EXPECT_TRUE(spin_until([] { return web::gtk_hidden_view_count() == 0; }));
  }

  testing::FakeVesk vesk;
  std::unique_ptr<Scheduler> scheduler;
  std::unique_ptr<sys::Keychain> keychain = sys::make_memory_keychain();
  std::unique_ptr<sys::UserDefaults> defaults = sys::make_memory_defaults();
  sys::RecordingWorkspace workspace;
  std::unique_ptr<VeskStore> store;
  std::unique_ptr<web::WebViewFactory> factory;
  std::unique_ptr<ui::GtkViewWindow> window;
  std::shared_ptr<web::HostView> host;
  std::unique_ptr<VoiceController> voice;
};

TEST_F(VoiceGui, AConversationRunsInTheRealEngineWithTheMockMicrophone) {
  const std::string port = vesk.origin().substr(vesk.origin().rfind(':') + 1);
  // Another host name for the same server: a navigation that got through would be seen there.
  const std::string escape = "http://localhost:" + port + "/voice-page/escaped";
  const json messages = json::array({
      {{"type", "state"}, {"state", "listening"}},
      {{"type", "user"}, {"text", "Quanto espaço livre eu tenho?"}},
      {{"type", "assistant"}, {"text", "Vou ver."}},
      {{"type", "session"}, {"text", "c1"}},
      {{"type", "tool"}, {"id", "t1"}, {"name", "Bash"}},
      {{"type", "tool"}, {"id", "t1"}, {"done", true}},
      {{"type", "code"}, {"lang", "bash"}, {"code", "df -h /"}},
      {{"type", "media"}, {"sessionId", "c1"}, {"filename", "grafico.png"}, {"mimetype", "image/png"}},
      {{"type", "artifact"}, {"id", "r1"}, {"title", "Resumo"}},
      {{"type", "question"},
       {"question",
        {{"id", "q\"1\n\\x"},
         {"questions",
          json::array({{{"question", "Limpo?"},
                        {"options", json::array({{{"label", "Sim"}}, {{"label", "Não"}}})}}})}}}},
      {{"type", "level"}, {"prob", 0.5}},
      {{"type", "state"}, {"state", "speaking"}},
      {{"type", "error"}, {"text", "Falhou algo"}},
  });
  vesk.set_voice_page(messages.dump(), escape);

  voice->start("c1");
  ASSERT_TRUE(spin_until([&] { return !gui::page_reports(vesk, "posted").empty(); }));
  EXPECT_EQ(gui::page_reports(vesk, "loaded"), std::vector<json>{"/admin/embed/voz/c1?handoff=fake"});
  // The microphone alone: granted; the camera: denied without asking.
  EXPECT_EQ(gui::page_reports(vesk, "microphone"), std::vector<json>{json::array({"live"})});
  EXPECT_EQ(gui::page_reports(vesk, "camera-denied"), std::vector<json>{"NotAllowedError"});
  EXPECT_EQ(web::gtk_hidden_views_capturing_microphone(), 1);

  ASSERT_TRUE(spin_until([&] { return voice->error() == "Falhou algo"; }));
  EXPECT_EQ(voice->state(), VState::speaking);
  EXPECT_EQ(voice->user_text(), "Quanto espaço livre eu tenho?");
  EXPECT_EQ(voice->assistant_text(), "Vou ver.");
  EXPECT_EQ(voice->session_id(), "c1");
  EXPECT_EQ(voice->tools(), (std::vector<Step>{{"t1", "Bash", true, false}}));
  ASSERT_EQ(voice->stage().size(), 3u);
  EXPECT_EQ(voice->focused(), "a:r1");
  EXPECT_DOUBLE_EQ(voice->level(), 0.5);
  ASSERT_TRUE(voice->question().has_value());
  EXPECT_EQ(voice->question()->items,
            (std::vector<VoiceController::Question::Item>{{"Limpo?", {"Sim", "Não"}, false}}));

  // The page tried to load another host in a frame and to leave for it, and is still there.
  ASSERT_TRUE(spin_until([&] { return !gui::page_reports(vesk, "still-here").empty(); }));
  EXPECT_TRUE(vesk.requests_to("/voice-page/escaped").empty());
  // Nor could a frame of it load: the engine asks about sub-frames' navigations too.
  EXPECT_TRUE(vesk.requests_to("/voice-page/frame").empty());

  voice->set_muted(true);
  ASSERT_TRUE(spin_until([&] { return !gui::page_reports(vesk, "mute").empty(); }));
  EXPECT_EQ(gui::page_reports(vesk, "mute"), std::vector<json>{true});

  // The id loses its quote and backslash; the line break reaches the page as it is.
  voice->answer({{"Limpo?", "Sim"}});
  ASSERT_TRUE(spin_until([&] { return !gui::page_reports(vesk, "answer").empty(); }));
  EXPECT_EQ(gui::page_reports(vesk, "answer"),
            std::vector<json>{(json{{"id", "q1\nx"}, {"answers", {{"Limpo?", "Sim"}}}})});
  EXPECT_EQ(voice->question(), std::nullopt);

  voice->stop();
  EXPECT_EQ(voice->state(), VState::off);
  ASSERT_TRUE(spin_until([&] { return !gui::page_reports(vesk, "close").empty(); }));
  EXPECT_EQ(gui::page_reports(vesk, "close"), std::vector<json>{json::array({"ended"})});
  ASSERT_TRUE(spin_until([] { return web::gtk_hidden_view_count() == 0; }));
  EXPECT_EQ(web::gtk_hidden_views_capturing_microphone(), 0);
}

}  // namespace
}  // namespace qv::notch
