// An installed update on probation. The old process starts the new program with one end of a socket pair
// (its number in the environment variable kStartReportEnv) and keeps the previous bundle, held, until the
// new program has said that it runs and has lived through the probation. A new program that never says
// so, or dies before the probation ends, is ended with all its processes; the previous bundle goes back,
// its version is remembered as one that does not start here (so it is never fetched again) and the
// previous program starts in its place.
//
// The new program takes its end once, at the very start (StartReport::take_from_environment), and sends
// its report when its main loop runs with everything the user sees set up.
//
// The probation outlives the old process: before the bundles are exchanged, a record is written beside the
// folder that then receives the previous bundle (probation_record_of()). The new program marks its start in
// it, and removes it once it has run through the probation, or quits cleanly, after its report. A start
// that finds the record of its own version already marked, with nobody running it, finishes a probation
// that was cut short (the old process was killed, the session ended): the previous bundle goes back
// (resume_probation()).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "qv/result.h"
#include "qv/shell/relaunch.h"
#include "qv/shell/update_client.h"

namespace qv::shell {

inline constexpr std::string_view kStartReportEnv = "QV_START_REPORT_FD";

// The new program's side.
class StartReport {
 public:
  StartReport() = default;
  ~StartReport();
  StartReport(StartReport&& other) noexcept;
  StartReport& operator=(StartReport&& other) noexcept;
  StartReport(const StartReport&) = delete;
  StartReport& operator=(const StartReport&) = delete;

  // Takes the descriptor that the environment names and removes the variable, so nothing this program
  // starts inherits either. Only a socket of this user, opened by the parent process, is taken; anything
  // else is left alone. Call once, before any thread starts.
  static StartReport take_from_environment();
  // A report over `fd`, which it then owns (tests).
  static StartReport adopt(int fd) { return StartReport(fd); }

  // Whether a report is still owed.
  bool expected() const { return fd_ >= 0; }
  // Tells the process that started this one that it runs; once, later calls do nothing. Never blocks and
  // never fails: a watcher that is gone has nothing to hear.
  void send();

 private:
  explicit StartReport(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The old process's side.
class UpdateProbation {
 public:
  ~UpdateProbation();
  UpdateProbation(UpdateProbation&& other) noexcept;
  UpdateProbation& operator=(UpdateProbation&& other) noexcept;
  UpdateProbation(const UpdateProbation&) = delete;
  UpdateProbation& operator=(const UpdateProbation&) = delete;

  // Starts the new version's program (Updater::program_for(), with the arguments of `launch`) as
  // start_detached() does, handing it the report. On success the probation owns `installed` (moved from);
  // when the program cannot be started at all, `installed` is left as it was and the error says why.
  static Result<UpdateProbation> start(const Relaunch& launch, InstalledUpdate& installed);

  // Watches the new program until the probation (installed.updater.probation(), counted from start())
  // ends. It is kept when it has reported and still runs then, or has ended with status 0 after its
  // report (the user quit it): the previous bundle is removed. Otherwise what is left of its processes is
  // ended, the update is rolled back (roll_back()), one line under `area` says why and the previous
  // program starts again. Answers whether the new version was kept. Blocks; once.
  bool finish(std::string_view area);

 private:
  UpdateProbation(Relaunch program, InstalledUpdate installed, pid_t pid, int report_fd, int pid_fd);
  void close_all();

  Relaunch program_;
  InstalledUpdate installed_;
  pid_t pid_ = -1;
  int report_fd_ = -1;
  int pid_fd_ = -1;
  std::chrono::steady_clock::time_point started_;
};

// The record of the probation whose previous bundle is the folder `previous`: "<previous>.probation" beside
// it. Its first line is the version on probation; each start of that version under it adds a line
// "started <pid>". The program on probation holds it (an exclusive flock) while it runs.
std::filesystem::path probation_record_of(const std::filesystem::path& previous);

struct ResumedProbation;

// The record as the program on probation holds it.
class ProbationRecord {
 public:
  ProbationRecord() = default;
  ~ProbationRecord();
  ProbationRecord(ProbationRecord&& other) noexcept;
  ProbationRecord& operator=(ProbationRecord&& other) noexcept;
  ProbationRecord(const ProbationRecord&) = delete;
  ProbationRecord& operator=(const ProbationRecord&) = delete;

  bool held() const { return fd_ >= 0; }
  // The program has said that it runs (or would have, with nobody left to hear it). From now until the
  // record passes or is let go, SIGTERM, SIGINT or SIGHUP (where nothing else handles them) pass it before
  // they end the program: ended on purpose after its report, as when the session ends, it ran.
  void reported();
  // The version has run through its probation: the record goes, and the previous bundle becomes a
  // leftover like any other. Once; later calls do nothing.
  void pass();
  // The program quits through its exit path: passed when it had reported, else left to the next start.
  void quit();

 private:
  friend ResumedProbation resume_probation(const Updater& updater, std::string_view area);
  ProbationRecord(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  void release();
  int fd_ = -1;
  std::filesystem::path path_;
  bool reported_ = false;
};

// How long after the report of the program on probation, made at `now`, the record that it holds passes:
// by the rule of the process that watches it, `probation` after the program's start (`started`, on the same
// clock), and never before the report.
Duration time_until_passed(TimePoint started, TimePoint now, Duration probation);

struct ResumedProbation {
  enum class Outcome {
    none,          // no probation of this version is open
    on_probation,  // this start is on probation: `record` is held until it passes
    rolled_back,   // this version had started under it and did not pass: the previous bundle is back,
                   // the version remembered; the caller starts the program again (now the previous one)
                   // and ends
  };
  Outcome outcome = Outcome::none;
  ProbationRecord record;
  // rolled_back: the previous program (Updater::program_for()), to start in place of the file this process
  // runs from, which that version may lack; and an environment entry ("NAME=value") to start it with, empty
  // when none: the versions the failed-update file could not keep, so that it does not fetch them again.
  std::filesystem::path program;
  std::string hand_on;
};

// At start, before the sweep of leftovers (remove_update_leftovers()): finishes what an old process that
// installed an update or watched its probation left when it was killed, for the bundle of `updater`. A
// record applies only to a start of its version whose folder holds another version (the previous bundle);
// records of another version, of a folder that is gone, or of a folder that holds the record's version (the
// bundles were never exchanged) are removed, and nothing else is touched, unless a process still holds
// that folder. Lines under `area`.
ResumedProbation resume_probation(const Updater& updater, std::string_view area);

// Keeps the version of `installed`: its probation record goes, then the hold, then the previous bundle.
void keep_installed(InstalledUpdate& installed);

// Remembers the version of `installed` as one that does not start here (a failure to is one line under
// `area`) and puts the previous bundle back in place; its probation record goes; the hold ends. The error
// is put_back()'s.
Status roll_back(InstalledUpdate& installed, std::string_view area);

// Starts the previous version's program (Updater::program_for(), with the arguments of `launch`) again
// after `installed` did not start, as start_detached() does. What the failed-update file could not keep in
// this run goes with it, in the environment variable kFailedUpdatesEnv, so that it does not fetch that
// version again.
Status start_previous(const Relaunch& launch, const InstalledUpdate& installed);
// That environment entry for what `updater` could not store; empty when it stored everything.
std::string failed_updates_hand_on(const Updater& updater);

// One line under `area`: the version of `installed` did not start (`why`), and what became of the
// previous one (`rolled_back`: roll_back()'s answer; `restarting`: whether it starts in its place).
void log_failed_start(std::string_view area, const InstalledUpdate& installed, std::string_view why,
                      const Status& rolled_back, bool restarting);

}  // namespace qv::shell
