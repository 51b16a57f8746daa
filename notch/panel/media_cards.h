// The cards that show what a conversation produced: a picture fetched with the session's token
// (AuthImage), a file that is no picture (FileCard), a page the assistant published (ArtifactCard) and a
// block of code (CodeCard). Each is sized by its parent and built from plain values; what they do goes
// through the card services.
#pragma once

#include <optional>
#include <string>

#include "card_services.h"
#include "qv/ui/view.h"

namespace qv::notch {

// How long "Copiado" shows after a press of the code card's copy button.
inline constexpr Duration kCopiedFor = std::chrono::milliseconds(1500);

// The picture `filename` of conversation `session_id`: a faint backdrop with a spinner until it has
// loaded, then the picture fitted inside (`fit`) or filling the view. The load is keyed by the file name: a
// new name loads again and keeps the old picture until then; it stops when the view goes. A double click
// opens the conversation in the web app.
ui::View AuthImage(const CardServices& services, const std::string& session_id, const std::string& filename,
                   bool fit);

ui::View FileCard(const CardServices& services, const std::string& filename, const std::string& session_id);

// "Abrir a página" opens the server address, "/a/", the id as one path segment and "/" in the default
// browser, for every role.
ui::View ArtifactCard(const CardServices& services, const std::string& id,
                      const std::optional<std::string>& title);
// The address ArtifactCard opens; nullopt when it is no valid address or the id cannot be a segment.
std::optional<std::string> artifact_address(std::string_view server, std::string_view id);

// The code with its language (or "código") and a copy button; scrolls both ways, never wraps; at most
// 80 points of code unless `big`; the code can be selected.
ui::View CodeCard(const CardServices& services, const std::string& lang, const std::string& code, bool big);

}  // namespace qv::notch
