#include "qv/shell/update_probation.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "qv/atomic_file.h"
#include "qv/log.h"
#include "qv/semver.h"
#include "qv/shell/folder_hold.h"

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

constexpr std::string_view kRecordSuffix = ".probation";

// Whether `path` still names the file open at `fd` (a record is removed, never rewritten in place of
// another). Async-signal-safe.
bool names_open_file(const char* path, int fd) {
  struct stat open_file {};
  struct stat named {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(path, &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino;
}

// A record's contents: the version on probation and how often it has started under it (every later line,
// whole or not, is a start).
struct RecordText {
  std::string version;
  int starts = 0;
};

RecordText read_record(int fd) {
  std::string text(4096, '\0');
  const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  RecordText out;
  std::size_t at = 0;
  for (bool first = true; at < text.size(); first = false) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(at, end - at);
    if (first) {
      out.version = std::string(line);
    } else if (!line.empty()) {
      ++out.starts;
    }
    at = end + 1;
  }
  return out;
}

// `launch`'s arguments for the program of the bundle folder that `installed` updates, whichever version
// it holds.
Relaunch bundle_program(const Relaunch& launch, const InstalledUpdate& installed) {
  return {installed.updater.program_for(installed.previous), launch.args};
}

// The version that the bundle folder `folder` holds (the first line of its version file); empty when it
// has none that can be read.
std::string bundle_version_of(const std::filesystem::path& folder) {
  auto text = read_file(folder / kBundleVersionFile, 256);
  if (!text) return {};
  return text->substr(0, text->find('\n'));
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

Result<UpdateProbation> UpdateProbation::start(const Relaunch& launch, InstalledUpdate& installed) {
  const Relaunch program = bundle_program(launch, installed);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return fail(std::string("socketpair falhou: ") + std::strerror(errno));
  // With a standard descriptor closed (an app started with "2>&-"), an end would take its number: the new
  // program would refuse it, and what it writes to standard error would read as its report.
  for (int& end : ends) {
    if (end > 2) continue;
    const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, 3);
    const int err = errno;
    ::close(end);
    end = moved;
    if (moved < 0) {
      for (const int e : ends) {
        if (e >= 0) ::close(e);
      }
      return fail(std::string("socketpair falhou: ") + std::strerror(err));
    }
  }
  // Its probation record lies beside the previous bundle since before the exchange
  // (Updater::install_keeping_previous()): should this process be killed from here on, the next start
  // finishes the probation (resume_probation()).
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
  const int end_fd = installed_.updater.probation_end_fd();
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
    pollfd end{end_fd, POLLIN, 0};
    if (end_fd >= 0 ? ::poll(&end, 1, 0) > 0 : now >= deadline) {
      take_report();
      break;
    }
    pollfd fds[3];
    nfds_t count = 0;
    if (report_fd_ >= 0) fds[count++] = {report_fd_, POLLIN, 0};
    if (pid_fd_ >= 0) fds[count++] = {pid_fd_, POLLIN, 0};
    if (end_fd >= 0) fds[count++] = end;
    auto wait = end_fd >= 0 ? std::chrono::milliseconds(-1)
                            : std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (pid_fd_ < 0 && (wait.count() < 0 || wait > std::chrono::milliseconds(50)))
      wait = std::chrono::milliseconds(50);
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
    keep_installed(installed_);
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

void keep_installed(InstalledUpdate& installed) {
  // The record first, while the hold lasts: once it is gone, the previous bundle is a leftover like any
  // other, and no start takes it for the previous bundle of an open probation.
  (void)::unlink(probation_record_of(installed.previous).c_str());
  // Released first, so the removal meets no hold of this process on the folder.
  installed.hold.release();
  Updater::remove_previous(installed.previous);
}

Status roll_back(InstalledUpdate& installed, std::string_view area) {
  // Remembered first: whatever happens next, this version is not fetched again.
  if (auto remembered = installed.updater.remember_failed_start(installed.version); !remembered)
    log_line(area, "não consegui guardar a versão " + installed.version +
                       ", que não iniciou: " + remembered.error());
  Status back = installed.updater.put_back(installed.previous);
  // Removed while the hold lasts, so no other start takes the probation for one still open.
  if (back) (void)::unlink(probation_record_of(installed.previous).c_str());
  installed.hold.release();
  return back;
}

std::string failed_updates_hand_on(const Updater& updater) {
  const FailedUpdates unsaved = updater.unsaved_failures();
  if (unsaved.empty()) return {};
  return std::string(kFailedUpdatesEnv) + "=" + failed_updates_env_value(unsaved);
}

Status start_previous(const Relaunch& launch, const InstalledUpdate& installed) {
  return start_detached(bundle_program(launch, installed), failed_updates_hand_on(installed.updater));
}

std::filesystem::path probation_record_of(const std::filesystem::path& previous) {
  return previous.string() + std::string(kRecordSuffix);
}

// ---------------------------------------------------------------------------------------------------------
// ProbationRecord

namespace {

// The record that a signal ending the program passes first, and the signals whose handler that is. Set on
// the main thread only, while no such signal is handled.
volatile sig_atomic_t g_ending_record_fd = -1;
char g_ending_record_path[PATH_MAX];
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
bool g_ending_handled[std::size(kEndingSignals)] = {};

extern "C" void pass_then_end(int sig) {
  const int saved = errno;
  const int fd = g_ending_record_fd;
  if (fd >= 0 && names_open_file(g_ending_record_path, fd)) (void)::unlink(g_ending_record_path);
  errno = saved;
  // Blocked while this handler runs: delivered, with its default action, as it returns.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void pass_on_ending_signals(int fd, const std::filesystem::path& path) {
  const std::string& name = path.native();
  if (g_ending_record_fd >= 0 || name.size() >= sizeof g_ending_record_path) return;
  std::memcpy(g_ending_record_path, name.c_str(), name.size() + 1);
  g_ending_record_fd = fd;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    struct sigaction was {};
    if (::sigaction(kEndingSignals[i], nullptr, &was) != 0 || (was.sa_flags & SA_SIGINFO) != 0 ||
        was.sa_handler != SIG_DFL)
      continue;  // the program's own handling (its exit path) stays
    struct sigaction sa {};
    sa.sa_handler = pass_then_end;
    sigemptyset(&sa.sa_mask);
    g_ending_handled[i] = ::sigaction(kEndingSignals[i], &sa, nullptr) == 0;
  }
}

void stop_passing_on_ending_signals(int fd) {
  if (fd < 0 || g_ending_record_fd != fd) return;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (!std::exchange(g_ending_handled[i], false)) continue;
    // A handler installed since (the program's own) stays.
    struct sigaction now {};
    if (::sigaction(kEndingSignals[i], nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
        now.sa_handler == pass_then_end)
      ::signal(kEndingSignals[i], SIG_DFL);
  }
  g_ending_record_fd = -1;
}

}  // namespace

ProbationRecord::~ProbationRecord() {
  release();
}

ProbationRecord::ProbationRecord(ProbationRecord&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), reported_(other.reported_) {}

ProbationRecord& ProbationRecord::operator=(ProbationRecord&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    reported_ = other.reported_;
  }
  return *this;
}

