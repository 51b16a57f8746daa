/*
 * Maps a tab to its view: the drop tab's comes from one DropTab kept as long as this object, the
 * others are put together from the shared context at each call.
 */
#include "tab_views.h"

#include "chat_tab.h"
#include "conversations_tab.h"
#include "drop_tab.h"
#include "home_tab.h"
#include "voice_tab.h"

namespace qv::notch {

TabViews::TabViews(TabContext ctx)
    : ctx_(ctx),
      drop_(std::make_unique<DropTab>(
          ctx.model, ctx.store,
          DropTabServices{ctx.cards.scheduler, ctx.panel.sounds, ctx.file_chooser, ctx.file_icons})) {}

// Defined here, where DropTab is complete, because unique_ptr must be able to delete it.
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
      return drop_->body();
  }
  return tab_placeholder(tab);
}

}  // namespace qv::notch
