// The unpacking step of an update's installation, reachable from its fuzz target, and the removal of an
// update's folder with its test seam.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "qv/result.h"
#include "qv/shell/update_client.h"

namespace qv::shell::detail {

// Why a package could not be unpacked. `refused`: what the package holds is at fault, so any later attempt
// would refuse it too; otherwise something here failed (memory, the disk).
struct UnpackError {
  std::string text;
  bool refused = true;
};
using Unpacked = Result<void, UnpackError>;

// Unpacks the tar package (any compression libarchive reads) into the existing folder `into`. Every entry
// is checked before it is written: a path that is absolute or climbs with "..", a link that leads outside
// `into`, a type other than file, folder or link, too many entries or too many bytes refuse the package.
Unpacked unpack_update(std::string_view package, const std::filesystem::path& into,
                       const UpdaterOptions& options);

// Called with each folder's path after the removal has looked at it and before it opens it.
using RemovalProbe = std::function<void(const std::filesystem::path&)>;
// Whose folders a removal opens and empties: anyone's it may (an old bundle its installer owned), or only
// this process's effective user's (a sweep of leftovers, which may find anything under their names).
enum class Owners { any, own };
// remove_update_folder(), with `probe` (may be empty) called at that point: a test's chance to swap the
// folder for something else.
Status remove_update_folder(const std::filesystem::path& folder, const RemovalProbe& probe,
                            Owners owners = Owners::any);

}  // namespace qv::shell::detail
