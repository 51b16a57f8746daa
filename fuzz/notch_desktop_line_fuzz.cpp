// The desktop app's lines as the notch app reads them, against a plain splitter: the words are the same,
// and a line is read as the word it starts with, "sessao" only with four words and a role word the store
// knows, its server and token taken whole from the third and fourth words.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "embedded.h"

namespace notch = qv::notch;
using Kind = notch::DesktopLine::Kind;

namespace {

// Three blank-separated words, then the rest after the blank that ended the third, when not empty.
std::vector<std::string_view> reference_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (words.size() < 3) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) return words;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    words.push_back(line.substr(start, i - start));
  }
  if (i + 1 < line.size()) words.push_back(line.substr(i + 1));
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> words = notch::split_line(line);
  FUZZ_CHECK(words == reference_words(line));

  const notch::DesktopLine parsed = notch::parse_desktop_line(line);
  const std::string_view first = words.empty() ? std::string_view() : words[0];
  switch (parsed.kind) {
    case Kind::session:
      FUZZ_CHECK(words.size() == 4 && first == "sessao");
      FUZZ_CHECK(notch::role_from_raw(words[1]) == parsed.role);
      FUZZ_CHECK(parsed.server == words[2] && parsed.token == words[3]);
      break;
    case Kind::logout:
      FUZZ_CHECK(first == "sair");
      break;
    case Kind::open:
      FUZZ_CHECK(first == "open");
      break;
    case Kind::show:
      FUZZ_CHECK(first == "show");
      break;
    case Kind::hide:
      FUZZ_CHECK(first == "hide");
      break;
    case Kind::settings:
      FUZZ_CHECK(first == "settings");
      break;
    case Kind::quit:
      FUZZ_CHECK(first == "quit");
      break;
    case Kind::ignored:
      for (std::string_view w : {"sair", "open", "show", "hide", "settings", "quit"}) FUZZ_CHECK(first != w);
      if (first == "sessao" && words.size() == 4) FUZZ_CHECK(!notch::role_from_raw(words[1]));
      break;
  }
  return 0;
}
