// Failures that have no caller to report to: one line each on standard error, prefixed by their area
// ("notch: ...", "atualização: ..."). Never pass a secret (token, verifier, code) or a URL query here.
#pragma once

#include <string_view>

namespace qv {

// Writes "<area>: <message>\n" in one write, so lines from several threads never interleave.
void log_line(std::string_view area, std::string_view message);
// Writes the message as it is, followed by a newline, in one write.
void log_plain(std::string_view message);

}  // namespace qv
