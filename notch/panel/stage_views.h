// The voice stage: what the assistant put on show during a voice conversation (pictures and other files
// of the conversation, published pages, code). StageStrip is one row of small thumbnails, newest first,
// the focused one outlined; StageFocus shows one item large through its card, with a close button. Both
// are stateless: the voice tab decides what a tap and the close button do.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "card_services.h"
#include "qv/ui/view.h"
#include "voice_controller.h"

namespace qv::notch {

using StageItem = VoiceController::Stage;

// A media item whose MIME type begins with "image/" (letter case counts): shown as a picture.
bool stage_shows_picture(const StageItem& item);

// The row of thumbnails, 44 points high whatever it holds: each item keyed by its id, the newest at the
// leading edge; the cell whose id equals `focused` carries a green outline. A tap on a cell calls `on_focus`
// with its id (also when it is the focused one).
ui::View StageStrip(const CardServices& services, const std::vector<StageItem>& items,
                    const std::optional<std::string>& focused,
                    std::function<void(const std::string&)> on_focus);

// The item's card filling what it is offered (a picture fitted whole, a file, a page, the code at any
// height), clipped to a rounded rectangle, with a small close button at its top-trailing corner.
ui::View StageFocus(const CardServices& services, const StageItem& item, std::function<void()> on_close);

}  // namespace qv::notch
