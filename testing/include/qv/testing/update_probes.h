// What the update probes (small programs that install a release of their own bundle and restart into it)
// and their tests share: how a release of a probe behaves once started, the tree of a bundle folder to
// compare before and after, and the wait for every process a run led to.
// Header-only: the probes link nothing of testing/.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "qv/testing/files.h"

namespace qv::testing {

// A release of a probe, as its bundle's Contents/Resources/probe file describes it (none: it reports that
// it runs and ends):
//   "exit-1"      ends with status 1 before reporting
//   "crash <ms>"  reports, and <ms> later dies of SIGSEGV
//   "hang"        never reports, and runs until it is ended (at most 30 s, so a watcher that fails to end
//                 it does not hold the test for good)
//   "stay"        reports and runs until the process that started it and watches it has ended
//   "outlive <ms>" as "stay", then dies of SIGSEGV <ms> after that process has ended
//   "term"        reports, and is then ended by SIGTERM (as another copy that retires it would end it)
// Once it has reported, a release writes the line "reported" to its standard output when that is a pipe:
// the event on which a test ends the probation or kills the process that watches it. One that hangs writes
// "hanging" there instead, once it has started: the event on which a test ends its probation unreported.
struct ProbeRelease {
  std::string behaviour;
  int delay_ms = 0;

  static ProbeRelease of_bundle_resources(const std::filesystem::path& resources) {
    ProbeRelease r;
    std::ifstream in(resources / "probe");
    in >> r.behaviour >> r.delay_ms;
    return r;
  }
  bool exits_at_once() const { return behaviour == "exit-1"; }
  // Whether it never reports; then it ends by SIGALRM in 30 s unless it is ended first.
  bool hangs() const {
    if (behaviour != "hang") return false;
    ::alarm(30);
    say("hanging\n");
    return true;
  }

  // What it does once it has reported: nothing, or it crashes, or it waits for the end of `watcher` (the
  // parent that handed it the report, as it was at start; 0: none, nothing to wait for).
  void after_report(pid_t watcher) const {
    say("reported\n");
    if (behaviour == "crash") crash_after(delay_ms);
    if (behaviour == "term") ::raise(SIGTERM);
    if ((behaviour == "stay" || behaviour == "outlive") && watcher > 0) {
      const int fd = static_cast<int>(::syscall(SYS_pidfd_open, watcher, 0));
      if (fd < 0) return;
      pollfd p{fd, POLLIN, 0};
      while (::poll(&p, 1, -1) < 0) {
      }
      ::close(fd);
    }
    if (behaviour == "outlive") crash_after(delay_ms);
  }

 private:
  static void say(std::string_view line) {
    // Only to a pipe: with standard output closed, descriptor 1 may be any file the program opened.
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) == 0 && S_ISFIFO(out.st_mode)) {
      [[maybe_unused]] const ssize_t said = ::write(STDOUT_FILENO, line.data(), line.size());
    }
  }
  static void crash_after(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::prctl(PR_SET_DUMPABLE, 0);  // no core file
    // Dies of the signal even where a runtime catches it (a sanitizer reports it and exits with 1).
    ::signal(SIGSEGV, SIG_DFL);
    ::raise(SIGSEGV);
  }

 public:
};

// What an update test does when the new program says, on its standard output, that it has reported.
enum class OnReport {
  nothing,
  end_probation,  // ends the old process's probation (the new program's line is its end)
  kill_watcher,   // kills the old process that watches it with SIGKILL
};

// Releases whose old process is killed once they have reported: each then outlives it, and crashes or
// quits cleanly. The user then starts the app again.
struct CutShortRelease {
  const char* name;
  const char* behaviour;
  bool kept;  // by the next start
};
inline constexpr CutShortRelease kCutShortReleases[] = {{"crashes once alone", "outlive 0", false},
                                                        {"quits once alone", "stay", true}};

// One line from `fd`, without its line break; what came before the end when there is no line.
inline std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Every entry under `folder`: its type, mode and contents (a link's target), by relative path.
inline std::map<std::string, std::string> folder_tree(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const auto st = e.symlink_status();
    std::ostringstream what;
    what << static_cast<int>(st.type()) << " " << std::oct << static_cast<unsigned>(st.permissions()) << " ";
    if (st.type() == fs::file_type::symlink) what << fs::read_symlink(e.path()).string();
    if (st.type() == fs::file_type::regular) what << read_file(e.path());
    out[fs::relative(e.path(), folder).string()] = what.str();
  }
  return out;
}

// Waits until this process has no child left. With this process a subreaper (PR_SET_CHILD_SUBREAPER),
// that includes every process that a child started and left behind.
inline void reap_children() {
  for (;;) {
    const pid_t pid = ::waitpid(-1, nullptr, 0);
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0) return;
  }
}

}  // namespace qv::testing
