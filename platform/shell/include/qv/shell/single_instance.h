// The single-instance guard: the first launch of an app listens on a Unix socket in the abstract namespace
// named after the bundle identifier and the user id; a later launch by the same user finds it, hands over
// its arguments and working directory, and ends at once (exit code 0, before setup and before any window).
// Peers of another user are refused on both sides (SO_PEERCRED), so no other account can steer the app or
// squat its name to silence it.
#pragma once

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

// The socket name used for an identifier (without the leading NUL of the abstract namespace).
std::string single_instance_socket_name(std::string_view identifier);

}  // namespace qv::shell
