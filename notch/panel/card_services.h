// What the shared cards reach besides their own values: the store, the workspace (the default browser),
// the clipboard, the image decoder and the clock their short-lived states run on. The panel owns one set
// and hands it to every card; all of it outlives the panel's views.
#pragma once

#include "qv/clock.h"
#include "qv/sys/clipboard.h"
#include "qv/sys/workspace.h"
#include "qv/ui/image_decoder.h"
#include "vesk_store.h"

namespace qv::notch {

struct CardServices {
  Scheduler& scheduler;
  VeskStore& store;
  sys::Workspace& workspace;
  sys::Clipboard& clipboard;
  ui::ImageDecoder& images;
};

// "/chat" followed by "/" and the conversation id as one path segment; "/chat" alone for an id that cannot
// be one ("", "." and "..", which would name another page).
std::string chat_path(std::string_view session_id);

}  // namespace qv::notch
