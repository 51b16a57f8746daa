// Which dropped URIs name local files, and which files.
#include <gtest/gtest.h>

#include <glib.h>

#include "qv/sys/file_uri.h"

namespace qv::sys {
namespace {

TEST(LocalFileFromUri, TakesOnlyFilesOfThisMachine) {
  const std::string own = std::string("file://") + g_get_host_name() + "/tmp/own.txt";
  struct Case {
    std::string uri;
    std::optional<std::filesystem::path> expected;
  } cases[] = {
      {"file:///home/ana/relat%C3%B3rio%20final.pdf", "/home/ana/relatório final.pdf"},
      {"file:///tmp/a.txt", "/tmp/a.txt"},
      {"file://localhost/tmp/b.txt", "/tmp/b.txt"},
      {"file://LOCALHOST/tmp/c.txt", "/tmp/c.txt"},
      {own, "/tmp/own.txt"},
      {"file://otherhost/tmp/secret.txt", std::nullopt},  // another machine's file
      {"https://example.com/a.pdf", std::nullopt},
      {"http://localhost/tmp/a.txt", std::nullopt},
      {"Uma frase qualquer", std::nullopt},
      {"/tmp/a.txt", std::nullopt},  // a bare path is text, not a URI
      {"", std::nullopt},
      {"file:relative.txt", std::nullopt},
      {"file:///tmp/%00evil", std::nullopt},  // an escaped NUL would cut the name short
      {std::string("file:///tmp/a\0b", 15), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_file_from_uri(c.uri), c.expected) << c.uri;
}

}  // namespace
}  // namespace qv::sys
