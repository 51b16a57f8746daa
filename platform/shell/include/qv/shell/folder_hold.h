// A hold on a folder an update uses (a waiting download, an old bundle kept until the new version runs):
// while any process holds it, start-up sweeps of leftovers, in this process or another copy of the app,
// leave it alone. The hold is an exclusive flock on the folder itself, so it follows the folder across a
// rename and ends by itself when its process dies, however it dies.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qv/clock.h"
#include "qv/result.h"

namespace qv::shell {

struct HeldFolder;

// Why a folder could not be held.
struct HoldFailure {
  int err = 0;       // the errno of the open or the lock
  std::string text;  // "<folder>: <reason>"
  // Another hold on the folder exists, in this process or another.
  bool held_elsewhere() const { return err == EWOULDBLOCK; }
};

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
  friend Result<FolderHold, HoldFailure> try_hold_folder(const std::filesystem::path& folder);
  friend std::vector<HeldFolder> hold_unheld_folders(const std::filesystem::path& parent,
                                                     std::string_view prefix,
                                                     std::vector<std::string>* not_held);
  explicit FolderHold(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Holds `folder` (not followed if it is a symbolic link). Fails, without waiting, when another hold on it
// exists, in this process or another, or when it cannot be opened; the failure tells the two apart.
Result<FolderHold, HoldFailure> try_hold_folder(const std::filesystem::path& folder);
// The same, with the failure as its text.
Result<FolderHold> hold_folder(const std::filesystem::path& folder);

// A folder and the hold on it.
struct HeldFolder {
  std::filesystem::path path;
  FolderHold hold;
};

// How long make_held_folder() waits for the lock on the folder it makes in. Other copies of the app take
// it only for a moment; anyone who can open the folder can take it too, and must not block for good.
inline constexpr Duration kParentLockWait = std::chrono::seconds(5);

// Makes a new folder "<parent>/<prefix><random>" with `mode` (less the umask) and holds it. A sweep could
// otherwise find the folder between its making and its hold and take it for a leftover: both this and
// hold_unheld_folders() take a lock on `parent` (an flock on that folder itself, as a hold is), which is
// held here only for the making and the hold. It is waited for at most `wait`; still taken then, the
// failure says so.
Result<HeldFolder> make_held_folder(const std::filesystem::path& parent, std::string_view prefix, mode_t mode,
                                    Duration wait = kParentLockWait);

// For a sweep of leftovers: holds every folder in `parent` whose name begins with `prefix`, that this
// process's effective user owns and that no process holds; links and files are left alone. The owner is
// checked before anything else is done to a folder. A folder without its owner's read bit gets it, as it
// could not be held otherwise (the sweep removes it anyway); the bit is taken back when another process
// holds it. Nothing when another process is making or sweeping such folders in `parent` at this moment:
// the sweep is not waited for, and what it skips is left for the next. A folder that could be neither held
// nor found held by another process, another account's among them, is named, with why, in `not_held`
// (when given).
std::vector<HeldFolder> hold_unheld_folders(const std::filesystem::path& parent, std::string_view prefix,
                                            std::vector<std::string>* not_held = nullptr);

}  // namespace qv::shell
