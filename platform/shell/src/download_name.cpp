#include <string>
#include <string_view>

#include "qv/shell/window.h"

namespace qv::shell {
namespace {

// Bytes of one UTF-8 sequence starting at `at` (1 for a stray byte), so a cut never splits a character.
std::size_t sequence_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  std::size_t i = 1;
  while (i < n && at + i < text.size() && (static_cast<unsigned char>(text[at + i]) & 0xC0) == 0x80) ++i;
  return i;
}

// The longest start of `text` of at most `limit` bytes that ends between characters.
std::string_view cut(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + sequence_length(text, end);
    if (next > limit) break;
    end = next;
  }
  return text.substr(0, end);
}

}  // namespace

std::string clean_download_name(std::string_view suggested) {
  // Only the last component counts: a name is never a path.
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
    suggested.remove_prefix(slash + 1);
  std::string name;
  for (std::size_t i = 0; i < suggested.size();) {
    const std::size_t n = sequence_length(suggested, i);
    const auto c = static_cast<unsigned char>(suggested[i]);
    const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(suggested[i + 1]) < 0xA0;
    if (c < 0x20 || c == 0x7F || c1) {
      name += '_';  // control characters: line breaks, escapes, the C1 range
    } else {
      name.append(suggested.substr(i, n));
    }
    i += n;
  }
  // No hidden files and no "." or "..": leading dots go, and so do blanks around the name.
  const std::size_t first = name.find_first_not_of(". ");
  name.erase(0, first == std::string::npos ? name.size() : first);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (name.empty()) return "download";
  if (name.size() <= kMaxDownloadNameBytes) return name;
  // Too long: the start is shortened and the extension kept, when it is a short one.
  const std::size_t dot = name.rfind('.');
  std::string_view extension;
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= 16)
    extension = std::string_view(name).substr(dot);
  const std::string_view stem = std::string_view(name).substr(0, name.size() - extension.size());
  return std::string(cut(stem, kMaxDownloadNameBytes - extension.size())) + std::string(extension);
}

}  // namespace qv::shell
