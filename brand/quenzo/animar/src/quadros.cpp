#include "quadros.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>

#include "animar.h"

namespace qv::quenzo::animar {

bool write_frame_png(const ui::OffscreenImage& image, const std::filesystem::path& file) {
  const auto bytes = image.png();
  if (!bytes) return false;
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes->data(), 1, bytes->size(), f) == bytes->size();
  return std::fclose(f) == 0 && written;
}

int Quadros::default_workers() {
  cpu_set_t set;
  int cpus = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  // The drawing thread keeps one core; PNG writing rarely gains beyond four.
  return std::clamp(cpus - 1, 1, 4);
}

Quadros::Quadros(std::filesystem::path pasta, int workers) : pasta_(std::move(pasta)) {
  for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
}

Quadros::~Quadros() {
  finish();
}

bool Quadros::write(std::int64_t index, const ui::OffscreenImage& image) {
  return write_frame_png(image, pasta_ / frame_name(index));
}

void Quadros::record_failure(std::int64_t index) {
  if (!failed_ || index < *failed_) failed_ = index;
}

bool Quadros::add(ui::OffscreenImage image) {
  const std::int64_t index = count_++;
  if (threads_.empty()) {
    if (!write(index, image)) record_failure(index);
    return !failed_;
  }
  std::unique_lock lock(mutex_);
  // A short queue: each waiting frame holds a whole image in memory.
  room_.wait(lock, [&] { return queue_.size() < 2 * threads_.size(); });
  queue_.push_back({index, std::move(image)});
  ready_.notify_one();
  return !failed_;
}

bool Quadros::add(const Result<ui::OffscreenImage>& image) {
  if (image) return add(*image);
  std::lock_guard lock(mutex_);
  record_failure(count_++);
  return false;
}

void Quadros::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    room_.notify_one();
    lock.unlock();
    const bool ok = write(job.index, job.image);
    job.image = {};
    lock.lock();
    --busy_;
    if (!ok) record_failure(job.index);
    room_.notify_all();
  }
}

std::optional<std::int64_t> Quadros::finish() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  std::lock_guard lock(mutex_);
  return failed_;
}

}  // namespace qv::quenzo::animar
