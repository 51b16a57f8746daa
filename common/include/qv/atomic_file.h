// Replaces a file so that a crash at any moment leaves either the old or the new contents, never a mix.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "qv/result.h"

namespace qv {

// Writes `contents` to a temporary file in the same folder, flushes it to disk, renames it over `path` and
// flushes the folder. The folder must exist. `mode` is applied to the new file.
Status write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                             unsigned mode = 0644);

// Reads a whole regular file (a link is followed) of at most `max_bytes` bytes, without ever waiting on
// it. Anything else is an error whose text says why: a missing file, a named pipe, a device, a folder, or
// a file larger than the bound, so a hostile or mistaken thing at a path the app reads can neither hang
// it nor fill its memory.
Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace qv
