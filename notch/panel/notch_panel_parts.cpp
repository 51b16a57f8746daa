/*
 * Builds the content, gestures and menu around one set of shared objects and hands them to the
 * root view as forwarding callbacks.
 */
#include "notch_panel_parts.h"

namespace qv::notch {

// The gestures and the menu keep a reference to the member `services_`, not to the moved-from
// parameter, so it must stay declared ahead of them.
NotchPanelParts::NotchPanelParts(Scheduler& scheduler, NotchModel& model, VeskStore& store,
                                 VoiceController& voice, PanelServices services, TabViewBuilder tabs)
    : services_(std::move(services)),
      content_(model, store, voice, services_, std::move(tabs)),
      gestures_(scheduler, model, store, services_),
      menu_(model, store, voice, services_) {}

NotchRootView::Parts NotchPanelParts::parts() {
  NotchRootView::Parts p;
  p.open_content = [this](const NotchRootView::Context& ctx) { return content_.view(ctx); };
  p.poke = [this](const NotchRootView::Context& ctx) { gestures_.poke(ctx); };
  p.gestures = [this](ui::View stack, const NotchRootView::Context& ctx) {
    return gestures_.attach(std::move(stack), ctx);
  };
  p.context_menu = [this](const NotchRootView::Context&) { return menu_.items(); };
  return p;
}

}  // namespace qv::notch
