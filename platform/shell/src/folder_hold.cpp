#include "qv/shell/folder_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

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

}  // namespace qv::shell
