// Inline-only Markdown for assistant text: strong and emphasis, inline code, strikethrough and links
// become styled runs; everything else, white space and block syntax included, stays as written.
#pragma once

#include <string_view>

#include "qv/ui/text.h"

namespace qv::notch {

// Never fails: text that is not valid inline markup comes back as the characters it is.
ui::AttributedString markdown(std::string_view text);

}  // namespace qv::notch