void ProbationRecord::release() {
  stop_passing_on_ending_signals(fd_);
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void ProbationRecord::reported() {
  reported_ = true;
  if (fd_ >= 0) pass_on_ending_signals(fd_, path_);
}

void ProbationRecord::pass() {
  if (fd_ < 0) return;
  // The old process that watched may have removed it already.
  if (names_open_file(path_.c_str(), fd_)) (void)::unlink(path_.c_str());
  release();
}

void ProbationRecord::quit() {
  if (reported_) pass();
  release();
}

Duration time_until_passed(TimePoint started, TimePoint now, Duration probation) {
  return std::max(Duration::zero(), started + probation - now);
}

ResumedProbation resume_probation(const Updater& updater, std::string_view area) {
  namespace fs = std::filesystem;
  ResumedProbation out;
  const auto bundle = updater.bundle_folder();
  if (!bundle) return out;
  const std::string prefix = "." + bundle->filename().string() + ".update-";
  std::vector<fs::path> records;
  std::error_code ec;
  for (fs::directory_iterator it(bundle->parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(kRecordSuffix)) records.push_back(it->path());
  }
  for (const fs::path& path : records) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    ProbationRecord record(fd, path);
    // Only this account's: where others may add files beside the bundle, another account's record could
    // otherwise put a folder of theirs in place of the bundle and have it started.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) continue;
    // Held: a copy of this version runs on probation now, or another start finishes it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !names_open_file(path.c_str(), fd)) continue;
    const std::string name = path.filename().string();
    const fs::path previous = path.parent_path() / name.substr(0, name.size() - kRecordSuffix.size());
    const RecordText text = read_record(fd);
    const auto version = parse_semver(text.version);
    const bool gone = !fs::is_directory(fs::symlink_status(previous, ec));
    // Nothing is left to finish for a record of another version (the old process put the previous bundle
    // back and was killed before it removed the record; or it was killed before the exchange and this is
    // the version it ran), for one whose previous bundle is gone, or for one whose folder holds the version
    // on probation itself: the exchange never took place (a version installed again over itself tells
    // only so).
    if (!version || compare_semver(*version, updater.current_version()) != 0 || gone ||
        bundle_version_of(previous) == text.version) {
      // An installation that is still on its way, or a process that watches, has the folder held.
      if (!gone) {
        if (auto held = try_hold_folder(previous); !held && held.error().held_elsewhere()) continue;
      }
      (void)::unlink(path.c_str());
      continue;
    }
    if (out.outcome != ResumedProbation::Outcome::none) continue;
    if (text.starts == 0) {
      const std::string line = "started " + std::to_string(::getpid()) + "\n";
      // Added, never rewritten: a start cut short while it marks leaves at worst part of a line, which
      // still counts as a start.
      if (::lseek(fd, 0, SEEK_END) < 0 ||
          ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        log_line(area, "não consegui marcar o período de teste da versão " + text.version + ": " +
                           std::strerror(errno));
      }
      out.outcome = ResumedProbation::Outcome::on_probation;
      out.record = std::move(record);
      continue;
    }
    // It started under this record and never passed, and no process watches it any more: an old process
    // that still does holds the previous bundle, or the bundle once it has put the previous one back.
    auto previous_hold = hold_folder(previous);
    if (!previous_hold) continue;
    auto bundle_hold = hold_folder(*bundle);
    if (!bundle_hold) continue;
    InstalledUpdate installed{updater, previous, text.version, std::move(*previous_hold)};
    const Status back = roll_back(installed, area);
    log_failed_start(area, installed, "parou antes do fim do período de teste, quando ninguém mais a vigiava",
                     back, back.ok());
    if (back) {
      out.outcome = ResumedProbation::Outcome::rolled_back;
      out.program = updater.program_for(previous);
      out.hand_on = failed_updates_hand_on(updater);
    }
  }
  return out;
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
