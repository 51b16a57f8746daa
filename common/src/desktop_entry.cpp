/*
 * Builds the text of a desktop entry for an application, leaving out optional keys that are empty.
 * The command line is quoted argument by argument and then, like the other values, escaped for the
 * file, so a reader undoes the two layers in reverse order.
 */
#include "qv/desktop_entry.h"

namespace qv::desktop_entry {
namespace {

// Characters that make an Exec argument need quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string list_value(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    // The item is escaped first, so the backslash put before a semicolon is not doubled: "a;b"
    // becomes "a\;b;" in the list.
    for (char c : escape_value(item)) {
      if (c == ';') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back(';');
  }
  return out;
}

}  // namespace

std::string exec_argument(std::string_view argument) {
  std::string out;
  // An empty argument needs quotes too, or it would vanish from the command line.
  const bool quoted = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  if (quoted) out.push_back('"');
  for (char c : argument) {
    if (c == '%') {
      // A single % would start a field code.
      out += "%%";
      continue;
    }
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
    out.push_back(c);
  }
  if (quoted) out.push_back('"');
  return out;
}

std::string escape_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string exec_line(const std::vector<std::string>& arguments, std::string_view field_codes) {
  std::string line;
  for (const auto& a : arguments) {
    if (!line.empty()) line.push_back(' ');
    line += exec_argument(a);
  }
  if (!field_codes.empty()) {
    if (!line.empty()) line.push_back(' ');
    // Added as it stands, since exec_argument would double the % and turn a code into plain text.
    line += field_codes;
  }
  // Escaping must follow quoting: the argument a$b is quoted as "a\$b" and written to the file as
  // "a\\$b".
  return escape_value(line);
}

std::string application_entry(const Application& app) {
  std::string out = "[Desktop Entry]\nType=Application\n";
  out += "Name=" + escape_value(app.name) + "\n";
  if (!app.comment.empty()) out += "Comment=" + escape_value(app.comment) + "\n";
  out += "Exec=" + exec_line(app.exec, app.exec_field_codes) + "\n";
  if (!app.icon.empty()) out += "Icon=" + escape_value(app.icon) + "\n";
  out += "Terminal=false\n";
  if (!app.mime_types.empty()) out += "MimeType=" + list_value(app.mime_types) + "\n";
  if (!app.categories.empty()) out += "Categories=" + list_value(app.categories) + "\n";
  return out;
}

}  // namespace qv::desktop_entry
