// The asynchronous façade: one worker thread per transfer (event streams stay open for long, so a fixed
// pool could starve), results posted to the scheduler. Posted tasks may run after the Client is gone, so
// each checks a shared "alive" flag and holds only shared state, never the Client itself.
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "qv/http.h"

namespace qv::http {

namespace {

using Alive = std::shared_ptr<std::atomic<bool>>;

void post_if_alive(Scheduler& scheduler, const Alive& alive, std::function<void()> task) {
  scheduler.post([alive, task = std::move(task)] {
    if (alive->load()) task();
  });
}

// The scheduler thread's answer to a response head, awaited by the worker.
struct HeadAnswer {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<bool> go;

  void set(bool value) {
    {
      std::lock_guard lock(mu);
      go = value;
    }
    cv.notify_all();
  }
  // False when the transfer was cancelled before an answer came.
  bool wait(const CancelToken& cancel) {
    std::unique_lock lock(mu);
    while (!go) {
      if (cancel.cancelled()) return false;
      cv.wait_for(lock, std::chrono::milliseconds(50));
    }
    return *go;
  }
};

// Upload progress is coalesced: at most one progress task waits in the scheduler, and it reports the
// latest figures when it runs, so a fast upload does not flood the main thread.
struct ProgressRelay {
  std::mutex mu;
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
  bool ended = false;  // the result was handed over: later reports are stale
  std::atomic<bool> queued{false};
};

}  // namespace

struct Client::Impl {
  struct Worker {
    std::thread thread;
    CancelPtr cancel;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  explicit Impl(Scheduler& s) : scheduler(s) {}

  // Starts `body` on a worker thread; it receives the transfer's cancel token.
  CancelPtr start(std::function<void(const CancelPtr&)> body) {
    auto cancel = std::make_shared<CancelToken>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mu);
    reap_locked();
    std::thread thread([body = std::move(body), cancel, finished] {
      body(cancel);
      finished->store(true);
    });
    workers.push_back(Worker{std::move(thread), cancel, finished});
    return cancel;
  }

  CancelPtr start_with_progress(
      ProgressFn progress, Done done,
      std::function<Result<Response, Error>(const ProgressFn&, const CancelPtr&)> transfer);

  void reap_locked() {
    for (auto it = workers.begin(); it != workers.end();) {
      if (it->finished->load()) {
        it->thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
  }

  Scheduler& scheduler;
  Alive alive = std::make_shared<std::atomic<bool>>(true);
  std::mutex mu;
  std::list<Worker> workers;
};

Client::Client(Scheduler& scheduler) : impl_(std::make_unique<Impl>(scheduler)) {}

Client::~Client() {
  impl_->alive->store(false);
  std::list<Impl::Worker> workers;
  {
    std::lock_guard lock(impl_->mu);
    workers.swap(impl_->workers);
  }
  for (auto& w : workers) w.cancel->cancel();
  for (auto& w : workers) w.thread.join();
}

CancelPtr Client::send(Request request, Done done) {
  Scheduler* scheduler = &impl_->scheduler;
  Alive alive = impl_->alive;
  auto shared_done = std::make_shared<Done>(std::move(done));
  return impl_->start([scheduler, alive, request = std::move(request), shared_done](const CancelPtr& cancel) {
    auto result = std::make_shared<Result<Response, Error>>(perform(request, cancel));
    post_if_alive(*scheduler, alive, [shared_done, result] {
      if (*shared_done) (*shared_done)(std::move(*result));
    });
  });
}

CancelPtr Client::stream(Request request, std::function<bool(const Response& head)> on_head,
                         std::function<void(std::string line)> on_line, Done done) {
  Scheduler* scheduler = &impl_->scheduler;
  Alive alive = impl_->alive;
  struct Callbacks {
    std::function<bool(const Response&)> on_head;
    std::function<void(std::string)> on_line;
    Done done;
  };
  auto callbacks =
      std::make_shared<Callbacks>(Callbacks{std::move(on_head), std::move(on_line), std::move(done)});
  return impl_->start([scheduler, alive, request = std::move(request), callbacks](const CancelPtr& cancel) {
    // The head is decided on the scheduler thread before any line is read, so a caller that refuses
    // the head never sees a line of its body.
    auto head_fn = [&](const Response& head) {
      auto answer = std::make_shared<HeadAnswer>();
      post_if_alive(*scheduler, alive, [callbacks, cancel, answer, head] {
        bool go = !cancel->cancelled() && (!callbacks->on_head || callbacks->on_head(head));
        answer->set(go);
      });
      return answer->wait(*cancel);
    };
    auto line_fn = [&](std::string_view line) {
      post_if_alive(*scheduler, alive, [callbacks, cancel, line = std::string(line)]() mutable {
        if (!cancel->cancelled() && callbacks->on_line) callbacks->on_line(std::move(line));
      });
    };
    auto result = std::make_shared<Result<Response, Error>>(stream_lines(request, head_fn, line_fn, cancel));
    post_if_alive(*scheduler, alive, [callbacks, result] {
      if (callbacks->done) callbacks->done(std::move(*result));
    });
  });
}

// Runs `transfer` on a worker with a progress function that relays to `progress` on the scheduler thread.
// Once the result is posted, relayed reports still waiting in the scheduler are dropped.
CancelPtr Client::Impl::start_with_progress(
    ProgressFn progress, Done done,
    std::function<Result<Response, Error>(const ProgressFn&, const CancelPtr&)> transfer) {
  Scheduler* sched = &scheduler;
  Alive alive_flag = alive;
  auto shared_progress = std::make_shared<ProgressFn>(std::move(progress));
  auto shared_done = std::make_shared<Done>(std::move(done));
  return start([sched, alive_flag, shared_progress, shared_done,
                transfer = std::move(transfer)](const CancelPtr& cancel) {
    auto relay = std::make_shared<ProgressRelay>();
    ProgressFn report = [&](std::uint64_t sent, std::uint64_t total) {
      {
        std::lock_guard lock(relay->mu);
        relay->sent = sent;
        relay->total = total;
      }
      if (relay->queued.exchange(true)) return;
      post_if_alive(*sched, alive_flag, [relay, cancel, shared_progress] {
        relay->queued.store(false);
        std::uint64_t sent_now, total_now;
        {
          std::lock_guard lock(relay->mu);
          if (relay->ended) return;
          sent_now = relay->sent;
          total_now = relay->total;
        }
        if (!cancel->cancelled() && *shared_progress) (*shared_progress)(sent_now, total_now);
      });
    };
    auto result = std::make_shared<Result<Response, Error>>(transfer(report, cancel));
    post_if_alive(*sched, alive_flag, [shared_done, result, relay] {
      {
        std::lock_guard lock(relay->mu);
        relay->ended = true;
      }
      if (*shared_done) (*shared_done)(std::move(*result));
    });
  });
}

CancelPtr Client::send_upload(Request request, std::vector<FormPart> parts, ProgressFn progress, Done done) {
  return impl_->start_with_progress(std::move(progress), std::move(done),
                                    [request = std::move(request), parts = std::move(parts)](
                                        const ProgressFn& report, const CancelPtr& cancel) {
                                      return upload(request, parts, report, cancel);
                                    });
}

CancelPtr Client::send(Request request, ProgressFn progress, Done done) {
  return impl_->start_with_progress(
      std::move(progress), std::move(done),
      [request = std::move(request)](const ProgressFn& report, const CancelPtr& cancel) {
        return perform(request, report, cancel);
      });
}

}  // namespace qv::http
