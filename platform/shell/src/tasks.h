// The shell's asynchronous runtime (task threads).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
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

}  // namespace qv::shell::detail
