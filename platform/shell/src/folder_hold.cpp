#include "qv/shell/folder_hold.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "qv/crypto.h"

namespace qv::shell {

FolderHold::~FolderHold() {
  release();
}

FolderHold::FolderHold(FolderHold&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderHold& FolderHold::operator=(FolderHold&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FolderHold::release() {
  // Closing the only descriptor of this open file ends the flock.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

namespace {

// Takes the hold on the open folder `fd`: 0, or the errno of the failure.
int lock_now(int fd) {
  int r = 0;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

HoldFailure failure(const std::filesystem::path& folder, int err) {
  if (err == EWOULDBLOCK) return {err, folder.string() + ": em uso por outro processo"};
  return {err, folder.string() + ": " + std::strerror(err)};
}

// Opens and holds `folder`: the descriptor that holds it.
Result<int, HoldFailure> open_and_lock(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(failure(folder, errno));
  if (const int err = lock_now(fd); err != 0) {
    ::close(fd);
    return fail(failure(folder, err));
  }
  return fd;
}

// Holds a leftover of this account for a sweep. It is pinned first (never a link) and its owner is read on
// that descriptor, so what is opened up and held below is exactly the folder checked: another account's
// folder, renamed into place where others may write, is left as it is, even by root, whom no mode stops.
// It is then opened by its /proc/self/fd link, which names exactly that folder; one without its owner's
// read bit, which could not be opened to be held, gets the bit first, and back when it turns out to be held.
Result<int, HoldFailure> hold_own_leftover(const std::filesystem::path& folder) {
  const int pinned = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (pinned < 0) return fail(failure(folder, errno));
  struct stat st {};
  if (::fstat(pinned, &st) != 0) {
    const int err = errno;
    ::close(pinned);
    return fail(failure(folder, err));
  }
  if (st.st_uid != ::geteuid()) {
    ::close(pinned);
    return fail(HoldFailure{EPERM, folder.string() + ": pertence a outra conta"});
  }
  const std::string self = "/proc/self/fd/" + std::to_string(pinned);
  const mode_t mode = st.st_mode & 07777;
  bool opened_up = false;
  int err = 0;
  int fd = ::open(self.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES && ::chmod(self.c_str(), mode | S_IRUSR) == 0) {
    opened_up = true;
    fd = ::open(self.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) {
    err = errno;
  } else if ((err = lock_now(fd)) != 0) {
    ::close(std::exchange(fd, -1));
  }
  if (fd < 0 && opened_up) (void)::chmod(self.c_str(), mode);
  ::close(pinned);
  if (fd < 0) return fail(failure(folder, err));
  return fd;
}

}  // namespace

Result<FolderHold, HoldFailure> try_hold_folder(const std::filesystem::path& folder) {
  auto fd = open_and_lock(folder);
  if (!fd) return fail(std::move(fd).error());
  return FolderHold(*fd);
}

Result<FolderHold> hold_folder(const std::filesystem::path& folder) {
  auto hold = try_hold_folder(folder);
  if (!hold) return fail(std::move(hold).error().text);
  return std::move(*hold);
}

namespace {

// "5 s", "50 ms": a wait as the user reads it.
std::string wait_text(Duration wait) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
  return ms >= 1000 && ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// The lock on a folder in which held folders are made and swept; released when it goes.
class ParentLock {
 public:
  // Waits at most `wait` for the lock (zero: not at all).
  ParentLock(const std::filesystem::path& parent, Duration wait) {
    fd_ = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = parent.string() + ": " + std::strerror(errno);
      return;
    }
    // flock() cannot wait for a time, so a taken lock is tried again, at growing intervals.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    Duration pause = std::chrono::milliseconds(1);
    int err = 0;
    while ((err = lock_now(fd_)) == EWOULDBLOCK) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      std::this_thread::sleep_for(std::min<Duration>(pause, deadline - now));
      pause = std::min<Duration>(pause * 2, std::chrono::milliseconds(100));
    }
    if (err == 0) return;
    error_ = err == EWOULDBLOCK
                 ? parent.string() + ": a pasta continua bloqueada por outro processo depois de " +
                       wait_text(wait) + " de espera"
                 : parent.string() + ": " + std::strerror(err);
    ::close(std::exchange(fd_, -1));
  }
  ~ParentLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  ParentLock(const ParentLock&) = delete;
  ParentLock& operator=(const ParentLock&) = delete;

  bool locked() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace

Result<HeldFolder> make_held_folder(const std::filesystem::path& parent, std::string_view prefix, mode_t mode,
                                    Duration wait) {
  ParentLock lock(parent, wait);
  if (!lock.locked()) return fail(lock.error());
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto bytes = crypto::random_bytes(6);
    if (!bytes) return fail(bytes.error());
    const std::filesystem::path folder = parent / (std::string(prefix) + crypto::to_hex(*bytes));
    if (::mkdir(folder.c_str(), mode) != 0) {
      if (errno == EEXIST) continue;
      return fail(folder.string() + ": " + std::strerror(errno));
    }
    auto hold = hold_folder(folder);
    if (!hold) {
      (void)::rmdir(folder.c_str());
      return fail(hold.error());
    }
    return HeldFolder{folder, std::move(*hold)};
  }
  return fail(parent.string() + ": nenhum nome livre para uma pasta nova");
}

std::vector<HeldFolder> hold_unheld_folders(const std::filesystem::path& parent, std::string_view prefix,
                                            std::vector<std::string>* not_held) {
  std::vector<HeldFolder> held;
  ParentLock lock(parent, Duration::zero());
  if (!lock.locked()) return held;
  DIR* dir = ::opendir(parent.c_str());
  if (dir == nullptr) return held;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix) names.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    const std::filesystem::path folder = parent / name;
    // Fails for a folder that another process (or another part of this one) holds, for a link or a file,
    // and for one that went since.
    auto fd = hold_own_leftover(folder);
    if (fd) {
      held.push_back({folder, FolderHold(*fd)});
    } else if (const int err = fd.error().err;
               not_held && err != EWOULDBLOCK && err != ENOENT && err != ELOOP && err != ENOTDIR) {
      not_held->push_back(fd.error().text);
    }
  }
  return held;
}

}  // namespace qv::shell
