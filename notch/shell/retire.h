// Retiring stand-alone copies of the notch app. An embedded notch app is the only one the user should
// see, so at start it asks other running stand-alone copies to end and moves stand-alone installations to
// the Trash.
//
// Running copies are found in /proc. A process is asked to end (SIGTERM, through a pidfd so a reused
// process id is never hit) only when everything holds: it runs as our user, in our login session (the
// same XDG_RUNTIME_DIR), its executable is named VeskNotch and is not the one this process runs from,
// and it was not started with "--embutido". So a test run, which has a runtime folder of its own, never
// ends a developer's copy, and a sibling embedded copy is left to its own desktop app.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "qv/sys/workspace.h"

namespace qv::notch {

inline constexpr std::string_view kNotchExecutableName = "VeskNotch";
inline constexpr std::string_view kNotchBundleName = "Qel Vesk Notch.app";

// The ".app" folder around `exe` when it lies at "<bundle>/Contents/MacOS/<exe>"; else nothing.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& exe);

// Where a stand-alone notch app is installed on Linux, in this order: "/opt/Qel Vesk Notch.app" and
// "<home>/Applications/Qel Vesk Notch.app".
std::vector<std::filesystem::path> standalone_install_places(const std::filesystem::path& home);

// The command line of the process whose /proc folder is `proc_dir` ("/proc/self" for this one).
std::vector<std::string> process_arguments(const std::filesystem::path& proc_dir);

// Whether `folder` is a notch app bundle: a folder holding Contents/MacOS/VeskNotch as a regular file.
bool is_notch_bundle(const std::filesystem::path& folder);

struct RetireScope {
  std::filesystem::path proc = "/proc";
  pid_t self = 0;
  uid_t uid = 0;
  // This process's XDG_RUNTIME_DIR; without one no session can be matched and nothing is ended.
  std::optional<std::string> runtime_dir;
  // The executable this process runs from, and its bundle (OWN), resolved.
  std::filesystem::path own_exe;
  std::optional<std::filesystem::path> own_bundle;
  // The stand-alone install places to clear.
  std::vector<std::filesystem::path> candidates;
};

// The scope of this process: its pid, uid, runtime folder, executable, bundle, and the install places
// under $HOME.
RetireScope retire_scope_of_this_process();

// The running stand-alone copies that `scope` allows ending, by process id.
std::vector<pid_t> standalone_copies(const RetireScope& scope);

// Asks every copy of standalone_copies() to end, then moves each candidate that is a notch bundle and
// not OWN to the Trash, reporting each move and each failure as one line on `err`. The update folders
// that no process holds beside a candidate moved to the Trash, or with nothing left at its place, are
// removed as a start-up sweep removes them. Never fails.
void retire_standalone_app(const RetireScope& scope, sys::Workspace& workspace, std::ostream& err);

}  // namespace qv::notch
