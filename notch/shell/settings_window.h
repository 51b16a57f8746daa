// The notch app's one ordinary window, its settings: who is signed in and the way to the account's
// settings on the server, the updater's state and buttons when the app runs alone, and the preferences
// (the notch sounds and, alone, starting at login). The window is made once, on the first show, and kept:
// closing it only hides it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "notch_model.h"
#include "notch_updater.h"
#include "qv/result.h"
#include "qv/ui/view.h"
#include "vesk_store.h"

namespace qv::notch {

inline constexpr std::string_view kSettingsTitle = "Qel Vesk no notch";
inline constexpr ui::Size kSettingsSize{460, 640};

// Starting the stand-alone notch at login.
class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  // Whether it starts at login now.
  virtual bool enabled() = 0;
  // Switches it on or off; the error's description when it cannot.
  virtual Status set(bool on) = 0;
};

// An XDG autostart entry named after `identifier` that starts the running program: on while the file
// exists and is not switched off (Hidden=true).
std::unique_ptr<LaunchAtLogin> make_autostart_launch_at_login(std::string identifier, std::string name);

struct SettingsContext {
  NotchModel& model;
  VeskStore& store;
  // Embedded in the desktop app: no updates card and no start at login.
  bool embedded = false;
  // Alone: the app's updater and its start at login.
  NotchUpdater* updater = nullptr;
  LaunchAtLogin* launch_at_login = nullptr;
};

// The text after "Conectado como " for a role.
std::string role_name(Role role);
// The account page for a role: "/conta" for a member, "/configuracoes/aparelho" for the owner.
std::string account_path(Role role);

// The window's root view, 460 × 640 points. Rebuilds when what it shows changes.
class SettingsView {
 public:
  explicit SettingsView(SettingsContext context);
  ~SettingsView();
  SettingsView(const SettingsView&) = delete;
  SettingsView& operator=(const SettingsView&) = delete;

  ui::View body() const;

 private:
  struct Watches;
  // The start-at-login state when the view was first shown.
  bool first_launch_at_login() const;
  SettingsContext context_;
  std::unique_ptr<Watches> watches_;
  mutable std::optional<bool> first_launch_at_login_;
};

// What shows the settings window: a toolkit window hosting a root view.
class SettingsWindow {
 public:
  virtual ~SettingsWindow() = default;
  // Brings the window to the front (showing it again after a close) and gives it the keyboard.
  virtual void present() = 0;
};
using SettingsWindowFactory = std::function<std::unique_ptr<SettingsWindow>(std::function<ui::View()> root)>;

// Makes the window on the first show and keeps it for the life of the process.
class SettingsWindowController {
 public:
  SettingsWindowController(SettingsContext context, SettingsWindowFactory factory);
  ~SettingsWindowController();
  void show();
  bool has_window() const { return window_ != nullptr; }

 private:
  SettingsContext context_;
  SettingsWindowFactory factory_;
  std::unique_ptr<SettingsView> view_;
  std::unique_ptr<SettingsWindow> window_;
};

}  // namespace qv::notch
