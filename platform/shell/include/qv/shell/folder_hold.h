// A hold on a folder an update uses (a waiting download, an old bundle kept until the new version runs):
// while any process holds it, start-up sweeps of leftovers, in this process or another copy of the app,
// leave it alone. The hold is an exclusive flock on the folder itself, so it follows the folder across a
// rename and ends by itself when its process dies, however it dies.
#pragma once

#include <filesystem>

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

}  // namespace qv::shell
