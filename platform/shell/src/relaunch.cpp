#include "qv/shell/relaunch.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "qv/log.h"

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

void start_detached(const Relaunch& program) {
  if (program.executable.empty()) {
    log_line("shell", "reinício: o executável do app é desconhecido");
    return;
  }
  // Everything the child needs is made before fork: after it only async-signal-safe calls are allowed.
  const std::string path = program.executable.string();
  std::vector<std::string> args;
  args.push_back(path);
  args.insert(args.end(), program.args.begin(), program.args.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  sigset_t none;
  sigemptyset(&none);

  const pid_t child = ::fork();
  if (child < 0) {
    log_line("shell", std::string("reinício: fork falhou: ") + std::strerror(errno));
    return;
  }
  if (child == 0) {
    ::setsid();
    // The new process inherits no descriptor of this one but the standard three (pipes to the notch
    // app, sockets, the old guard), and no blocked signal.
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
}

}  // namespace qv::shell
