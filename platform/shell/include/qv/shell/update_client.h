// The application updater: asks the update server whether a newer version exists, downloads its package
// whole into memory and checks its signature, then unpacks it beside the app's bundle folder and swaps it
// in. The request, the answer and the package format are in docs/updates.md.
//
// It is made from one URL template with {{target}}, {{arch}} and {{current_version}}, the base64 of the
// two-line public-key text and the running version. Every error is a text meant to be shown to the user
// as it is. All calls block: run them off the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qv/clock.h"
#include "qv/crypto.h"
#include "qv/http.h"
#include "qv/result.h"
#include "qv/semver.h"
#include "qv/shell/failed_updates.h"
#include "qv/shell/folder_hold.h"

namespace qv::shell {

// The least an update host must send: one that trickles a byte now and then never trips the idle timeout,
// and would hold a check or a download (and with it every later check) open for good. About 1 KiB/s,
// several times below a dial-up line.
inline constexpr http::MinRate kUpdateMinRate{64 * 1024, std::chrono::seconds(60)};

struct UpdaterOptions {
  // Plain http to a loopback host, for tests' own update servers. Off: every endpoint and package URL
  // must be https.
  bool allow_loopback_http = false;
  // The app's name at the update server: the endpoint's {{target}} and the target that a package's signed
  // trusted comment must name. Empty: update_target() ("linux").
  std::string target;
  // The bundle folder that install() replaces; empty: the one that holds the running executable
  // (<bundle>/Contents/MacOS/<program>).
  std::filesystem::path bundle_dir;
  // The program inside the bundle (Contents/MacOS/<name>) that a package must bring and that every start
  // after an installation runs; empty: the running executable's file name. The programs give their fixed
  // name: a release's program may be a launcher that execs a binary of another name, which the other
  // version need not have.
  std::string executable_name;
  // A package of the running version itself is accepted too (an app that reinstalls what the server
  // offers); an older one never is.
  bool accept_same_version = false;
  std::uint64_t max_check_bytes = 64 * 1024;
  std::uint64_t max_package_bytes = 512ull * 1024 * 1024;
  std::uint64_t max_unpacked_bytes = 2ull * 1024 * 1024 * 1024;
  std::uint64_t max_entries = 100'000;
  Duration connect_timeout = std::chrono::seconds(15);
  Duration idle_timeout = std::chrono::seconds(60);
  // For the check and the package download alike.
  http::MinRate min_rate = kUpdateMinRate;
  // Where the versions that failed here are remembered (failed_updates.h), so they are never fetched
  // again; empty: nowhere (build_updater() puts it in the app's configuration folder).
  std::filesystem::path failed_update_file;
  // What that file could not keep in this run, shared by every updater made from these options (and
  // seeded with what the process that started this one handed on).
  std::shared_ptr<UnsavedFailedUpdates> unsaved_failures = std::make_shared<UnsavedFailedUpdates>();
  // How long a newly installed program has to show that it runs before the previous bundle is removed.
  Duration probation = std::chrono::seconds(15);
  // When this process began, on the app scheduler's clock: a start that holds a probation record counts the
  // probation from there, as the process that started it counts from its start. None: from when the
  // updater plugin starts, later by the app's start-up (a second or more under load).
  std::optional<TimePoint> started;
  // How long an installation waits for the lock on the folder that holds the bundle (make_held_folder()).
  Duration folder_lock_wait = kParentLockWait;
  // A descriptor that becomes readable when the probation is over, in place of a timer of `probation`'s
  // length, so tests end it by an event rather than by the clock; -1: the timer. Not owned.
  int probation_end_fd = -1;
  // Tests: called after each step of install_keeping_previous() that leaves something on disk, so that a
  // test can end the process there as a kill would. Empty: nothing.
  std::function<void()> after_install_step;
};

// What a package's signed trusted comment says it is: "version:<v> target:<t> arch:<a>" (fields apart by
// blanks or tabs, in any order, each once; other "name:value" fields such as the signing tool's
// "timestamp:" and "file:" may stand beside them).
struct ReleaseLabel {
  std::string version;
  std::string target;
  std::string arch;
};
Result<ReleaseLabel> parse_release_label(std::string_view trusted_comment);

// The file, in an app's configuration folder, that remembers the versions that failed here.
inline constexpr std::string_view kFailedUpdateFile = "failed-update.json";

// The file inside a bundle folder that holds its version (one line, the semantic version).
inline constexpr std::string_view kBundleVersionFile = "Contents/Resources/version";

struct InstalledUpdate;

// The server's description of a newer version, as check() returned it.
struct UpdateRecord {
  std::string version;
  std::string url;        // of the package
  std::string signature;  // base64 of the two-line signature text
  std::string notes;      // may be empty
  std::string pub_date;   // may be empty
};

class Updater {
 public:
  // Fails on a missing or unusable endpoint, key or running version.
  static Result<Updater> make(std::string_view endpoint_template, std::string_view pubkey_base64,
                              std::string_view current_version, UpdaterOptions options = {});

