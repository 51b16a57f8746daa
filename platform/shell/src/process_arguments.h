// The calling process's own command line.
#pragma once

#include <string>
#include <vector>

namespace qv::shell {

// argv of this process, program first, read from /proc/self/cmdline; empty when it cannot be read.
std::vector<std::string> process_arguments();

}  // namespace qv::shell
