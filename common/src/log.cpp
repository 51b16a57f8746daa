#include "qv/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace qv {

namespace {
void write_all(const std::string& s) {
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}
}  // namespace

void log_line(std::string_view area, std::string_view message) {
  std::string line;
  line.reserve(area.size() + message.size() + 3);
  line.append(area).append(": ").append(message).push_back('\n');
  write_all(line);
}

void log_plain(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  write_all(line);
}

}  // namespace qv
