#include "signal_exit.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "qv/log.h"

namespace qv::desktop {
namespace {

// Written only before the handlers are installed and after they are removed.
volatile sig_atomic_t g_write_fd = -1;

constexpr unsigned char kWake = 0;  // stop() waking the reader

void on_signal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  if (g_write_fd >= 0) (void)!::write(g_write_fd, &byte, 1);
  errno = saved;
}

void set_handlers(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

SignalExit::SignalExit(shell::App& app) : app_(app) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    log_line("sinais", "sem pipe para SIGTERM/SIGINT; ficam com o comportamento padrão");
    return;
  }
  // A full pipe must never block the handler; one pending byte is enough to end the loop.
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  read_fd_ = fds[0];
  g_write_fd = fds[1];
  reader_ = std::thread([this] {
    unsigned char byte = 0;
    ssize_t n;
    do {
      n = ::read(read_fd_, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1 && byte != kWake) app_.exit(0);
  });
  set_handlers(on_signal);
}

SignalExit::~SignalExit() {
  stop();
}

void SignalExit::stop() {
  if (read_fd_ < 0) return;
  set_handlers(SIG_DFL);
  const int write_fd = g_write_fd;
  g_write_fd = -1;
  (void)!::write(write_fd, &kWake, 1);
  reader_.join();
  ::close(write_fd);
  ::close(read_fd_);
  read_fd_ = -1;
}

}  // namespace qv::desktop
