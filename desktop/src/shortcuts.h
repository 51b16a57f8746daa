// The two global shortcuts: chat ("/chat") and voice ("/chat?voz=1"), their registration with the
// global-shortcut plugin and the save_shortcuts command with its rollback.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qv/result.h"
#include "qv/shell/app.h"

namespace qv::desktop {

inline constexpr std::string_view kChatRoute = "/chat";
inline constexpr std::string_view kVoiceRoute = "/chat?voz=1";

// Adds the global-shortcut plugin to the running app. Fails with the shell's error.
Status init_global_shortcuts(shell::App& app);

// Removes every shortcut of the app and registers the configured pair. Every failure is one line on
// standard error; the answer is the first failure message, nothing when both were registered or are off.
std::optional<std::string> register_shortcuts(shell::App& app);

// save_shortcuts: trims both texts; refuses two equal ones ("Os dois atalhos são iguais."); stores the
// pair and registers it, saving the file on success and going back to the file's pair on failure.
Result<nlohmann::json> save_shortcuts(shell::App& app, std::string_view chat, std::string_view voice);

}  // namespace qv::desktop
