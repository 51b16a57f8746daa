// The dispatcher of the page commands.
#pragma once

#include "qv/shell/invoke.h"

namespace qv::desktop {

// Handles every command that passed the shell's checks. The commands themselves arrive with their own
// features; until then each call is answered with an error that says the command is not available.
bool invoke_handler(shell::Invocation& call);

}  // namespace qv::desktop
