#include "qv/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace qv {

namespace {
std::string errno_text(const char* what, const std::filesystem::path& p) {
  return std::string(what) + " " + p.string() + ": " + std::strerror(errno);
}
}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view contents, unsigned mode) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return fail(errno_text("cannot create a temporary file beside", path));
  auto give_up = [&](const char* what) {
    std::string err = errno_text(what, tmpl);
    ::close(fd);
    ::unlink(tmpl.c_str());
    return fail(err);
  };
  if (::fchmod(fd, mode) != 0) return give_up("cannot set the mode of");
  const char* p = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up("cannot write");
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return give_up("cannot flush");
  if (::close(fd) != 0) {
    std::string err = errno_text("cannot close", tmpl);
    ::unlink(tmpl.c_str());
    return fail(err);
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    std::string err = errno_text("cannot rename over", path);
    ::unlink(tmpl.c_str());
    return fail(err);
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);  // best effort: the rename itself already happened
    ::close(dfd);
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Not blocking, so a named pipe with no writer cannot hold the open; the open descriptor is what is
  // looked at, so nothing can be put in the path's place between the look and the read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(errno_text("cannot open", path));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno_text("cannot inspect", path));
  if (!S_ISREG(st.st_mode)) return fail(path.string() + " is not a regular file");
  auto too_large = [&] {
    return fail(path.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
  };
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  // The size was only a hint: a file that grows meanwhile (or one of /proc, which says 0) is held to the
  // bound by what is read.
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text("cannot read", path));
    }
    if (n == 0) return out;
    if (static_cast<std::uint64_t>(n) > max_bytes - out.size()) return too_large();
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace qv
