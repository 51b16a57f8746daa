// The views of the open panel's five tabs, built with what they share: the notch model, the store, the
// voice controller, the panel's services and the cards' services. The shell builds one and hands
// `builder()` to the open content.
#pragma once

#include <memory>

#include "card_services.h"
#include "notch_model.h"
#include "open_content.h"
#include "panel_services.h"
#include "qv/sys/file_chooser.h"
#include "qv/sys/file_icons.h"
#include "vesk_store.h"
#include "voice_controller.h"

namespace qv::notch {

struct TabContext {
  NotchModel& model;
  VeskStore& store;
  VoiceController& voice;
  const PanelServices& panel;
  const CardServices& cards;
  // The drop tab's file dialog and file icons; none: no dialog opens, chips show a generic icon.
  sys::FileChooser* file_chooser = nullptr;
  sys::FileIcons* file_icons = nullptr;
};

class DropTab;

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
  std::unique_ptr<DropTab> drop_;
};

}  // namespace qv::notch
