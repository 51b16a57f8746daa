#include "qv/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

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

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(errno_text("cannot open", path));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return fail(errno_text("cannot read", path));
  return ss.str();
}

}  // namespace qv
