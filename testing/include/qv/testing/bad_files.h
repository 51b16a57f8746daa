// What a test puts where a program reads a small file of its own, to see it refused without waiting: a
// named pipe, a link to one, or a file far larger than any the program writes there.
// Header-only, for tests that link nothing of testing/.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace qv::testing {

// A named pipe at a path. Opened to read in the usual way, a pipe with no writer holds the reader for good;
// so that such a fault fails its test rather than hanging it, the trap lets a reader go (it then meets end
// of file) once a bound has passed without the test being over, and says that it had to.
class FifoTrap {
 public:
  // Makes the pipe at `path` (its folder must exist). Far above what a refusal takes, so that it never
  // trips on a loaded machine, yet it ends a test that would otherwise never end.
  explicit FifoTrap(std::filesystem::path path, std::chrono::seconds bound = std::chrono::seconds(20))
      : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) std::abort();
    guard_ = std::thread([this, bound] {
      std::unique_lock lock(mu_);
      if (cv_.wait_for(lock, bound, [this] { return over_; })) return;
      // From here on, every reader that waits on the pipe is let go until the test is over.
      while (!over_) {
        if (release_reader()) stuck_ = true;
        cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return over_; });
      }
    });
  }
  ~FifoTrap() {
    {
      std::lock_guard lock(mu_);
      over_ = true;
    }
    cv_.notify_all();
    guard_.join();
    // One still waiting now would outlive the test: let it go too.
    if (release_reader()) stuck_ = true;
  }
  FifoTrap(const FifoTrap&) = delete;
  FifoTrap& operator=(const FifoTrap&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Whether someone was found waiting on the pipe (and had to be let go).
  bool reader_was_stuck() const { return stuck_; }

 private:
  // A write-only open that does not wait succeeds only while the pipe has a reader: opening the write side
  // wakes a reader held in its own open, and closing it gives that reader end of file.
  bool release_reader() const {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // The program may have put a file of its own in the pipe's place since.
    const bool pipe = ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
    ::close(fd);
    return pipe;
  }

  std::filesystem::path path_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool over_ = false;
  std::atomic<bool> stuck_{false};
  std::thread guard_;
};

// Grows the file at `path` (made when missing) with blanks to `size` bytes: a JSON reader skips them.
inline void pad_with_blanks(const std::filesystem::path& path, std::uintmax_t size) {
  std::error_code ec;
  const std::uintmax_t has = std::filesystem::exists(path, ec) ? std::filesystem::file_size(path, ec) : 0;
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(size > has ? size - has : 0, ' ');
}

enum class BadFile { pipe, link_to_pipe, oversized };
struct BadFileCase {
  const char* name;
  BadFile what;
};
inline constexpr BadFileCase kBadFiles[] = {
    {"pipe", BadFile::pipe}, {"link to a pipe", BadFile::link_to_pipe}, {"oversized", BadFile::oversized}};

// Lays `what` out at `path`: a pipe kept by `trap`, a link to such a pipe beside it, or the file already
// there (an empty one when none is) padded with blanks to `oversize` bytes.
inline void lay_bad_file(BadFile what, const std::filesystem::path& path, std::optional<FifoTrap>& trap,
                         std::uintmax_t oversize = 2 * 1024 * 1024) {
  switch (what) {
    case BadFile::pipe:
      trap.emplace(path);
      break;
    case BadFile::link_to_pipe:
      trap.emplace(path.parent_path() / (path.filename().string() + ".pipe"));
      std::filesystem::create_symlink(trap->path().filename(), path);
      break;
    case BadFile::oversized:
      pad_with_blanks(path, oversize);
      break;
  }
}

}  // namespace qv::testing
