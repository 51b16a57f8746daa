// Desktop entries (the freedesktop.org "Desktop Entry" files that name a program for menus, autostart and
// URL schemes): the quoting of an Exec line and the escaping of a value, which together decide what
// program the system starts. A path with a blank ("Qel Vesk.app") must come out as one argument.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::desktop_entry {

// One argument of an Exec line: quoted in double quotes when it holds a blank or another reserved
// character (a backslash, a quote, "$", "`" escaped inside), "%" doubled. Not yet escaped as a value.
std::string exec_argument(std::string_view argument);

// A string value as a line holds it: backslash, newline, tab and carriage return escaped.
std::string escape_value(std::string_view value);

// The whole Exec value (escaped): the quoted arguments joined by blanks, then the field codes as given
// (for example "%u"), which are not quoted.
std::string exec_line(const std::vector<std::string>& arguments, std::string_view field_codes = {});

// What an application's entry says about itself.
struct Application {
  std::string name;
  std::string comment;
  std::vector<std::string> exec;  // program first
  std::string exec_field_codes;   // "%u" for a URL handler
  std::string icon;
  std::vector<std::string> mime_types;  // "x-scheme-handler/<scheme>"
  std::vector<std::string> categories;
};

// The text of the entry, ending in a newline.
std::string application_entry(const Application& app);

}  // namespace qv::desktop_entry
