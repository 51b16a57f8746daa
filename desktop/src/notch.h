// The notch app (VeskNotch) as the desktop app's child: starting it with "--embutido", reading its lines on
// a thread of its own, restarting it after an unexpected exit, turning it on and off for the user, the
// line protocol in both directions, and the hand-over of the session that the server's page provides.
//
// Threads: the main thread runs the commands, the menu actions, every start of the notch app and every
// restart decision; one reader thread per start reads the app's output and posts what touches windows,
// menus or timers to the main thread. Each field of `Notch` is locked on its own, never two at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qv/clock.h"
#include "qv/result.h"
#include "qv/shell/app.h"
#include "state.h"

namespace qv::desktop {

// ---- supervision ------------------------------------------------------------------------------------

// Names a notch app bundle folder to use ahead of the one inside the desktop app's bundle.
inline constexpr const char* kNotchAppEnv = "QEL_VESK_NOTCH_APP";
// The notch app's executable inside a bundle folder.
inline constexpr std::string_view kNotchExecutableInBundle = "Contents/MacOS/VeskNotch";
// The notch app's bundle inside the desktop app's "Contents" folder.
inline constexpr std::string_view kNotchBundleInContents = "Library/Helpers/Qel Vesk Notch.app";
// The one argument the notch app gets.
inline constexpr std::string_view kEmbeddedFlag = "--embutido";

inline constexpr Duration kRestartDelay = std::chrono::seconds(3);
inline constexpr Duration kRestartWindow = std::chrono::seconds(600);
inline constexpr std::uint32_t kMaxRestartsPerWindow = 3;
// How long a restart of the desktop app waits for its notch app to end after "quit".
inline constexpr Duration kNotchEndWait = std::chrono::seconds(5);

// How the notch's own threads reach the app: they post work to the main thread and read the app's clock
// through it while the app runs. The exit hand-over cuts it, so a reader that outlives the event loop
// never touches a finished app.
class NotchAppLink {
 public:
  explicit NotchAppLink(shell::App& app) : app_(&app) {}
  // Runs `task` on the main thread later; false once cut.
  bool post(std::function<void(shell::App&)> task);
  // The app's monotonic now; nothing once cut.
  std::optional<TimePoint> now();
  // Waits for a post or a clock reading under way, then refuses all later ones.
  void cut();

