// Which dropped URIs name local files, and which path each one names.
#include <gtest/gtest.h>

#include <string>

#include "qv/sys/file_uri.h"

namespace qv::sys {
namespace {

TEST(FileUri, OnlyLocalFileUrisGiveAPath) {
  struct Case {
    std::string uri;
    std::optional<std::filesystem::path> path;
  };
  const Case cases[] = {
      {"file:///tmp/relat%C3%B3rio%20final.pdf", "/tmp/relatório final.pdf"},
      {"file:///home/ana/notas.txt", "/home/ana/notas.txt"},
      {"file://localhost/tmp/a.txt", "/tmp/a.txt"},
      {"file://LOCALHOST/tmp/a.txt", "/tmp/a.txt"},
      {"file:///tmp/pasta/", "/tmp/pasta/"},
      {"file://outra-maquina/tmp/a.txt", std::nullopt},
      {"file:tmp/a.txt", std::nullopt},
      {"file:///tmp/a%2Fb.txt", std::nullopt},  // an escaped "/" would change what the name means
      {"file:///tmp/a%00b.txt", std::nullopt},
      {std::string("file:///tmp/a\0b.txt", 20), std::nullopt},
      {"https://exemplo.com/a.pdf", std::nullopt},
      {"só um texto", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(local_file_from_uri(c.uri), c.path) << c.uri;
}

}  // namespace
}  // namespace qv::sys