  // None when the server has nothing newer than the running version.
  Result<std::optional<UpdateRecord>> check(const http::CancelPtr& cancel = nullptr) const;
  // The package, whole, once its signature holds for the configured key and its signed trusted comment
  // names the record's version, this updater's target and the running processor, and that version is
  // newer than the running one.
  Result<std::string> download(const UpdateRecord& update, const http::CancelPtr& cancel = nullptr) const;
  // Checks the signature and its label again, unpacks the package beside the bundle folder and swaps it
  // in only once it is complete and its version file names the record's version; the old bundle is then
  // removed. Nothing is replaced on any failure.
  Status install(const UpdateRecord& update, std::string_view package) const;
  // install(), but the old bundle is kept, held (folder_hold.h) from before the exchange on, for put_back()
  // or for the caller to remove once the new version runs, and the probation record of the new version
  // (update_probation.h) is written beside it before the exchange, so that a process killed at any point
  // from there on leaves the next start what it needs to finish the probation. Fails, replacing nothing,
  // while another process holds the bundle folder (an update of it still on probation). A package refused
  // for what it holds is remembered (remember_refused()).
  Result<InstalledUpdate> install_keeping_previous(const UpdateRecord& update,
                                                   std::string_view package) const;
  // Exchanges the bundle folder with `previous` (as install_keeping_previous() left it) again and removes
  // what comes out: the old version is back. Works from within a program of the old bundle too.
  Status put_back(const std::filesystem::path& previous) const;
  // The program (Contents/MacOS/<executable_name>) of the bundle folder whose previous version `previous`
  // holds, as install_keeping_previous() left it: what starts after the installation or a rollback,
  // whichever version the folder then holds. The running file when `previous` is no such folder.
  std::filesystem::path program_for(const std::filesystem::path& previous) const;
  // Every version remembered as failed here: the failed-update file's, then what it could not keep.
  FailedUpdates failed_updates() const;
  // How `version` failed here, when it did.
  std::optional<FailedUpdate> failed_update(std::string_view version) const;
  // Remembers `version` as one whose program did not start here, beside the others (the file is written
  // atomically). When the file cannot be written, the version is kept for the run and the error says why.
  Status remember_failed_start(std::string_view version) const;
  // Remembers `version` as one whose signed package was refused for `why`, as remember_failed_start() does.
  Status remember_refused(std::string_view version, std::string_view why) const;
  // What the failed-update file could not keep in this run.
  FailedUpdates unsaved_failures() const;
  Duration probation() const { return options_.probation; }
  int probation_end_fd() const { return options_.probation_end_fd; }
  // The bundle folder that installations replace (the options' one, or the one that holds the running
  // executable), without links on the way; none when there is none.
  std::optional<std::filesystem::path> bundle_folder() const;
  // Removes `previous` once the new version is in use; a folder that cannot be removed is logged.
  static void remove_previous(const std::filesystem::path& previous);
  // Checks the signature and its label again and unpacks the package into the existing empty folder
  // `into`, with the same checks as install() (program, version file), replacing nothing. A package
  // refused for what it holds is remembered (remember_refused()).
  Status unpack(const UpdateRecord& update, std::string_view package,
                const std::filesystem::path& into) const;

  // The check URL: the template with its three places filled in.
  const std::string& endpoint() const { return endpoint_; }
  const SemVer& current_version() const { return current_; }
  const std::string& target() const { return target_; }
  // The largest package download() accepts.
  std::uint64_t max_package_bytes() const { return options_.max_package_bytes; }

  // Whether a check or package URL may be loaded: https (or loopback http where the options allow it).
  Status allowed_url(std::string_view url) const;

 private:
  Updater() = default;
  Status verify(const UpdateRecord& update, std::string_view package) const;
  Status newer_than_running(std::string_view version) const;
  Status unpack_checked(const UpdateRecord& update, std::string_view package,
                        const std::filesystem::path& into, const std::string& program) const;
  Status remember(FailedUpdate failed) const;
  std::string program_name() const;
  FailedUpdates stored_failures() const;

  std::string endpoint_;
  std::string target_;
  crypto::PublicKey key_{};
  SemVer current_;
  UpdaterOptions options_;
};

// An update that install_keeping_previous() swapped in, with the folder that holds the old bundle, held
// until the new program has shown that it runs (App::restart and update_probation.h take it).
struct InstalledUpdate {
  Updater updater;
  std::filesystem::path previous;
  std::string version;  // the new one
  FolderHold hold;      // on `previous`
};

// "linux" and the processor ("x86_64", "aarch64", ...), as the endpoint's {{target}} (unless the options
// name another) and {{arch}}.
std::string_view update_target();
// Removes a folder an update left (a download, an unpacking, an old bundle) with all it holds. A folder
// unpacked without the owner's write or search bit (by an older version, which kept the package's modes)
// is opened up for the removal. No link is followed: a link, the folder itself included, is removed as a
// link. Nothing on another mount is touched: a mount point in the folder (or at it) stays. The error says
// what stayed and why.
Status remove_update_folder(const std::filesystem::path& folder);
// Removes what installations left beside the bundle folder `bundle` (empty: the one that holds the
// running executable): the ".<bundle>.update-…" folders of a process killed between the exchange and the
// cleanup. One that a running process holds (an old bundle kept until the new version runs, a package
// being unpacked) stays; one that cannot be removed is logged. Run at start, and by a copy that retires
// another one, whose `bundle` may be gone by then.
void remove_update_leftovers(const std::filesystem::path& bundle);
// A transport failure as the user reads it, while `doing` ("procurar atualização"); no URL in it.
std::string update_network_text(const http::Error& error, std::string_view doing);
std::string_view update_arch();

}  // namespace qv::shell
