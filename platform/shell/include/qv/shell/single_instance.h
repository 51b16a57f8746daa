// The single-instance guard, one instance per login session: the first launch of an app takes a lock and
// listens on a Unix socket named after the bundle identifier in the user's runtime folder
// ($XDG_RUNTIME_DIR, one per login session); a later launch in the same session finds it, hands over its
// arguments and working directory, and ends at once (exit code 0, before setup and before any window).
// Launches in other sessions have other runtime folders and run on their own. The folder must be the
// user's and private, and peers of another user are refused on both sides (SO_PEERCRED), so no other
// account can steer the app or silence it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qv/shell/app.h"

namespace qv::shell {

// Called on the main thread of the running instance with the later launch's arguments (argv, program
// first) and its working directory. The arguments then go to the deep-link plugin, when the app has one.
using SecondInstanceHandler = std::function<void(App& app, std::vector<std::string> args, std::string cwd)>;

// The plugin "single-instance". Give it to the builder first, so nothing else starts in a second launch.
std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceHandler on_second_instance);

// The socket's path for an identifier in a runtime folder; its lock file is the same path plus ".lock".
std::filesystem::path single_instance_socket_path(const std::filesystem::path& runtime_dir,
                                                  std::string_view identifier);

}  // namespace qv::shell
