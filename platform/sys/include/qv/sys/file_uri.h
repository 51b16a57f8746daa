// Dropped items name files by URI (text/uri-list). Only a URI that names a file on this machine gives a
// path: "file:" with no host or the host "localhost", an absolute path and nothing the file-name rules
// refuse (an escaped "/" or NUL). Remote hosts, web links and plain text give none.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qv::sys {

std::optional<std::filesystem::path> local_file_from_uri(std::string_view uri);

}  // namespace qv::sys
