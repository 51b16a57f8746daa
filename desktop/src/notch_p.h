// Inner steps of the notch supervision, shared by its source files and reachable from its tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "notch.h"

namespace qv::desktop::notch_detail {

// One start of the notch app, as its reader thread knows it.
struct HelperRun {
  std::uint64_t run = 0;
  pid_t pid = -1;
};

// The `Notch` state; stops the process when it is missing.
std::shared_ptr<Notch> notch_or_die(const shell::App& app);

// A reader thread has finished: one fewer live reader, and whoever waits for the readers is told.
void count_reader_out(Notch& notch);

// The reader thread's body: reads the notch app's output from `read_fd` (which it owns and closes), hands
// each line to the line handler, then ends the run with end_helper_run.
void supervise_helper(std::shared_ptr<Notch> notch, HelperRun run, int read_fd);

// Cleans up after the output of `run` ended: when `run` is still the recorded child, forgets its session
// status and busy time, closes its input, reaps it, clears the record and posts helper_exited to the main
// thread. A run that is no longer the recorded one only reaps its own process and touches nothing else.
// Answers whether `run` was the recorded one.
bool end_helper_run(Notch& notch, const HelperRun& run);

// Main thread, after a run's output ended: decides on a restart (wanted, not "sem-notch", within the
// restart window's budget) and schedules restart_helper_later kRestartDelay later.
void helper_exited(shell::App& app);

// When the notch is still wanted, spawn_helper.
void restart_helper_later(shell::App& app);

// The end of the supervision: cuts the link of the reader threads, then writes "quit" to a running notch
// app and closes its input (the notch app is not waited for). Safe to repeat.
void end_supervision(Notch& notch);

}  // namespace qv::desktop::notch_detail
