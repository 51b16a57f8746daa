// A hold on a folder an update uses (a waiting download, an old bundle kept until the new version runs):
// while any process holds it, start-up sweeps of leftovers, in this process or another copy of the app,
// leave it alone. The hold is an exclusive flock on the folder itself, so it follows the folder across a
// rename and ends by itself when its process dies, however it dies.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "qv/result.h"

namespace qv::shell {

class FolderHold {
 public:
  FolderHold() = default;
  ~FolderHold();
  FolderHold(FolderHold&& other) noexcept;
  FolderHold& operator=(FolderHold&& other) noexcept;
  FolderHold(const FolderHold&) = delete;
  FolderHold& operator=(const FolderHold&) = delete;

  bool held() const { return fd_ >= 0; }
  // Ends the hold early (the destructor does the same).
  void release();

 private:
  friend Result<FolderHold> hold_folder(const std::filesystem::path& folder);
  explicit FolderHold(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Holds `folder` (not followed if it is a symbolic link). Fails, without waiting, when another hold on it
// exists, in this process or another, or when it cannot be opened.
Result<FolderHold> hold_folder(const std::filesystem::path& folder);

// A folder and the hold on it.
struct HeldFolder {
  std::filesystem::path path;
  FolderHold hold;
};

// Makes a new folder "<parent>/<prefix><random>" with `mode` (less the umask) and holds it. A sweep could
// otherwise find the folder between its making and its hold and take it for a leftover: both this and
// hold_unheld_folders() take a lock on `parent` (an flock on that folder itself, as a hold is), which is
// held here only for the making and the hold, and waited for.
Result<HeldFolder> make_held_folder(const std::filesystem::path& parent, std::string_view prefix,
                                    mode_t mode);

// For a sweep of leftovers: holds every folder in `parent` whose name begins with `prefix` and that no
// process holds; links and files are left alone. Nothing when another process is making or sweeping such
// folders in `parent` at this moment: the sweep is not waited for, and what it skips is left for the next.
std::vector<HeldFolder> hold_unheld_folders(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace qv::shell
