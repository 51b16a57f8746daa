// Decodes images from outside on a worker thread, so a large or hostile image never holds up the main
// loop. Results come back through the scheduler, on its thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "qv/clock.h"
#include "qv/ui/image.h"

namespace qv::ui {

class ImageDecoder {
 public:
  using Done = std::function<void(Result<Image>)>;
  // A decode under way; dropping the last copy cancels it (its `done` then never runs).
  using Job = std::shared_ptr<void>;

  // `scheduler` must outlive the decoder; its thread is where `done` runs.
  explicit ImageDecoder(Scheduler& scheduler, ImageLimits limits = {});
  // Waits for the decode in progress, if any; no `done` runs after this.
  ~ImageDecoder();
  ImageDecoder(const ImageDecoder&) = delete;
  ImageDecoder& operator=(const ImageDecoder&) = delete;

  // Decodes `bytes` with Image::from_untrusted_bytes on the worker, in the order asked.
  [[nodiscard]] Job decode(std::string bytes, Done done);

 private:
  struct Task {
    std::weak_ptr<void> job;
    std::string bytes;
    Done done;
  };
  void run();

  Scheduler& scheduler_;
  ImageLimits limits_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace qv::ui