 private:
  std::mutex mu_;
  shell::App* app_;
};

// The tray's three notch items as setup creates them: "notch-open" (its text comes from
// refresh_notch_menu), the check item "notch-show" "Mostrar o Vesk no notch" (marked), "notch-settings"
// "Preferências do notch…"; all enabled, no accelerator. Fails with the shell's error. Main thread.
Result<NotchMenuItems> make_notch_menu_items(const shell::App& app);

// Registers the `Notch` state with the tray's three notch items, sets the items and starts the notch app
// when the user wants it. Once, from the setup hook, on the main thread.
void init_notch(shell::App& app, NotchMenuItems items);

// Starts the notch app unless one runs or the machine reported "sem-notch". Main thread.
void spawn_helper(shell::App& app);

// The executable to start, first match wins: the bundle named by QEL_VESK_NOTCH_APP (set, non-empty, valid
// UTF-8; not tested for existence), the copy inside the desktop app's bundle, the development location
// chosen at build time (each of those two only when it exists). Nothing when none applies.
std::optional<std::filesystem::path> find_notch_executable();

// Saves `notch_off` as the negation of `enabled`, then starts the notch app (with a fresh restart window)
// or tells it to quit, and refreshes the tray items. Answers `enabled`. Main thread.
bool set_notch_enabled(shell::App& app, bool enabled);
// The same without touching the settings: starts or stops the notch app and redraws its menu item.
bool apply_notch_enabled(shell::App& app, bool enabled);

// Whether the user wants the notch (`notch_off` false); true when the settings cannot be read.
bool notch_wanted(const shell::App& app);

// What the notch app reported: unknown until its first "pronto" or "sem-notch".
HasNotch notch_available(const shell::App& app);

// Sets the tray's notch items from `notch_off` and `has_notch`; shell errors are ignored. Main thread.
void refresh_notch_menu(shell::App& app);

// The actions of the tray's notch items ("notch-open", "notch-show", "notch-settings"); false for any other
// id. Main thread.
bool on_notch_menu_item(shell::App& app, std::string_view id);

// ---- line protocol ----------------------------------------------------------------------------------

// Writes `text` and "\n" to the notch app's input under its lock, in full. Answers whether the line was
// written: false when no notch app has an open input, and on a failed write, which closes the input.
bool send_line(const shell::App& app, std::string_view text);

// A line from the notch app, as the desktop app understands it.
struct NotchLine {
  enum class Kind {
    ignored,      // empty, malformed, an unknown word or a refused argument
    busy,         // "ocupado"
    free,         // "livre"
    open,         // "open" with a server path in `argument`
    ready,        // "pronto"
    no_notch,     // "sem-notch"
    turn_off,     // "desligar"
    session_ok,   // "sessao-ok" with the role in `argument`
    needs_login,  // "precisa-login"
  };
  Kind kind = Kind::ignored;
  std::string argument;
  bool operator==(const NotchLine&) const = default;
};

// Reads one line (its "\n", and a "\r" before it, already removed). `line` must be valid UTF-8.
NotchLine parse_notch_line(std::string_view line);

// Acts on one line of the notch app: state changes at once, everything that touches windows or menus
// posted to the main thread. Runs on the reader thread.
void handle_notch_line(Notch& notch, std::string_view line);

// ---- session hand-over ------------------------------------------------------------------------------

// Exactly "dono" or "pessoa".
bool valid_role(std::string_view role);
// One of the two prefixes chosen at build time, 20 to 200 bytes in all, only ASCII letters, digits, "-"
// and "_".
bool valid_session_token(std::string_view token);

// The script that asks the server's page for a session, when the page defines the hook.
inline constexpr std::string_view kSessionHookScript =
    "window.__QEL_VESK_NOTCH_SESSION__ && window.__QEL_VESK_NOTCH_SESSION__()";

// Has the main window run kSessionHookScript on the main thread, when the link still reaches the app.
void request_page_session(NotchAppLink* link);
// Runs kSessionHookScript in the main window, if there is one; errors are ignored. Main thread.
void eval_session_hook(shell::App& app);

// Tells the notch app "sair" and forgets the session handed over; nothing when the notch state is not
// registered.
void logout_helper(shell::App& app);

// The machine's name as the page shows it for the notch: the pretty host name, else the host name,
// cleaned by clean_device_name. Read once per process.
std::string device_name();
// Trims Unicode white space, drops control characters and keeps the first 50 characters; "Mac" for text
// that is not UTF-8 or ends up empty.
std::string clean_device_name(std::string_view raw);
// PRETTY_HOSTNAME of a machine-info file (systemd's /etc/machine-info), unquoted; nothing when absent.
std::optional<std::string> read_pretty_hostname(const std::filesystem::path& machine_info);

// ---- commands ---------------------------------------------------------------------------------------

// set_notch: `enabled` boolean; answers it.
Result<nlohmann::json> set_notch(shell::App& app, bool enabled);
// notch_settings: sends "settings"; null, also when the notch app is not running.
Result<nlohmann::json> notch_settings(shell::App& app);
// notch_session_request: `role` text; {"needed": boolean, "deviceName": text}, keys in that order.
Result<nlohmann::ordered_json> notch_session_request(shell::App& app, std::string_view role);
// notch_set_session: `token` text, `role` text; null, or "sem servidor", "sessão inválida",
// "notch desligado".
Result<nlohmann::json> notch_set_session(shell::App& app, std::string_view token, std::string_view role);
// notch_logout: null.
Result<nlohmann::json> notch_logout(shell::App& app);

// ---- exit -------------------------------------------------------------------------------------------

// The exit event's part: cuts the link of the reader threads, then writes "quit" to a running notch app
// and closes its input. Nothing when the notch state is not registered. Main thread.
void notch_at_exit(shell::App& app);
// After notch_at_exit(), when the app restarts: waits (real time, at most `limit`) until the notch app has
// ended and its reader has finished, so the new program starts a notch app of its own with this one gone.
// False, with one line on standard error, when it has not by then. Any thread.
bool wait_for_notch_end(const shell::App& app, Duration limit);

}  // namespace qv::desktop
