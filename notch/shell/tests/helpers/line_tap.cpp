// Sits between the desktop app and the real notch app in the program tests and writes down both sides of
// their line protocol. The desktop app starts it as its notch app (QEL_VESK_NOTCH_APP names the bundle
// it lies in); it starts NOTCH_TAP_PROGRAM with the same arguments, passes every line through unchanged,
// and appends to NOTCH_TAP_LOG:
//   "start <pid>\t<args>"  the notch app started, with its arguments joined by tabs
//   "in\t<line>"            a line from the desktop app to the notch app
//   "out\t<line>"           a line from the notch app to the desktop app
//   "in-end"                the desktop app closed the notch app's input
//   "exit <status>" / "signal <n>"  how the notch app ended; the tap then ends the same way
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::mutex log_mu;
int log_fd = -1;

void note(const std::string& text) {
  std::lock_guard lock(log_mu);
  const std::string line = text + "\n";
  if (::write(log_fd, line.data(), line.size()) < 0) std::perror("line_tap: log");
}

bool write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Copies `from` to `to` line by line, noting each line with `tag`; closes `to` at the end of `from`.
void pump(int from, int to, const std::string& tag, const char* end_note) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      const std::string line = pending.substr(0, nl);
      note(tag + "\t" + line);
      write_all(to, line + "\n");
      pending.erase(0, nl + 1);
    }
  }
  if (!pending.empty()) {
    note(tag + "\t" + pending);
    write_all(to, pending);
  }
  if (end_note) note(end_note);
  ::close(to);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const char* program = std::getenv("NOTCH_TAP_PROGRAM");
  const char* log = std::getenv("NOTCH_TAP_LOG");
  if (!program || !log) return 2;
  log_fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) return 2;

  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return 2;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::vector<char*> args{const_cast<char*>(program)};
  std::string joined;
  for (int i = 1; i < argc; ++i) {
    args.push_back(argv[i]);
    joined += (i > 1 ? "\t" : "") + std::string(argv[i]);
  }
  args.push_back(nullptr);
  pid_t child = -1;
  if (::posix_spawn(&child, program, &actions, nullptr, args.data(), environ) != 0) return 2;
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  note("start " + std::to_string(child) + "\t" + joined);

  std::thread(pump, 0, to_child[1], "in", "in-end").detach();
  std::thread out(pump, from_child[0], 1, "out", nullptr);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  out.join();
  if (WIFSIGNALED(status)) {
    note("signal " + std::to_string(WTERMSIG(status)));
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
  }
  note("exit " + std::to_string(WEXITSTATUS(status)));
  return WEXITSTATUS(status);
}
