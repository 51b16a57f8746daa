// Opening server paths in the main window and keeping `member_area` in step with the pages it shows.
// Everything here runs on the main thread, except configured_server, which any thread may call.
#pragma once

#include <optional>
#include <string_view>

#include "qv/shell/app.h"
#include "qv/url.h"
#include "server_paths.h"

namespace qv::desktop {

// The label of the main window.
inline constexpr std::string_view kMainWindow = "main";

// The stored server address, parsed; nothing when none is stored, it does not parse, or the settings
// cannot be read.
std::optional<Url> configured_server(const shell::App& app);

// Whether server paths open at the root: the page the main window shows decides; when it says nothing
// (another origin, a neutral path, no window yet) the stored `member_area` does.
bool in_member_area(shell::App& app);

// The embedded start page as the shell serves it.
Url local_start_url();

// Opens a member-area path of the server in the main window (the local start page when no server is
// configured) and brings the window forward. The caller has checked the path's form.
void open_main_at(shell::App& app, std::string_view path);

// Forgets the remembered notification; nothing when that state is not registered.
void clear_pending_notification(shell::App& app);

// The main window's page-load handler: a finished load of an admin or member page of the server stores
// that area in the settings.
void on_page_load(shell::Window window, const shell::PageLoadEvent& event);

}  // namespace qv::desktop
