#include "qv/ui/image_decoder.h"

namespace qv::ui {

ImageDecoder::ImageDecoder(Scheduler& scheduler, ImageLimits limits)
    : scheduler_(scheduler), limits_(limits) {}

ImageDecoder::~ImageDecoder() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    queue_.clear();
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  *alive_ = false;
}

ImageDecoder::Job ImageDecoder::decode(std::string bytes, Done done) {
  auto job = std::make_shared<char>();
  {
    std::lock_guard lock(mu_);
    queue_.push_back({job, std::move(bytes), std::move(done)});
    // The thread starts with the first image: most runs never show one.
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  }
  cv_.notify_one();
  return job;
}

void ImageDecoder::run() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    if (task.job.expired()) continue;
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(task.bytes.data()), task.bytes.size());
    auto result = std::make_shared<Result<Image>>(Image::from_untrusted_bytes(bytes, limits_));
    scheduler_.post(
        [alive = std::weak_ptr<bool>(alive_), job = task.job, done = std::move(task.done), result] {
          // The alive flag is only read on this thread, which is also where the decoder is destroyed.
          auto a = alive.lock();
          if (!a || !*a || job.expired() || !done) return;
          done(std::move(*result));
        });
  }
}

}  // namespace qv::ui
