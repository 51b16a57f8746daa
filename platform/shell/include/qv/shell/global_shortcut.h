// System-wide keyboard shortcuts: accelerator texts, and a plugin that registers them with the desktop so
// they work while any other program is in front (on Linux through X11 key grabs; a Wayland session offers
// no such grabs, so every registration fails there).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "qv/result.h"
#include "qv/shell/app.h"

namespace qv::shell {

// Modifier bits of an accelerator.
namespace modifiers {
inline constexpr std::uint8_t kControl = 1;
inline constexpr std::uint8_t kAlt = 2;
inline constexpr std::uint8_t kShift = 4;
inline constexpr std::uint8_t kSuper = 8;
}  // namespace modifiers

// A key combination: modifiers and one key, the key named by its web-platform code ("KeyA", "Digit1",
// "Space", "Enter", "ArrowUp", "F5", "Comma", ...).
struct Accelerator {
  std::uint8_t mods = 0;
  std::string code;
  bool operator==(const Accelerator&) const = default;
  auto operator<=>(const Accelerator&) const = default;
};

// Parses "Modifier+...+Key". Modifiers: "CmdOrCtrl", "CommandOrControl", "Ctrl", "Control" (Control here),
// "Cmd", "Command", "Super", "Meta" (the Super key), "Alt", "Option", "Shift". Keys: web-platform codes
// ("KeyA", "Digit1", "Space", "Enter", "ArrowUp", "F5", "Minus", "Numpad1", ...) and the short forms "A",
// "1", "Return", "Up", "Esc", ",", "=", .... Names are matched without regard to case; blanks around a
// part are ignored. The error says what is wrong, in words for the user.
Result<Accelerator> parse_accelerator(std::string_view text);

// The accelerator written back as "Ctrl+Alt+Shift+Super+Code".
std::string to_string(const Accelerator& accelerator);

enum class ShortcutState { pressed, released };
using ShortcutHandler = std::function<void(App& app, const Accelerator& accelerator, ShortcutState state)>;

// The "global-shortcut" plugin. Registrations are the app's; each brings its own handler, called on the
// main thread.
class GlobalShortcuts final : public Plugin {
 public:
  static constexpr std::string_view kName = "global-shortcut";
  std::string_view name() const override { return kName; }
  Status start(App& app) override;

  // Registers the combination with the desktop. Fails when the combination is registered already or the
  // desktop refuses it (another program holds it, or the session offers no global keys), with the
  // desktop's reason. Main thread.
  Status register_shortcut(const Accelerator& accelerator, ShortcutHandler handler);
  // Removes every combination this plugin registered. Main thread.
  Status unregister_all();
  bool is_registered(const Accelerator& accelerator) const { return handlers_.count(accelerator) != 0; }

 private:
  App* app_ = nullptr;
  std::map<Accelerator, ShortcutHandler> handlers_;
};

}  // namespace qv::shell
