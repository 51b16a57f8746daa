/*
 * Maps roles to their raw names and URL prefixes, picks the text shown for an error, and turns
 * tool names into display names. For the last, the name is split at double underscores, and the
 * server part goes through a small case converter that handles ASCII and Latin-1 letters in UTF-8.
 */
#include "vesk_records.h"

#include <algorithm>

namespace qv::notch {

std::optional<Role> role_from_raw(std::string_view raw) {
  if (raw == "dono") return Role::dono;
  if (raw == "pessoa") return Role::pessoa;
  return std::nullopt;
}

std::string_view raw_value(Role role) {
  return role == Role::dono ? "dono" : "pessoa";
}

std::string_view api_prefix(Role role) {
  return role == Role::dono ? "/admin/api" : "/member/api";
}

std::string_view web_prefix(Role role) {
  return role == Role::dono ? "/admin" : "";
}

std::string user_text(const VeskError& error) {
  return error.is_unauthorized() ? std::string("Acesso revogado.") : error.text();
}

}  // namespace qv::notch

namespace qv::notch {

namespace {

// Upper- or lower-cases one letter at `i` (ASCII or Latin-1 in UTF-8) in place; returns its byte length.
std::size_t set_case(std::string& s, std::size_t i, bool upper) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    if (upper && c >= 'a' && c <= 'z') s[i] = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') s[i] = static_cast<char>(c + 32);
    return 1;
  }
  if (c == 0xC3 && i + 1 < s.size()) {
    auto d = static_cast<unsigned char>(s[i + 1]);
    // Lower-case Latin-1 letters lie 0x20 above their capitals: C3 A9 becomes C3 89. B7 is the
    // division sign and has no case, like 97, the multiplication sign, below.
    if (upper && d >= 0xA0 && d <= 0xBE && d != 0xB7) s[i + 1] = static_cast<char>(d - 0x20);
    if (!upper && d >= 0x80 && d <= 0x9E && d != 0x97) s[i + 1] = static_cast<char>(d + 0x20);
    return 2;
  }
  std::size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  // Other characters pass unchanged; the length is clipped so that a cut-off sequence cannot lead
  // past the end.
  return std::min(len, s.size() - i);
}

// Each word's first letter upper case, its other letters lower case; words are separated by blanks, tabs
// and line breaks.
std::string capitalized(std::string s) {
  bool word_start = true;
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      word_start = true;
      ++i;
      continue;
    }
    i += set_case(s, i, word_start);
    word_start = false;
  }
  return s;
}

}  // namespace

std::string friendly(std::string_view tool_name) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = tool_name.find("__", pos);
    if (hit == std::string_view::npos) {
      parts.push_back(tool_name.substr(pos));
      break;
    }
    parts.push_back(tool_name.substr(pos, hit - pos));
    pos = hit + 2;
  }
  // A display name needs the "mcp" prefix, a server and at least one tool part, so "mcp__x" stays
  // as it is.
  if (parts.size() <= 2 || parts[0] != "mcp") return std::string(tool_name);
  std::string server(parts[1]);
  // Blanks have to replace the underscores first, because `capitalized` finds words by them.
  std::replace(server.begin(), server.end(), '_', ' ');
  std::string out = capitalized(std::move(server));
  out += " \u00B7 ";
  for (std::size_t i = 2; i < parts.size(); ++i) {
    // Further parts are joined by blanks: "mcp__a__b__c" shows "A · b c".
    if (i > 2) out += ' ';
    out += parts[i];
  }
  return out;
}

}  // namespace qv::notch
