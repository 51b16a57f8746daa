#include "tab_views.h"

#include "chat_tab.h"

namespace qv::notch {

TabViews::TabViews(TabContext ctx) : ctx_(ctx) {
  (void)ctx_;
}

TabViews::~TabViews() = default;

ui::View TabViews::view(NotchTab tab) const {
  switch (tab) {
    case NotchTab::chat:
      return ChatTab({ctx_.model, ctx_.store, ctx_.voice, ctx_.cards});
    case NotchTab::home:
    case NotchTab::list:
    case NotchTab::drop:
    case NotchTab::voice:
      break;
  }
  return tab_placeholder(tab);
}

}  // namespace qv::notch
