// Ends the app's event loop on SIGTERM and SIGINT through App::exit, so a signalled app leaves the same way
// as one quit from its menu (the exit event runs, windows save their state).
//
// The signal handler only writes a byte to a pipe; a small thread reads it and asks the app to exit. The
// signal mask is left alone, so child processes start with the usual dispositions.
#pragma once

#include <thread>

#include "qv/shell/app.h"

namespace qv::desktop {

class SignalExit {
 public:
  // Installs the handlers; the app must outlive stop() (or the destructor).
  explicit SignalExit(shell::App& app);
  ~SignalExit();
  SignalExit(const SignalExit&) = delete;
  SignalExit& operator=(const SignalExit&) = delete;

  // Restores the default dispositions and ends the reader thread. Safe to call twice.
  void stop();

 private:
  shell::App& app_;
  std::thread reader_;
  int read_fd_ = -1;
};

}  // namespace qv::desktop
