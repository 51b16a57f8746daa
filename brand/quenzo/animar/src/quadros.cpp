#include "quadros.h"

#include <malloc.h>
#include <png.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>

#include "animar.h"

namespace qv::quenzo::animar {

namespace {

// libpng reports errors through longjmp; the encoder below keeps no C++ objects alive across it.
void png_sink(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void png_no_flush(png_structp) {}

bool encode_rows(std::string& out, const std::uint32_t* argb, int width, int height, std::uint8_t* row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, png_sink, png_no_flush);
  png_set_compression_level(png, 1);
  // Each byte less its left neighbour's: the long runs of one colour become runs of zeros, which the fast
  // compression level finds at once; unfiltered rows cost it twice the time.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* src = argb + std::size_t(y) * width;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = src[x];
      const std::uint32_t a = v >> 24;
      std::uint8_t* d = row + 4 * x;
      if (a == 0 || a == 255) {
        d[0] = a ? std::uint8_t(v >> 16) : 0;
        d[1] = a ? std::uint8_t(v >> 8) : 0;
        d[2] = a ? std::uint8_t(v) : 0;
        d[3] = std::uint8_t(a);
        continue;
      }
      // Premultiplied to straight colour, rounded as cairo's own PNG writer does.
      for (int c = 0; c < 3; ++c) d[c] = std::uint8_t((((v >> (16 - 8 * c)) & 0xff) * 255 + a / 2) / a);
      d[3] = std::uint8_t(a);
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::optional<std::string> encode_frame_png(const ui::OffscreenImage& image) {
  const int width = image.pixel_width(), height = image.pixel_height();
  const std::vector<std::uint32_t> argb = image.argb();
  std::vector<std::uint8_t> row(std::size_t(width) * 4);
  std::string out;
  out.reserve(argb.size());
  if (!encode_rows(out, argb.data(), width, height, row.data())) return std::nullopt;
  return out;
}

bool write_frame_png(const ui::OffscreenImage& image, const std::filesystem::path& file) {
  const auto bytes = encode_frame_png(image);
  if (!bytes) return false;
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes->data(), 1, bytes->size(), f) == bytes->size();
  return std::fclose(f) == 0 && written;
}

void keep_frame_memory() {
  // Buffers below 32 MB (a 2800 × 2800 frame) come from the heap, which is trimmed only past 256 MB free.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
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
