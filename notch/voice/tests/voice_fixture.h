// A VoiceController over the store fixture (fake Vesk server on loopback) with the in-memory web view:
// the test plays the voice page through the views the controller made.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qv/web/fake_web_view.h"
#include "store_fixture.h"
#include "voice_controller.h"

namespace qv::notch {

class VoiceTest : public StoreTest {
 protected:
  using VoiceField = VoiceController::Field;
  using VState = VoiceController::State;

  // A store signed in to the fake server as `role`, and a controller with a host view.
  void make_voice(std::string_view role = "dono") {
    voice.reset();
    store.reset();
    seed_session(role);
    make_store();
    voice = std::make_unique<VoiceController>(sched, *store, views);
    voice->set_host(host);
    voice->fields().connect([this](VoiceField f) { voice_changes.push_back(f); });
  }
  // Starts and waits until the page's view exists.
  void start_loaded(std::optional<std::string> id = std::nullopt) {
    voice->start(std::move(id));
    ASSERT_TRUE(run_until([&] { return voice->has_web(); }));
  }
  web::FakeWebViewRecord& page() { return *views.last(); }
  bool post(const nlohmann::json& body) { return page().post(body); }

  web::FakeWebViewFactory views;
  std::shared_ptr<web::HostView> host = std::make_shared<web::HostView>();
  std::unique_ptr<VoiceController> voice;
  std::vector<VoiceField> voice_changes;
};

}  // namespace qv::notch
