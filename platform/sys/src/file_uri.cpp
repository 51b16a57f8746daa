#include "qv/sys/file_uri.h"

#include <string>

#include <glib.h>

namespace qv::sys {

std::optional<std::filesystem::path> local_file_from_uri(std::string_view uri) {
  const std::string text(uri);
  if (text.find('\0') != std::string::npos) return std::nullopt;
  gchar* host = nullptr;
  gchar* file = g_filename_from_uri(text.c_str(), &host, nullptr);
  if (!file) return std::nullopt;
  // GLib hands back the host instead of judging it: a file on another machine is not ours to read.
  const bool local =
      !host || g_ascii_strcasecmp(host, "localhost") == 0 || g_ascii_strcasecmp(host, g_get_host_name()) == 0;
  std::optional<std::filesystem::path> out;
  if (local) out = std::filesystem::path(file);
  g_free(file);
  g_free(host);
  return out;
}

}  // namespace qv::sys
