// The views of the open panel's five tabs, built with what they share: the notch model, the store, the
// voice controller, the panel's services and the cards' services. The shell builds one and hands
// `builder()` to the open content.
#pragma once

#include "card_services.h"
#include "notch_model.h"
#include "open_content.h"
#include "panel_services.h"
#include "vesk_store.h"
#include "voice_controller.h"

namespace qv::notch {

struct TabContext {
  NotchModel& model;
  VeskStore& store;
  VoiceController& voice;
  const PanelServices& panel;
  const CardServices& cards;
};

class TabViews {
 public:
  // Everything the context names must outlive the object, and the object every view it built.
  explicit TabViews(TabContext ctx);
  ~TabViews();
  TabViews(const TabViews&) = delete;
  TabViews& operator=(const TabViews&) = delete;

  // The view of `tab`, built afresh.
  ui::View view(NotchTab tab) const;
  TabViewBuilder builder() const {
    return [this](NotchTab tab) { return view(tab); };
  }

 private:
  TabContext ctx_;
};

}  // namespace qv::notch
