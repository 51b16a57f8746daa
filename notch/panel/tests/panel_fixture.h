// The root view with the panel's parts over the store fixture: a demo store (signed in, no server
// traffic), the model and the voice controller on the manual scheduler, hosted in a plain view runtime.
// Services are recorded: lines to the desktop app, sounds, settings, terminate, launches.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "notch_panel_parts.h"
#include "qv/ui/runtime.h"
#include "qv/web/fake_web_view.h"
#include "recorded_services.h"
#include "store_fixture.h"

namespace qv::notch {

class PanelTest : public StoreTest, protected RecordedServices {
 protected:
  PanelTest() {
    make_store(true);
    store->demo("home");  // signed in, the orb answering
    model = std::make_unique<NotchModel>(sched, *defaults);
    voice = std::make_unique<VoiceController>(sched, *store, views);
    services = recording_services(workspace);
  }
  ~PanelTest() override {
    runtime.reset();
    root.reset();
    parts.reset();
    voice.reset();
    model.reset();
  }

  // Builds the parts with the services as they stand, the root view and its runtime (720 × 380).
  void host(TabViewBuilder tabs = {}) {
    runtime.reset();
    root.reset();
    parts = std::make_unique<NotchPanelParts>(sched, *model, *store, *voice, services, std::move(tabs));
    root = std::make_unique<NotchRootView>(*model, *store, *voice, parts->parts());
    runtime = std::make_unique<ui::ViewRuntime>(sched, [this] { return root->body(); });
    runtime->set_size({720, 380});
    runtime->set_wall_clock([] { return 500.25; });
    runtime->update();
  }
  // Runs what is due now and lays out again (rebuilds and change handlers included).
  void settle_view() {
    sched.run_ready();
    runtime->update();
    sched.run_ready();
    runtime->update();
  }
  // Moves the clock, running timers, and lays out again.
  void pass(Duration d) {
    sched.advance(d);
    settle_view();
  }
  void tap(ui::Point p) {
    runtime->pointer_down(p);
    runtime->pointer_up(p);
    settle_view();
  }
  void sign_out() {
    store->logout();
    settle_view();
  }

  web::FakeWebViewFactory views;
  std::unique_ptr<NotchModel> model;
  std::unique_ptr<VoiceController> voice;
  PanelServices services;
  std::unique_ptr<NotchPanelParts> parts;
  std::unique_ptr<NotchRootView> root;
  std::unique_ptr<ui::ViewRuntime> runtime;
};

}  // namespace qv::notch
