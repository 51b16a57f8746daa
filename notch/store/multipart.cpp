/*
 * Builds a multipart/form-data body in two stages: the constructor turns fields and file names
 * into header text, and open_files(), run by the first call that needs the layout, opens the files
 * and lays out text and file segments in turn. read() walks those segments with a cursor of
 * segment index and offset, and rewind() resets just that cursor, so a second pass reads the same
 * descriptors again. The descriptors stay open until the destructor. The lazy layout has no lock,
 * so first use must not happen on two threads at once.
 */
#include "multipart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv::notch {

namespace {

constexpr std::string_view kCrLf = "\r\n";

}  // namespace

// stat() follows symbolic links, so a link to a regular file passes. The answer is a snapshot:
// open_files() decides anew on the open descriptor.
bool readable_regular_file(const std::filesystem::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), R_OK) == 0;
}

std::string mime_type_for(const std::filesystem::path& file, const MimeLookup& lookup) {
  std::string extension = file.extension().string();
  // extension() keeps the dot: "a.png" gives ".png" and the lookup sees "png", while "a." gives
  // "." and skips it. An empty std::function would throw if called.
  if (extension.size() > 1 && lookup) {
    if (auto type = lookup(std::string_view(extension).substr(1))) return *type;
  }
  return "application/octet-stream";
}

std::string quoted_filename(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    switch (c) {
      case '"':
        out += "%22";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      default:
        out += c;
    }
  }
  return out;
}

MultipartBody::MultipartBody(std::string boundary,
                             const std::vector<std::pair<std::string, std::string>>& fields,
                             const std::vector<std::filesystem::path>& files, const MimeLookup& lookup)
    : boundary_(std::move(boundary)) {
  for (const auto& [name, value] : fields) {
    fields_ += "--" + boundary_;
    fields_ += kCrLf;
    fields_ += "Content-Disposition: form-data; name=\"" + name + "\"";
    fields_ += kCrLf;
    fields_ += kCrLf;
    fields_ += value;
    fields_ += kCrLf;
  }
  for (const auto& file : files) {
    std::string head = "--" + boundary_;
    head += kCrLf;
    head += "Content-Disposition: form-data; name=\"file\"; filename=\"" +
            quoted_filename(file.filename().string()) + "\"";
    head += kCrLf;
    head += "Content-Type: " + mime_type_for(file, lookup);
    head += kCrLf;
    head += kCrLf;
    files_.push_back(File{file, std::move(head)});
  }
}

void MultipartBody::open_files() const {
  if (opened_) return;
  // Set before the work, so a file left out now is not tried again by a later call or after
  // rewind().
  opened_ = true;
  std::string text = fields_;
  for (const File& file : files_) {
    // Without O_NONBLOCK, opening a named pipe would wait for a writer that may never come.
    int fd = ::open(file.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      left_out_.push_back(file.path);
      continue;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      left_out_.push_back(file.path);
      continue;
    }
    // The header is added after the checks, so a left-out file leaves no trace. With files a and b
    // the segments are: fields + head a, bytes of a, CRLF + head b, bytes of b, CRLF + closing
    // boundary.
    text += file.head;
    segments_.push_back(Segment{std::move(text)});
    segments_.push_back(Segment{{}, fd, static_cast<std::uint64_t>(st.st_size)});
    ++file_count_;
    text = std::string(kCrLf);
  }
  text += "--" + boundary_ + "--";
  text += kCrLf;
  segments_.push_back(Segment{std::move(text)});
  for (const Segment& s : segments_) size_ += s.fd >= 0 ? s.size : s.text.size();
}

std::size_t MultipartBody::file_count() const {
  open_files();
  return file_count_;
}

const std::vector<std::filesystem::path>& MultipartBody::left_out() const {
  open_files();
  return left_out_;
}

std::uint64_t MultipartBody::size() const {
  open_files();
  return size_;
}

MultipartBody::~MultipartBody() {
  for (const Segment& s : segments_) {
    if (s.fd >= 0) ::close(s.fd);
  }
}

std::string MultipartBody::content_type() const {
  return "multipart/form-data; boundary=" + boundary_;
}

std::optional<std::size_t> MultipartBody::read(char* out, std::size_t capacity) {
  open_files();
  std::size_t filled = 0;
  while (filled < capacity && segment_ < segments_.size()) {
    const Segment& s = segments_[segment_];
    std::uint64_t length = s.fd >= 0 ? s.size : s.text.size();
    // An empty file ends here without a pread(), so a pread() that returns 0 below does mean a
    // file that shrank. The closing boundary follows the last file, so each file passes this check
    // before the body ends.
    if (offset_ == length) {
      if (s.fd >= 0) {
        // A file that grew since it was opened would send a body of another length than announced.
        struct stat st {};
        if (::fstat(s.fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != s.size) return std::nullopt;
      }
      ++segment_;
      offset_ = 0;
      continue;
    }
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity - filled, length - offset_));
    if (s.fd < 0) {
      std::memcpy(out + filled, s.text.data() + offset_, want);
    } else {
      // pread() leaves the descriptor's own position alone, which is why rewind() needs no seek.
      ssize_t got = ::pread(s.fd, out + filled, want, static_cast<off_t>(offset_));
      if (got < 0 && errno == EINTR) continue;
      // Shorter than when it was opened: the body can no longer match its announced length.
      if (got <= 0) return std::nullopt;
      want = static_cast<std::size_t>(got);
    }
    filled += want;
    offset_ += want;
  }
  // Zero, for a capacity above zero, means the end of the body; failure is nullopt.
  return filled;
}

bool MultipartBody::rewind() {
  segment_ = 0;
  offset_ = 0;
  return true;
}

}  // namespace qv::notch
