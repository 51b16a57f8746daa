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

std::string mime_type_for(const std::filesystem::path& file, const MimeLookup& lookup) {
  std::string extension = file.extension().string();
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
  std::string text;
  for (const auto& [name, value] : fields) {
    text += "--" + boundary_;
    text += kCrLf;
    text += "Content-Disposition: form-data; name=\"" + name + "\"";
    text += kCrLf;
    text += kCrLf;
    text += value;
    text += kCrLf;
  }
  for (const auto& file : files) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      continue;
    }
    text += "--" + boundary_;
    text += kCrLf;
    text += "Content-Disposition: form-data; name=\"file\"; filename=\"" +
            quoted_filename(file.filename().string()) + "\"";
    text += kCrLf;
    text += "Content-Type: " + mime_type_for(file, lookup);
    text += kCrLf;
    text += kCrLf;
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

MultipartBody::~MultipartBody() {
  for (const Segment& s : segments_) {
    if (s.fd >= 0) ::close(s.fd);
  }
}

std::string MultipartBody::content_type() const {
  return "multipart/form-data; boundary=" + boundary_;
}

std::optional<std::size_t> MultipartBody::read(char* out, std::size_t capacity) {
  std::size_t filled = 0;
  while (filled < capacity && segment_ < segments_.size()) {
    const Segment& s = segments_[segment_];
    std::uint64_t length = s.fd >= 0 ? s.size : s.text.size();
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
      ssize_t got = ::pread(s.fd, out + filled, want, static_cast<off_t>(offset_));
      if (got < 0 && errno == EINTR) continue;
      // Shorter than when it was opened: the body can no longer match its announced length.
      if (got <= 0) return std::nullopt;
      want = static_cast<std::size_t>(got);
    }
    filled += want;
    offset_ += want;
  }
  return filled;
}

bool MultipartBody::rewind() {
  segment_ = 0;
  offset_ = 0;
  return true;
}

}  // namespace qv::notch
