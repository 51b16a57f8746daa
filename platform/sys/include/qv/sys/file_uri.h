// Dropped and pasted file references: the local file that a "file:" URI names.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qv::sys {

// The file of a "file:" URI on this machine (no host, "localhost" or this machine's own name), with its
// escapes decoded; none for any other scheme, another host, plain text or a URI that does not parse.
std::optional<std::filesystem::path> local_file_from_uri(std::string_view uri);

}  // namespace qv::sys
