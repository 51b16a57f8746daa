/*
 * Turns a file URI into a path when its host is absent, empty or localhost; anything else yields
 * no path.
 */
#include "qv/sys/file_uri.h"

#include <glib.h>

#include <string>

namespace qv::sys {

std::optional<std::filesystem::path> local_file_from_uri(std::string_view uri) {
  const std::string text(uri);
  // c_str() would stop at an embedded NUL and convert only the text before it.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  gchar* host = nullptr;
  gchar* name = g_filename_from_uri(text.c_str(), &host, nullptr);
  const bool local = name && (!host || *host == '\0' || g_ascii_strcasecmp(host, "localhost") == 0);
  std::optional<std::filesystem::path> path;
  if (local) path = std::filesystem::path(name);
  g_free(name);
  g_free(host);
  return path;
}

}  // namespace qv::sys
