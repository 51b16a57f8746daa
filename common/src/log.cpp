#include "qv/log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

void open_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number, which is `fd` once those below it are open.
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || null == fd) continue;
    ::dup2(null, fd);
    ::close(null);
  }
}

bool debug_enabled() {
  static const bool on = [] {
    const char* v = std::getenv("QV_DEBUG");
    return v != nullptr && *v != '\0' && std::string_view(v) != "0";
  }();
  return on;
}

void log_debug(std::string_view area, std::string_view message) {
  if (debug_enabled()) log_line(area, message);
}

namespace {
// Milliseconds since the process was started, from its start time on the boot-time clock (to the tick of
// that clock, 10 ms); -1 when it cannot be read.
double ms_since_process_start() {
  std::ifstream in("/proc/self/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // Field 22, the start time in clock ticks after boot; the fields after the name start at 3.
  std::size_t at = close + 2;
  for (int field = 3; field < 22 && at != std::string::npos; ++field) at = stat.find(' ', at) + 1;
  if (at == std::string::npos || at == 0) return -1;
  const double ticks = std::strtod(stat.c_str() + at, nullptr);
  timespec now{};
  if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
  const double now_ms = static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
  return now_ms - ticks * 1000 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}
}  // namespace

StepTimer::StepTimer(std::string area) : area_(std::move(area)), last_(std::chrono::steady_clock::now()) {}

void StepTimer::done(std::string_view step) {
  if (!debug_enabled()) return;
  const auto now = std::chrono::steady_clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - last_).count();
  char text[96];
  std::snprintf(text, sizeof text, " %.1f ms (%.0f ms desde o início do processo)", ms,
                ms_since_process_start());
  log_line(area_, std::string(step) + text);
  last_ = std::chrono::steady_clock::now();
}

void log_plain(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  write_all(line);
}

}  // namespace qv
