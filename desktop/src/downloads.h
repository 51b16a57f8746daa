// Downloads of the main window: each one is followed from request to end, the page hears of every step
// through the window event "vesk-download", and its end shows a desktop notification.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qv/shell/app.h"

namespace qv::desktop {

// The download handler of the main window; always lets the download go on, at the destination the web
// view proposed.
bool on_download(shell::Window window, shell::DownloadEvent& event);

// Dispatches CustomEvent("vesk-download") on the main window with {"name","state","url"} as its detail
// (name null when absent); nothing without a main window.
void emit_download_event(shell::App& app, std::string_view url, std::string_view state,
                         const std::optional<std::string>& name);

// The file name shown for a download's path: its last component as text, with invalid byte sequences
// replaced by U+FFFD; "arquivo" when there is none.
std::string download_file_name(const std::optional<std::filesystem::path>& path);

}  // namespace qv::desktop
