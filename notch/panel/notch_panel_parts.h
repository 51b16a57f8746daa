// What fills the root view's attachment points: the open panel's content, the gestures and the context
// menu, built once with the shared objects and the shell's services.
#pragma once

#include "notch_context_menu.h"
#include "notch_gestures.h"
#include "notch_root_view.h"
#include "open_content.h"
#include "panel_services.h"

namespace qv::notch {

class NotchPanelParts {
 public:
  // Every reference must outlive the object, and the object every root view its parts() went to.
  NotchPanelParts(Scheduler& scheduler, NotchModel& model, VeskStore& store, VoiceController& voice,
                  PanelServices services, TabViewBuilder tabs = {});

  NotchRootView::Parts parts();

  const PanelServices& services() const { return services_; }
  OpenContent& content() { return content_; }
  NotchGestures& gestures() { return gestures_; }
  NotchContextMenu& menu() { return menu_; }

 private:
  PanelServices services_;
  OpenContent content_;
  NotchGestures gestures_;
  NotchContextMenu menu_;
};

}  // namespace qv::notch
