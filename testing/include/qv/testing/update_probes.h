// What the update probes (small programs that install a release of their own bundle and restart into it)
// and their tests share: how a release of a probe behaves once started, probations whose watcher was
// killed, an installation cut short after each of its steps, the tree of a bundle folder to compare before
// and after, and the wait for every process a run led to.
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
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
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
    // Taken before the line below, on which a test may kill the watcher and reap it at once: a watcher
    // that is gone (no descriptor) has ended too.
    const bool waits = (behaviour == "stay" || behaviour == "outlive") && watcher > 0;
    const int watched = waits ? static_cast<int>(::syscall(SYS_pidfd_open, watcher, 0)) : -1;
    say("reported\n");
    if (behaviour == "crash") crash_after(delay_ms);
    if (behaviour == "term") ::raise(SIGTERM);
    if (watched >= 0) {
      pollfd p{watched, POLLIN, 0};
      while (::poll(&p, 1, -1) < 0) {
      }
      ::close(watched);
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

// Releases where a program is a launcher that execs the probe under another name (<program>.bin beside
// it), the old one or the new one. The user's start of the app runs the launcher; each start that an update
// makes must run the bundle's program by its own name, which a version that is no launcher has, and never
// the running binary's, which it lacks.
struct LauncherRelease {
  const char* name;
  bool old_launcher, new_launcher;
  const char* behaviour;  // of the new release, as ProbeRelease reads it
  bool cut_short;    // its old process is killed once it has reported; then the user starts the app again
  const char* kept;  // the version in place at the end, which the last start ran
};
inline constexpr LauncherRelease kLauncherReleases[] = {
    // Checked or started as the old launcher's binary, the new version would be refused or not found.
    {"the old is a launcher; the new runs", true, false, "", false, "2.0.0"},
    {"the old is a launcher; the new exits", true, false, "exit-1", false, "1.0.0"},
    // The start that puts the old bundle back runs as the new launcher's binary, which the old lacks.
    {"the new is a launcher and crashes alone", false, true, "outlive 0", true, "1.0.0"},
};

// A launcher in place of the program `name` that execs `name`.bin beside it with its arguments.
inline std::string launcher_of(const std::string& name) {
  return "#!/bin/sh\nexec \"$(dirname \"$0\")/" + name + ".bin\" \"$@\"\n";
}

// A bundle folder anew, with `version_text` and the program `program` (in its Contents/MacOS): `probe`, or
// with `launcher` a launcher of it.
inline void lay_out_bundle(const std::filesystem::path& bundle, const std::string& version_text,
                           const std::filesystem::path& program, const std::string& probe, bool launcher) {
  namespace fs = std::filesystem;
  fs::remove_all(bundle);
  fs::create_directories(bundle / "Contents/Resources");
  fs::create_directories(program.parent_path());
  write_file(bundle / "Contents/Resources/version", version_text);
  write_file(program, launcher ? launcher_of(program.filename()) : probe, fs::perms(0755));
  if (launcher) write_file(program.string() + ".bin", probe, fs::perms(0755));
}

// A new version on a probation of 15 s whose watcher was killed: when it reports (never: none) and when it
// then dies, counted from its start, and whether the watcher, had it lived, would have kept it (it has
// reported and still runs when the 15 s are over). The start that finishes such a probation must decide the
// same.
struct ProbationTimeline {
  const char* name;
  std::optional<std::chrono::seconds> report;
  std::chrono::seconds end;
  bool kept;
};
inline constexpr std::chrono::seconds kTimelineProbation{15};
inline constexpr ProbationTimeline kProbationTimelines[] = {
    {"reported at 12 s, died at 17 s", std::chrono::seconds(12), std::chrono::seconds(17), true},
    {"reported at 3 s, died at 16 s", std::chrono::seconds(3), std::chrono::seconds(16), true},
    {"reported at 12 s, died at 14 s", std::chrono::seconds(12), std::chrono::seconds(14), false},
    {"never reported, died at 17 s", std::nullopt, std::chrono::seconds(17), false},
};

// Waits, up to a few seconds, until every other thread of this process sleeps in the kernel, so that none is
// inside the allocator at a fork: a sanitizer's allocator has no fork handlers, and a lock it held then
// would be held for good in the child.
inline void wait_for_other_threads_to_sleep() {
  const auto self = std::to_string(::syscall(SYS_gettid));
  auto all_asleep = [&] {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
      if (task.path().filename() == self) continue;
      std::ifstream in(task.path() / "stat");
      // getline, not a streambuf iterator: reading a thread that ended after the open fails (ESRCH), and the
      // file buffer throws that unless a stream reads through it.
      std::string stat;
      std::getline(in, stat, '\0');  // the whole file: a name may hold a line break
      // The state follows the name, which is in parentheses and may hold any character.
      const auto name_end = stat.rfind(')');
      if (in.bad() || name_end == std::string::npos || name_end + 2 >= stat.size()) continue;  // gone
      if (stat[name_end + 2] != 'S') return false;
    }
    return !ec;
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!all_asleep() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Cuts an installation short after each of its steps in turn. For step 1, 2, ... it runs `install` in a
// forked child (the caller's threads do not follow it), handing it the hook to call after each step, which
// ends the child with SIGKILL at that step, as a kill at that moment would; then `next_start` runs on what is
// left, with the step's number. It ends once a run gets through every step (`install` answers 0): true;
// false when a run ends otherwise (`install` failed, or some other end).
inline bool kill_after_each_step(const std::function<int(const std::function<void()>& after_step)>& install,
                                 const std::function<void(int step)>& next_start) {
  for (int last = 1;; ++last) {
    int done = 0;
    const std::function<void()> after_step = [&done, last] {
      if (++done == last) ::raise(SIGKILL);
    };
    std::fflush(nullptr);
    wait_for_other_threads_to_sleep();
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) ::_exit(install(after_step));
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) return false;
    next_start(last);
  }
}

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
