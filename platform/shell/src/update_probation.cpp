#include "qv/shell/update_probation.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "qv/log.h"

namespace qv::shell {

namespace {

// The number of an open socket of this user whose other end the parent process made, or -1.
int report_socket(const char* text) {
  if (text == nullptr || *text == '\0') return -1;
  const std::string_view digits(text);
  int fd = -1;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
  if (ec != std::errc() || end != digits.data() + digits.size() || fd < 3) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) return -1;
  if (peer.uid != ::getuid() || peer.pid != ::getppid()) return -1;
  return fd;
}

// An end that says nothing against the new version once it has come up: the user quit it (status 0), or
// something ended it on purpose (another copy retiring it, the session logging out).
bool ended_on_purpose(int code, int value) {
  if (code == CLD_EXITED) return value == 0;
  return code == CLD_KILLED && (value == SIGTERM || value == SIGINT || value == SIGHUP);
}

std::string why_it_ended(int status, bool reported) {
  std::string why;
  if (WIFSIGNALED(status)) {
    const char* name = ::sigabbrev_np(WTERMSIG(status));
    why = name ? "parou com o sinal SIG" + std::string(name)
               : "parou com o sinal " + std::to_string(WTERMSIG(status));
  } else {
    why = "saiu com o código " + std::to_string(WEXITSTATUS(status));
  }
  return why + (reported ? " depois de iniciar" : " ao iniciar");
}

std::string seconds_text(Duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// StartReport

StartReport::~StartReport() {
  if (fd_ >= 0) ::close(fd_);
}

StartReport::StartReport(StartReport&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

StartReport& StartReport::operator=(StartReport&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

StartReport StartReport::take_from_environment() {
  const std::string name(kStartReportEnv);
  const char* value = std::getenv(name.c_str());
  const int fd = report_socket(value);
  ::unsetenv(name.c_str());
  if (fd < 0) return {};
  // Not handed on to what this program starts (the desktop's notch app).
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return StartReport(fd);
}

void StartReport::send() {
  if (fd_ < 0) return;
  [[maybe_unused]] const ssize_t sent = ::send(fd_, "1", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(std::exchange(fd_, -1));
}

// ---------------------------------------------------------------------------------------------------------
// UpdateProbation

UpdateProbation::UpdateProbation(Relaunch program, InstalledUpdate installed, pid_t pid, int report_fd,
                                 int pid_fd)
    : program_(std::move(program)),
      installed_(std::move(installed)),
      pid_(pid),
      report_fd_(report_fd),
      pid_fd_(pid_fd),
      started_(std::chrono::steady_clock::now()) {}

UpdateProbation::~UpdateProbation() {
  close_all();
}

UpdateProbation::UpdateProbation(UpdateProbation&& other) noexcept
    : program_(std::move(other.program_)),
      installed_(std::move(other.installed_)),
      pid_(std::exchange(other.pid_, -1)),
      report_fd_(std::exchange(other.report_fd_, -1)),
      pid_fd_(std::exchange(other.pid_fd_, -1)),
      started_(other.started_) {}

UpdateProbation& UpdateProbation::operator=(UpdateProbation&& other) noexcept {
  if (this != &other) {
    close_all();
    program_ = std::move(other.program_);
    installed_ = std::move(other.installed_);
    pid_ = std::exchange(other.pid_, -1);
    report_fd_ = std::exchange(other.report_fd_, -1);
    pid_fd_ = std::exchange(other.pid_fd_, -1);
    started_ = other.started_;
  }
  return *this;
}

void UpdateProbation::close_all() {
  if (report_fd_ >= 0) ::close(std::exchange(report_fd_, -1));
  if (pid_fd_ >= 0) ::close(std::exchange(pid_fd_, -1));
}

Result<UpdateProbation> UpdateProbation::start(const Relaunch& program, InstalledUpdate& installed) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return fail(std::string("socketpair falhou: ") + std::strerror(errno));
  auto pid =
      start_detached_with(program, ends[1], std::string(kStartReportEnv) + "=" + std::to_string(ends[1]));
  ::close(ends[1]);
  if (!pid) {
    ::close(ends[0]);
    return fail(pid.error());
  }
  // Wakes the watch when the new program ends; where the kernel has none, the watch looks every 50 ms.
  const int pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
  return UpdateProbation(program, std::move(installed), *pid, ends[0], pid_fd);
}

bool UpdateProbation::finish(std::string_view area) {
  if (pid_ < 0) return false;
  const auto deadline = started_ + installed_.updater.probation();
  bool reported = false;
  // The report, or the end of the socket without one: either way nothing more comes on it.
  auto take_report = [&] {
    if (report_fd_ < 0) return;
    char byte = 0;
    const ssize_t got = ::recv(report_fd_, &byte, 1, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    reported = reported || got == 1;
    ::close(std::exchange(report_fd_, -1));
  };
  std::optional<int> ended;
  for (;;) {
    // Ended, not yet reaped: its process id, and with it its group's, stays ours until the wait below.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      // A report it sent before it ended is waiting on the socket.
      take_report();
      // Quit by the user after it had come up: its processes end their own way.
      const bool quit = reported && ended_on_purpose(info.si_code, info.si_status);
      if (!quit) ::kill(-pid_, SIGKILL);  // what it left running (the desktop's notch app)
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      ended = status;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      take_report();
      break;
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (report_fd_ >= 0) fds[count++] = {report_fd_, POLLIN, 0};
    if (pid_fd_ >= 0) fds[count++] = {pid_fd_, POLLIN, 0};
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (pid_fd_ < 0) wait = std::min(wait, std::chrono::milliseconds(50));
    if (::poll(fds, count, static_cast<int>(wait.count())) > 0 && report_fd_ >= 0 && fds[0].revents != 0)
      take_report();
  }

  std::string why;
  if (ended) {
    // Quit by the user, or ended by someone else, after it had come up: not a failed start.
    const bool on_purpose = WIFEXITED(*ended) ? ended_on_purpose(CLD_EXITED, WEXITSTATUS(*ended))
                                              : ended_on_purpose(CLD_KILLED, WTERMSIG(*ended));
    if (!reported || !on_purpose) why = why_it_ended(*ended, reported);
  } else if (!reported) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    why = "não disse em " + seconds_text(installed_.updater.probation()) + " que estava rodando";
  }
  close_all();
  pid_ = -1;

  if (why.empty()) {
    // Released first, so the removal meets no hold of this process on the folder.
    installed_.hold.release();
    Updater::remove_previous(installed_.previous);
    return true;
  }
  const Status back = roll_back(installed_, area);
  log_failed_start(area, installed_, why, back, back.ok());
  if (back) {
    if (auto again = start_previous(program_, installed_); !again)
      log_line(area, "reinício: " + again.error());
  }
  return false;
}

Status roll_back(InstalledUpdate& installed, std::string_view area) {
  // Remembered first: whatever happens next, this version is not fetched again.
  if (auto remembered = installed.updater.remember_failed_start(installed.version); !remembered)
    log_line(area, "não consegui guardar a versão " + installed.version +
                       ", que não iniciou: " + remembered.error());
  Status back = installed.updater.put_back(installed.previous);
  installed.hold.release();
  return back;
}

Status start_previous(const Relaunch& program, const InstalledUpdate& installed) {
  const FailedUpdates unsaved = installed.updater.unsaved_failures();
  if (unsaved.empty()) return start_detached(program);
  auto started = start_detached_with(
      program, -1, std::string(kFailedUpdatesEnv) + "=" + failed_updates_env_value(unsaved));
  if (!started) return fail(started.error());
  return {};
}

void log_failed_start(std::string_view area, const InstalledUpdate& installed, std::string_view why,
                      const Status& rolled_back, bool restarting) {
  std::string line = "a versão " + installed.version + " não iniciou (" + std::string(why) + "); ";
  if (!rolled_back) {
    line += "não consegui pôr a versão anterior de volta: " + rolled_back.error();
  } else {
    line += restarting ? "a versão anterior voltou e inicia no lugar dela" : "a versão anterior voltou";
  }
  log_line(area, line);
}

}  // namespace qv::shell
