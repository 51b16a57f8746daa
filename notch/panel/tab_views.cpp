#include "tab_views.h"

#include "chat_tab.h"
#include "conversations_tab.h"
#include "home_tab.h"
#include "voice_tab.h"

namespace qv::notch {

TabViews::TabViews(TabContext ctx) : ctx_(ctx) {}

TabViews::~TabViews() = default;

ui::View TabViews::view(NotchTab tab) const {
  switch (tab) {
    case NotchTab::voice:
      return VoiceTab{ctx_.voice, ctx_.store, ctx_.model, ctx_.cards}.view();
    case NotchTab::home:
      return HomeTab(ctx_.model, ctx_.store, ctx_.voice);
    case NotchTab::list:
      return ConversationsTab(ctx_.model, ctx_.store, ctx_.voice);
    case NotchTab::chat:
      return ChatTab({ctx_.model, ctx_.store, ctx_.voice, ctx_.cards});
    case NotchTab::drop:
      break;
  }
  return tab_placeholder(tab);
}

}  // namespace qv::notch
