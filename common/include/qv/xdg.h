// XDG base directories, read from the environment with the standard fallbacks under $HOME.
#pragma once

#include <filesystem>

namespace qv::xdg {

std::filesystem::path home();
std::filesystem::path config_home();   // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path data_home();     // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path cache_home();    // $XDG_CACHE_HOME or ~/.cache
std::filesystem::path runtime_dir();   // $XDG_RUNTIME_DIR, or a private folder under the temp dir
std::filesystem::path downloads_dir(); // XDG_DOWNLOAD_DIR from user-dirs.dirs, or ~/Downloads

}  // namespace qv::xdg
