#include "tab_views.h"

#include "drop_tab.h"

namespace qv::notch {

TabViews::TabViews(TabContext ctx)
    : ctx_(ctx),
      drop_(std::make_unique<DropTab>(
          ctx.model, ctx.store,
          DropTabServices{ctx.cards.scheduler, ctx.panel.sounds, ctx.file_chooser, ctx.file_icons})) {
  (void)ctx_;
}

TabViews::~TabViews() = default;

ui::View TabViews::view(NotchTab tab) const {
  switch (tab) {
    case NotchTab::home:
    case NotchTab::list:
    case NotchTab::chat:
    case NotchTab::voice:
      break;
    case NotchTab::drop:
      return drop_->body();
  }
  return tab_placeholder(tab);
}

}  // namespace qv::notch
