// Hands the heap's free memory back to the system once what the app shows has stopped changing for a moment.
// A long answer streamed, loaded from the history or left behind frees hundreds of megabytes between blocks
// still in use, which the allocator would otherwise keep for the rest of the process; while things change
// (an answer streaming), nothing is handed back, since the next change would take it again.
#pragma once

#include <functional>

#include "qv/clock.h"

namespace qv::notch {

class QuietTrim {
 public:
  // `trim` runs on the scheduler's thread, once `quiet` has passed since the last change.
  QuietTrim(Scheduler& scheduler, std::function<void()> trim, Duration quiet = std::chrono::seconds(2));
  ~QuietTrim();
  QuietTrim(const QuietTrim&) = delete;
  QuietTrim& operator=(const QuietTrim&) = delete;

  // Something changed.
  void changed();

 private:
  void check();

  Scheduler& scheduler_;
  std::function<void()> trim_;
  Duration quiet_;
  TimePoint last_change_{};
  TaskId pending_ = 0;
};

}  // namespace qv::notch
