// The multipart/form-data body of an upload with files, streamed from the files while it is sent: every
// file is opened before its first byte goes out and its size taken from the open descriptor, so memory use
// does not grow with the files' size. Opening happens on the thread that runs the transfer (the first
// size() or read()), never where the body is made: opening a named pipe or a file on a stalled network
// mount can block. The bytes on the wire are, in order:
//   for each field: "--" boundary CRLF `Content-Disposition: form-data; name="<name>"` CRLF CRLF value CRLF
//   for each file:  "--" boundary CRLF
//                   `Content-Disposition: form-data; name="file"; filename="<name>"` CRLF
//                   "Content-Type: " type CRLF CRLF bytes CRLF
//   and "--" boundary "--" CRLF.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/http.h"

namespace qv::notch {

// The MIME type of a file name: from its extension alone, "application/octet-stream" when there is none or
// it is unknown.
using MimeLookup = std::function<std::optional<std::string>(std::string_view extension)>;
std::string mime_type_for(const std::filesystem::path& file, const MimeLookup& lookup);

// A file name as the filename parameter carries it: '"', CR and LF percent-encoded, so a name cannot end
// the parameter or forge header lines or parts.
std::string quoted_filename(std::string_view name);

// Whether `file` is a regular file this process may read, by its metadata alone: it opens nothing, so a
// named pipe cannot block the caller.
bool readable_regular_file(const std::filesystem::path& file);

class MultipartBody final : public http::BodySource {
 public:
  // Takes the files' names and types; opens nothing yet. A file that cannot be opened, or is no regular
  // file, will be left out.
  MultipartBody(std::string boundary, const std::vector<std::pair<std::string, std::string>>& fields,
                const std::vector<std::filesystem::path>& files, const MimeLookup& lookup);
  ~MultipartBody() override;
  MultipartBody(const MultipartBody&) = delete;
  MultipartBody& operator=(const MultipartBody&) = delete;

  const std::string& boundary() const { return boundary_; }
  // "multipart/form-data; boundary=<boundary>".
  std::string content_type() const;
  // How many of the given files are in the body; opens them when that has not happened yet.
  std::size_t file_count() const;
  // The given files that could not be opened or are no regular files, in order; opens the files when that
  // has not happened yet. Not while a transfer reads the body on another thread.
  const std::vector<std::filesystem::path>& left_out() const;

  // Opens the files when that has not happened yet.
  std::uint64_t size() const override;
  // Fails when a file turns out shorter or longer than when it was opened.
  std::optional<std::size_t> read(char* out, std::size_t capacity) override;
  bool rewind() override;

 private:
  // A piece of the body: fixed text, or the whole of an open file.
  struct Segment {
    std::string text;
    int fd = -1;
    std::uint64_t size = 0;
  };
  // A file to open, with the part's header lines that go before its bytes.
  struct File {
    std::filesystem::path path;
    std::string head;
  };

  // Opens the files and lays out the segments, once; size() is const, so the layout is mutable.
  void open_files() const;

  std::string boundary_;
  std::string fields_;
  std::vector<File> files_;
  mutable bool opened_ = false;
  mutable std::vector<Segment> segments_;
  mutable std::size_t file_count_ = 0;
  mutable std::vector<std::filesystem::path> left_out_;
  mutable std::uint64_t size_ = 0;
  std::size_t segment_ = 0;
  std::uint64_t offset_ = 0;  // inside the current segment
};

}  // namespace qv::notch
