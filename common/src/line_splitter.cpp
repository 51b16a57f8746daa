// Line splitting for streamed bodies (event streams): LF, CRLF and CR all end a line, and a CRLF whose
// two bytes arrive in different chunks still counts once.
#include <cstring>

#include "qv/http.h"

namespace qv::http {

namespace {

// Position of `c` in data[from, size), or `size` when absent. memchr keeps long lines cheap.
std::size_t find_byte(std::string_view data, std::size_t from, char c) {
  const void* hit = std::memchr(data.data() + from, c, data.size() - from);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data.data()) : data.size();
}

}  // namespace

void LineSplitter::feed(std::string_view chunk, const LineFn& on_line) {
  std::size_t i = 0;
  if (last_was_cr_ && !chunk.empty()) {
    // The LF of a CRLF cut between chunks: the line was already delivered at the CR.
    if (chunk[0] == '\n') i = 1;
    last_was_cr_ = false;
  }
  // Next LF and next CR at or after i, each searched once per pass so CR-only input stays linear.
  std::size_t next_lf = i < chunk.size() ? find_byte(chunk, i, '\n') : chunk.size();
  std::size_t next_cr = i < chunk.size() ? find_byte(chunk, i, '\r') : chunk.size();
  while (i < chunk.size()) {
    if (next_lf < i) next_lf = find_byte(chunk, i, '\n');
    if (next_cr < i) next_cr = find_byte(chunk, i, '\r');
    std::size_t end = next_lf < next_cr ? next_lf : next_cr;
    if (end == chunk.size()) {
      pending_.append(chunk.substr(i));
      return;
    }
    if (pending_.empty()) {
      on_line(chunk.substr(i, end - i));
    } else {
      pending_.append(chunk.substr(i, end - i));
      on_line(pending_);
      pending_.clear();
    }
    i = end + 1;
    if (chunk[end] == '\r') {
      if (i == chunk.size()) {
        last_was_cr_ = true;
      } else if (chunk[i] == '\n') {
        ++i;
      }
    }
  }
}

void LineSplitter::finish(const LineFn& on_line) {
  if (!pending_.empty()) on_line(pending_);
  pending_.clear();
  last_was_cr_ = false;
}

}  // namespace qv::http
