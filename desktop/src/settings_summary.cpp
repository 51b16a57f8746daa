/*
 * Gathers values kept by several parts of the app into the one JSON object the settings page
 * shows. get_settings first reads each source into a local, then fills the object from those
 * locals. No lock spans the reads, so the values need not belong to the same instant. ordered_json
 * keeps keys in insertion order, so moving an assignment changes the output.
 */
#include "settings_summary.h"

#include "navigation.h"
#include "notch.h"
#include "settings_store.h"
#include "state.h"
#include "tray.h"

namespace qv::desktop {
namespace {

// The version of a verified download waiting to be installed.
nlohmann::ordered_json ready_update(const shell::App& app) {
  auto updates = updates_state(app);
  auto version = updates->pending.with_or_die("Updates.pending", [](std::optional<DownloadedUpdate>& p) {
    // The text is copied while the lock is held, so nothing points into the pending download
    // afterwards.
    return p ? std::optional<std::string>(p->update.version) : std::nullopt;
  });
  if (!version) return nullptr;
  return *version;
}

}  // namespace

nlohmann::ordered_json get_settings(shell::App& app) {
  // Read in this order; each read takes its own lock and lets it go.
  const ShortcutTexts shortcuts = configured_shortcuts(app);
  const std::optional<Url> server = configured_server(app);
  const bool autostart = starts_at_login(app);
  const std::string& version = app.identity().version;
  const bool auto_update = auto_update_enabled(app);
  nlohmann::ordered_json update_ready = ready_update(app);
  const bool notch_enabled = notch_wanted(app);
  const HasNotch has_notch = notch_available(app);

  nlohmann::ordered_json notch = nlohmann::ordered_json::object();
  notch["enabled"] = notch_enabled;
  // Three outcomes share this field: null for unknown, true for yes, false for anything else.
  notch["available"] = has_notch == HasNotch::unknown ? nlohmann::ordered_json(nullptr)
                                                      : nlohmann::ordered_json(has_notch == HasNotch::yes);
  notch["kind"] = "notch";

  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["server"] = server ? nlohmann::ordered_json(server->href()) : nlohmann::ordered_json(nullptr);
  out["autostart"] = autostart;
  out["shortcutChat"] = shortcuts.chat;
  out["shortcutVoice"] = shortcuts.voice;
  out["version"] = version;
  out["autoUpdate"] = auto_update;
  out["updateReady"] = std::move(update_ready);
  out["notch"] = std::move(notch);
  return out;
}

}  // namespace qv::desktop
