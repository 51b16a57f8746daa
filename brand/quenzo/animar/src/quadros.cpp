#include "quadros.h"

#include <libdeflate.h>
#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "animar.h"

namespace qv::quenzo::animar {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
  const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(bytes, 4);
}

// One chunk: its length, its type, its data and the CRC of type and data.
void put_chunk(std::string& out, const char (&type)[5], const std::uint8_t* data, std::size_t size) {
  put_u32(out, std::uint32_t(size));
  const std::size_t at = out.size();
  out.append(type, 4);
  out.append(reinterpret_cast<const char*>(data), size);
  put_u32(out, std::uint32_t(libdeflate_crc32(0, out.data() + at, size + 4)));
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// The rows as PNG wants them before compression: each row a filter byte (0, none) and its RGBA pixels with
// straight colour. Flat colours need no filter to compress well, and filtering would cost more than it saves.
void filter_rows(std::vector<std::uint8_t>& raw, const std::uint32_t* argb, int width, int height) {
  const std::size_t row_bytes = 1 + 4 * std::size_t(width);
  raw.resize(row_bytes * std::size_t(height));
  for (int y = 0; y < height; ++y) {
    std::uint8_t* d = raw.data() + row_bytes * std::size_t(y);
    *d++ = 0;
    const std::uint32_t* src = argb + std::size_t(y) * std::size_t(width);
    for (int x = 0; x < width; ++x, d += 4) {
      const std::uint32_t v = src[x];
      const std::uint32_t a = v >> 24;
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
  }
}

}  // namespace

std::optional<std::string> encode_frame_png(const ui::OffscreenImage& image) {
  const int width = image.pixel_width(), height = image.pixel_height();
  if (width <= 0 || height <= 0) return std::nullopt;
  const std::vector<std::uint32_t> argb = image.argb();
  // Each writing thread keeps its compressor and row buffer: both are large, and every frame needs them.
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(1));
  thread_local std::vector<std::uint8_t> raw;
  thread_local std::vector<std::uint8_t> packed;
  if (!compressor) return std::nullopt;
  filter_rows(raw, argb.data(), width, height);
  packed.resize(libdeflate_zlib_compress_bound(compressor.get(), raw.size()));
  const std::size_t size =
      libdeflate_zlib_compress(compressor.get(), raw.data(), raw.size(), packed.data(), packed.size());
  if (size == 0) return std::nullopt;

  std::string out;
  out.reserve(size + 64);
  out.append("\x89PNG\r\n\x1a\n", 8);
  std::uint8_t header[13] = {};
  for (int i = 0; i < 4; ++i) {
    header[i] = std::uint8_t(std::uint32_t(width) >> (24 - 8 * i));
    header[4 + i] = std::uint8_t(std::uint32_t(height) >> (24 - 8 * i));
  }
  header[8] = 8;  // bits per channel
  header[9] = 6;  // RGBA; compression, filter method and interlace stay 0
  put_chunk(out, "IHDR", header, sizeof header);
  put_chunk(out, "IDAT", packed.data(), size);
  put_chunk(out, "IEND", nullptr, 0);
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
