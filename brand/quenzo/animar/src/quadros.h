// The frames of one run: numbered PNG files "f%05d.png" in a folder. Frames are drawn in order on the
// calling thread; their PNG encoding and writing may go to a few worker threads, which never changes a
// file's bytes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv/ui/offscreen.h"

namespace qv::quenzo::animar {

class Quadros {
 public:
  // Frames go into `pasta` (which must exist). `workers` 0 encodes and writes on the calling thread.
  Quadros(std::filesystem::path pasta, int workers);
  ~Quadros();  // waits for the frames already handed over
  Quadros(const Quadros&) = delete;
  Quadros& operator=(const Quadros&) = delete;

  // Hands over frame number count() and counts it. False once any frame has failed: stop rendering then.
  bool add(ui::OffscreenImage image);
  // Hands over a frame whose image could not be made: it counts, and it fails.
  bool add(const Result<ui::OffscreenImage>& image);
  // Frames handed over so far.
  std::int64_t count() const { return count_; }
  // Waits until every frame is written. The lowest-numbered frame that failed, if any.
  std::optional<std::int64_t> finish();

  const std::filesystem::path& pasta() const { return pasta_; }
  // Workers worth using on this machine for PNG writing (at least 1, at most 4).
  static int default_workers();

 private:
  struct Job {
    std::int64_t index;
    ui::OffscreenImage image;
  };
  bool write(std::int64_t index, const ui::OffscreenImage& image);
  void record_failure(std::int64_t index);
  void run();

  std::filesystem::path pasta_;
  std::int64_t count_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;  // a job was queued or the writers should stop
  std::condition_variable room_;   // the queue has room again, or a job finished
  std::deque<Job> queue_;
  std::size_t busy_ = 0;
  bool stopping_ = false;
  std::optional<std::int64_t> failed_;
  std::vector<std::thread> threads_;
};

// Keeps freed frame memory in the process: each frame allocates and frees several image-sized buffers, and
// handing them back to the system every time makes the next frame fault all its pages in again.
void keep_frame_memory();

// A frame as PNG: 8-bit RGBA with straight colour, unfiltered rows in one fast-compressed stream, which suits
// the flat colours of these drawings and costs a fraction of the platform encoder's time. Nothing when
// encoding fails.
std::optional<std::string> encode_frame_png(const ui::OffscreenImage& image);
// Writes one frame's PNG (no fsync: these are working files). False when encoding or writing failed.
bool write_frame_png(const ui::OffscreenImage& image, const std::filesystem::path& file);

}  // namespace qv::quenzo::animar
