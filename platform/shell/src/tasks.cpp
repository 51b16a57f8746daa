/*
 * Runs each piece of background work on its own thread and ties delayed work to the life of the
 * pool. Threads that have finished are joined only when new work is spawned or the pool stops.
 * Stopping cancels the shared token before waiting, so long work has to watch that token to end
 * early.
 */
#include "tasks.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>

#include "app_core.h"
#include "qv/log.h"
#include "qv/shell/app.h"

namespace qv::shell {
namespace detail {

TaskPool::~TaskPool() {
  stop();
}

bool TaskPool::spawn(std::function<void()> work) {
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  reap_finished_locked();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([work = std::move(work), done] {
    try {
      work();
    } catch (const std::exception& e) {
      log_line("shell", std::string("tarefa terminou com erro: ") + e.what());
    } catch (...) {
      log_line("shell", "tarefa terminou com erro");
    }
    done->store(true);
  });
  slots_.push_back({std::move(thread), std::move(done)});
  return true;
}

void TaskPool::reap_finished_locked() {
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (it->done->load()) {
      // The flag is the task's last step, so this join under the lock is brief; erasing an
      // unjoined thread would terminate the process.
      it->thread.join();
      it = slots_.erase(it);
    } else {
      ++it;
    }
  }
}

void TaskPool::stop() {
  std::vector<Slot> slots;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Taken out under the lock but joined outside it: a running task may call spawn(), which needs
    // this mutex and then gets false.
    slots = std::move(slots_);
    slots_.clear();
  }
  token_->cancel();
  for (Slot& s : slots) {
    if (s.thread.get_id() == std::this_thread::get_id()) {
      // A task that ends the app itself cannot wait for itself.
      s.thread.detach();
    } else {
      s.thread.join();
    }
  }
}

std::shared_ptr<TaskPool> make_task_pool() {
  return std::make_shared<TaskPool>();
}
void stop_task_pool(TaskPool& pool) {
  pool.stop();
}

}  // namespace detail

void App::restart() {
  restart_requested_ = true;
  exit(0);
}

bool App::restart_requested() const {
  return restart_requested_;
}

void App::spawn(std::function<void()> work) {
  (void)tasks_->spawn(std::move(work));
}

void App::spawn_after(Duration delay, std::function<void()> work) {
  std::weak_ptr<detail::TaskPool> pool = tasks_;
  scheduler().post_after(delay, [pool, work = std::move(work)]() mutable {
    if (auto p = pool.lock()) (void)p->spawn(std::move(work));
  });
}

void App::post_after(Duration delay, std::function<void()> task) {
  std::weak_ptr<detail::TaskPool> pool = tasks_;
  scheduler().post_after(delay, [pool, task = std::move(task)] {
    auto p = pool.lock();
    // Called directly from the scheduler's callback, not on a pool thread, and dropped once the
    // pool is gone or cancelled.
    if (p && !p->token()->cancelled()) task();
  });
}

http::CancelPtr App::stop_token() const {
  return tasks_->token();
}

}  // namespace qv::shell
