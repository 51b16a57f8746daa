// A tab's view over a store signed in to the fake server (not embedded, so web pages go to the recorded
// workspace), with the model and the voice controller on the manual clock, hosted at the content area's size.
#pragma once

#include <functional>
#include <memory>

#include "card_host.h"
#include "notch_model.h"
#include "qv/web/fake_web_view.h"
#include "store_fixture.h"
#include "voice_controller.h"

namespace qv::notch {

class TabTest : public StoreTest {
 protected:
  using TabBuilder = std::function<ui::View(NotchModel&, VeskStore&, VoiceController&)>;

  // Signs in with the fake server listing `conversations_json`, then hosts the view `tab` builds.
  void open_tab(const std::string& conversations_json, TabBuilder tab) {
    seed_session();
    embedded = false;
    vesk.set_conversations(conversations_json);
    make_store();
    ASSERT_TRUE(until_round_done());
    model = std::make_unique<NotchModel>(sched, *defaults);
    model->set_open(true);
    voice = std::make_unique<VoiceController>(sched, *store, views);
    host = std::make_unique<card_testing::CardHost>(
        sched, [this, tab] { return tab(*model, *store, *voice); }, ui::Size{616, 250});
  }
  void TearDown() override {
    host.reset();
    voice.reset();
  }

  web::FakeWebViewFactory views;
  std::unique_ptr<NotchModel> model;
  std::unique_ptr<VoiceController> voice;
  std::unique_ptr<card_testing::CardHost> host;
};

}  // namespace qv::notch
