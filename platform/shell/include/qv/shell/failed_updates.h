// The versions an app does not fetch again: one whose program did not start here once installed, and one
// whose signed package it refused for what the package holds (no later attempt could take it either).
// They are kept in the failed-update file of the app's configuration folder (docs/updates.md); what that
// file cannot keep because it cannot be written is kept for the rest of the run, and handed to the program
// that starts again after a failed start.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::shell {

// At most this many versions are remembered; the oldest goes first.
inline constexpr std::size_t kMaxFailedUpdates = 16;
// A longer reason is cut (with "…"), so that the file stays small whatever a package held.
inline constexpr std::size_t kMaxRefusedReason = 256;
// The longest version an update check accepts (in bytes), and so the longest one ever remembered: with the
// bounds above, the file always fits what is read back of it.
inline constexpr std::size_t kMaxVersionBytes = 64;

struct FailedUpdate {
  std::string version;
  // Why its package was refused; empty when its program did not start.
  std::string refused;
  friend bool operator==(const FailedUpdate&, const FailedUpdate&) = default;
};

// Oldest first.
using FailedUpdates = std::vector<FailedUpdate>;

// The failed-update file's text and back. The list names every version; "version" names the newest alone
// too, as the file did before it held a list, for a previous version of the app put back in its place:
//   {"version":"0.4.1","failed":[{"version":"0.4.0"},{"version":"0.4.1","refused":"…"}]}
// A file of the older form ({"version":"0.4.0"}) reads as a list of one; anything unreadable as none.
FailedUpdates parse_failed_updates(std::string_view text);
std::string failed_updates_text(const FailedUpdates& list);
// Adds `entry` as the newest, in place of an entry of the same version, dropping the oldest beyond
// kMaxFailedUpdates; a reason longer than kMaxRefusedReason is cut.
void add_failed_update(FailedUpdates& list, FailedUpdate entry);
std::optional<FailedUpdate> find_failed_update(const FailedUpdates& list, std::string_view version);

// What the failed-update file could not keep in this run. Shared by the updaters made from the same
// options, on any thread.
class UnsavedFailedUpdates {
 public:
  UnsavedFailedUpdates() = default;
  explicit UnsavedFailedUpdates(FailedUpdates handed);
  void add(FailedUpdate entry);
  FailedUpdates list() const;

 private:
  mutable std::mutex mutex_;
  FailedUpdates list_;
};

// The environment variable in which a process that puts the previous version back hands the program it
// starts again what it could not store ("0.4.0,0.4.1": versions only).
inline constexpr std::string_view kFailedUpdatesEnv = "QV_FAILED_UPDATES";
std::string failed_updates_env_value(const FailedUpdates& list);
// The variable's value, read as outside input: only semantic versions of up to kMaxVersionBytes count, at
// most kMaxFailedUpdates of them; anything else in it is skipped.
FailedUpdates parse_failed_updates_env(std::string_view value);
// Takes the versions the environment names and removes the variable, so that nothing this program starts
// inherits it. Call once, before any thread starts.
FailedUpdates take_failed_updates_from_environment();

}  // namespace qv::shell
