#include "tab_views.h"

#include "conversations_tab.h"
#include "home_tab.h"

namespace qv::notch {

TabViews::TabViews(TabContext ctx) : ctx_(ctx) {
  (void)ctx_;
}

TabViews::~TabViews() = default;

ui::View TabViews::view(NotchTab tab) const {
  switch (tab) {
    case NotchTab::home:
      return HomeTab(ctx_.model, ctx_.store, ctx_.voice);
    case NotchTab::list:
      return ConversationsTab(ctx_.model, ctx_.store, ctx_.voice);
    case NotchTab::chat:
    case NotchTab::drop:
    case NotchTab::voice:
      break;
  }
  return tab_placeholder(tab);
}

}  // namespace qv::notch
