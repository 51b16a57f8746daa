/*
 * Turns constant script templates into ready source text by putting the shell's bridge name in for
 * the placeholder. Both public functions go through with_bridge and build fresh strings on each
 * call; running them is left to the caller.
 */
#include "page_scripts.h"

#include <string_view>

#include "qv/shell/app.h"

namespace qv::desktop {

namespace scripts {
extern const std::string_view kNotificationShim;
extern const std::string_view kLinkPolicy;
extern const std::string_view kFrameLinks;
extern const std::string_view kSessionEnd;
}  // namespace scripts

namespace {

// The scripts name the bridge's global by a placeholder; the shell decides the name.
std::string with_bridge(std::string_view source) {
  constexpr std::string_view kPlaceholder = "@QV_BRIDGE@";
  std::string out(source);
  for (auto at = out.find(kPlaceholder); at != std::string::npos; at = out.find(kPlaceholder, at)) {
    out.replace(at, kPlaceholder.size(), shell::kPageBridgeGlobal);
    // Resuming after the inserted name keeps the loop from scanning its own output, so it ends
    // even if that name contained the placeholder.
    at += shell::kPageBridgeGlobal.size();
  }
  return out;
}

}  // namespace

std::vector<shell::InitScript> main_window_scripts() {
  return {{with_bridge(scripts::kNotificationShim), shell::ScriptFrames::top},
          {with_bridge(scripts::kLinkPolicy), shell::ScriptFrames::top},
          {with_bridge(scripts::kFrameLinks), shell::ScriptFrames::all}};
}

std::string session_end_snippet() {
  return with_bridge(scripts::kSessionEnd);
}

}  // namespace qv::desktop
