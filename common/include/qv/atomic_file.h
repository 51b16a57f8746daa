// Replaces a file so that a crash at any moment leaves either the old or the new contents, never a mix.
#pragma once

#include <filesystem>
#include <string_view>

#include "qv/result.h"

namespace qv {

// Writes `contents` to a temporary file in the same folder, flushes it to disk, renames it over `path` and
// flushes the folder. The folder must exist. `mode` is applied to the new file.
Status write_file_atomically(const std::filesystem::path& path, std::string_view contents, unsigned mode = 0644);

// Reads a whole file. A missing file is an error whose text says so.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace qv
