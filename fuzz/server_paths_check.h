// What the fuzz targets of server paths check about an address joined to the server: it stays on the
// server's origin, and, read as the server reads it (segments percent-decoded, any letter case), it does
// not lead into the server's API or embedded pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "qv/url.h"

inline std::vector<std::string> decoded_segments(const qv::Url& url) {
  std::vector<std::string> out;
  const std::string path = url.path();
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string s = qv::percent_decode(std::string_view(path).substr(start, end - start));
    for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    out.push_back(std::move(s));
    start = end + 1;
  }
  return out;
}

inline bool into_api_or_embed(const qv::Url& url) {
  const auto seg = decoded_segments(url);
  auto api = [](const std::string& s) { return s == "api" || s == "embed"; };
  if (!seg.empty() && api(seg[0])) return true;
  return seg.size() > 1 && (seg[0] == "admin" || seg[0] == "member") && api(seg[1]);
}

inline void check_stays_on_server(const qv::Url& server, const qv::Url& joined) {
  FUZZ_CHECK(joined.origin() == server.origin());
  FUZZ_CHECK(!joined.has_opaque_path());
}
