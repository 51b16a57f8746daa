// Failures that have no caller to report to: one line each on standard error, prefixed by their area
// ("notch: ...", "atualização: ..."). Never pass a secret (token, verifier, code) or a URL query here.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace qv {

// Writes "<area>: <message>\n" in one write, so lines from several threads never interleave.
void log_line(std::string_view area, std::string_view message);
// Writes the message as it is, followed by a newline, in one write.
void log_plain(std::string_view message);

// Opens /dev/null on each of the standard descriptors 0 to 2 that is closed (a program started with "2>&-",
// or by one that was), so that no file the program opens takes one of those numbers, to be written by what
// goes to standard error or handed on to what it starts. First thing in main, before any thread starts.
void open_closed_standard_descriptors();

// Lines for developers (where start-up spends its time, say): written like log_line, but only when the
// environment variable QV_DEBUG is set to anything but "" or "0" at the first call.
bool debug_enabled();
void log_debug(std::string_view area, std::string_view message);

// Times the steps of something that runs once (start-up): each done() writes one debug line with the
// step's own time, from the previous done() or from construction, and the time since the process started.
// Costs nothing when debug lines are off.
class StepTimer {
 public:
  explicit StepTimer(std::string area);
  void done(std::string_view step);

 private:
  std::string area_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace qv
