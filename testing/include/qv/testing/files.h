// Reading what a test's program or fake left in a file, and writing one for it.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace qv::testing {

// The file's bytes; empty when it is missing or unreadable (a test then compares against what it expected).
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes `content` to a new file at `p`, or over the one there, with the permissions `mode`.
inline void write_file(const std::filesystem::path& p, const std::string& content,
                       std::filesystem::perms mode = std::filesystem::perms(0644)) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  std::filesystem::permissions(p, mode);
}

// The file's lines, without their line feeds.
inline std::vector<std::string> lines_of(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::istringstream in(read_file(p));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace qv::testing
