#include "qv/shell/relaunch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

extern char** environ;

namespace qv::shell {

Relaunch read_own_launch() {
  Relaunch out;
  std::error_code ec;
  out.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (!first) out.args.push_back(all.substr(start, end - start));
    first = false;
    start = end + 1;
  }
  return out;
}

namespace {

// Closes every descriptor from 3 up but those in `keep` (ascending, at most two).
void close_all_but(const int* keep, int count) {
  unsigned from = 3;
  for (int i = 0; i < count; ++i) {
    const unsigned k = static_cast<unsigned>(keep[i]);
    if (k > from) ::syscall(SYS_close_range, from, k - 1, 0u);
    if (k + 1 > from) from = k + 1;
  }
  ::syscall(SYS_close_range, from, ~0u, 0u);
}

Result<pid_t> spawn_detached(const Relaunch& program, int fd, const std::string* env) {
  if (program.executable.empty()) return fail("o executável do app é desconhecido");
  // Everything the child needs is made before fork: after it only async-signal-safe calls are allowed.
  const std::string path = program.executable.string();
  std::vector<std::string> args;
  args.push_back(path);
  args.insert(args.end(), program.args.begin(), program.args.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs;
  if (env) {
    const std::string name = env->substr(0, env->find('=') + 1);
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).substr(0, name.size()) != name) envs.emplace_back(*e);
    }
    envs.push_back(*env);
  }
  std::vector<char*> envp;
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  sigset_t none;
  sigemptyset(&none);
  // The child writes exec's errno here; a pipe closed by a successful exec reads as empty.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(std::string("pipe falhou: ") + std::strerror(errno));
  int keep[2] = {report[1], fd};
  const int kept = fd >= 0 ? 2 : 1;
  if (kept == 2 && keep[1] < keep[0]) std::swap(keep[0], keep[1]);

  const pid_t child = ::fork();
  if (child < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(std::string("fork falhou: ") + std::strerror(e));
  }
  if (child == 0) {
    ::setsid();
    // The new process inherits no descriptor of this one but the standard three (pipes to the notch
    // app, sockets, the old guard) and the one it is handed, and no blocked signal.
    close_all_but(keep, kept);
    if (fd >= 0) ::fcntl(fd, F_SETFD, 0);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (env) {
      ::execve(path.c_str(), argv.data(), envp.data());
    } else {
      ::execv(path.c_str(), argv.data());
    }
    const int e = errno;
    [[maybe_unused]] const ssize_t w = ::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  int e = 0;
  ssize_t got = 0;
  do {
    got = ::read(report[0], &e, sizeof e);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof e)) {
    ::waitpid(child, nullptr, 0);
    return fail("não consegui iniciar " + path + ": " + std::strerror(e));
  }
  return child;
}

}  // namespace

Status start_detached(const Relaunch& program, const std::string& env) {
  auto started = spawn_detached(program, -1, env.empty() ? nullptr : &env);
  if (!started) return fail(started.error());
  return {};
}

Result<pid_t> start_detached_with(const Relaunch& program, int fd, const std::string& env) {
  return spawn_detached(program, fd, &env);
}

}  // namespace qv::shell
