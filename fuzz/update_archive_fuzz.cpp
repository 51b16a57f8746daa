// The update package's unpacking: whatever the archive holds, nothing is written outside the folder it
// unpacks into, and no link that it leaves behind leads outside that folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "check.h"
#include "scratch_dir.h"
#include "update_install_p.h"

namespace fs = std::filesystem;

namespace {

bool inside(const fs::path& root, const fs::path& p) {
  const auto rel = p.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path area = scratch_dir() / "area";
  const fs::path into = area / "bundle" / "into";
  std::error_code ec;
  fs::remove_all(area, ec);
  fs::create_directories(into);

  qv::shell::UpdaterOptions options;
  options.max_unpacked_bytes = 1 << 20;
  options.max_entries = 512;
  (void)qv::shell::detail::unpack_update(std::string_view(reinterpret_cast<const char*>(data), size), into,
                                         options);

  // Only `into` may have grown.
  for (auto it = fs::recursive_directory_iterator(area); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path p = it->path();
    FUZZ_CHECK(p == area / "bundle" || p == into || inside(into, p));
    if (it->is_symlink()) {
      it.disable_recursion_pending();
      const fs::path target = fs::weakly_canonical(p, ec);
      if (ec) continue;  // a loop of links leads nowhere
      FUZZ_CHECK(target == fs::weakly_canonical(into) || inside(fs::weakly_canonical(into), target));
    }
  }
  return 0;
}
