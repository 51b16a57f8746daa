#include "qv/shell/folder_hold.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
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

Result<FolderHold> hold_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(folder.string() + ": " + std::strerror(errno));
  int r = 0;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return fail(folder.string() + ": em uso por outro processo");
    return fail(folder.string() + ": " + std::strerror(e));
  }
  return FolderHold(fd);
}

namespace {

// The lock on a folder in which held folders are made and swept; released when it goes.
class ParentLock {
 public:
  ParentLock(const std::filesystem::path& parent, bool wait) {
    fd_ = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = parent.string() + ": " + std::strerror(errno);
      return;
    }
    int r = 0;
    do {
      r = ::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      error_ = parent.string() + ": " + std::strerror(errno);
      ::close(std::exchange(fd_, -1));
    }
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

Result<HeldFolder> make_held_folder(const std::filesystem::path& parent, std::string_view prefix,
                                    mode_t mode) {
  ParentLock lock(parent, true);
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

std::vector<HeldFolder> hold_unheld_folders(const std::filesystem::path& parent, std::string_view prefix) {
  std::vector<HeldFolder> held;
  ParentLock lock(parent, false);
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
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // Fails for a folder that another process (or another part of this one) holds, and for one that
    // became a link since.
    if (auto hold = hold_folder(folder)) held.push_back({folder, std::move(*hold)});
  }
  return held;
}

}  // namespace qv::shell
