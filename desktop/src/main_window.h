// The setup hook, the main window and its window-event handler.
#pragma once

#include <string>

#include "qv/result.h"
#include "qv/shell/app.h"

namespace qv::desktop {

// How long a remembered notification may still be opened by focusing the main window.
inline constexpr Duration kNotificationTtl = std::chrono::seconds(600);

// The setup hook: runs once on the main thread when the event loop is ready.
Status setup(shell::App& app);
// Setup's steps from the start-at-login query on (tray, notch, updates, menus, deep links, shortcuts),
// which the first page does not need; setup leaves them to the loop's first turn.
Status setup_after_window(shell::App& app);

// The window-event handler: closing "main" hides it; "main" gaining the focus opens the page of a
// notification remembered less than kNotificationTtl ago.
void on_window_event(shell::Window window, shell::WindowEvent& event);

// Shows, unminimizes and focuses the main window, each failure ignored; nothing when there is none. Any
// thread: from elsewhere the requests are posted to the main thread.
void show_main_window(shell::App& app);

// The main window's settings for a first page.
shell::WindowOptions main_window_options(std::string first_page);

// The page the main window opens at start: the server's start path, or the local start page.
std::string first_page(shell::App& app);

}  // namespace qv::desktop
