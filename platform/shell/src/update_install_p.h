// The unpacking step of an update's installation, reachable from its fuzz target.
#pragma once

#include <filesystem>
#include <string_view>

#include "qv/result.h"
#include "qv/shell/update_client.h"

namespace qv::shell::detail {

// Unpacks the tar package (any compression libarchive reads) into the existing folder `into`. Every entry
// is checked before it is written: a path that is absolute or climbs with "..", a link that leads outside
// `into`, a type other than file, folder or link, too many entries or too many bytes refuse the package.
Status unpack_update(std::string_view package, const std::filesystem::path& into,
                     const UpdaterOptions& options);

}  // namespace qv::shell::detail
