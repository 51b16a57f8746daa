// The shell's asynchronous runtime (task threads) and the restart's new process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qv/http.h"

namespace qv::shell::detail {

class TaskPool {
 public:
  TaskPool() : token_(std::make_shared<http::CancelToken>()) {}
  ~TaskPool();

  // False once stop() has begun: the work is dropped.
  bool spawn(std::function<void()> work);
  // Cancels the token, refuses new work and joins every task.
  void stop();
  const http::CancelPtr& token() const { return token_; }

 private:
  struct Slot {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_finished_locked();

  std::mutex mu_;
  bool stopping_ = false;
  std::vector<Slot> slots_;
  http::CancelPtr token_;
};

std::shared_ptr<TaskPool> make_task_pool();
void stop_task_pool(TaskPool& pool);

// How this process was started: the executable's path as it was at start and the arguments after the
// program name.
struct Relaunch {
  std::filesystem::path executable;
  std::vector<std::string> args;
};
Relaunch read_own_launch();
// Starts `program` as a process of its own that outlives this one, with only standard input, output and
// error inherited. Failures are one line on standard error.
void start_detached(const Relaunch& program);

}  // namespace qv::shell::detail
