// How long ago something happened, in Brazilian Portuguese, the two ways the panel shows it: the elapsed
// time of a recent conversation, which keeps counting while it is on screen, and the age of a listed
// conversation, written once when its row is built.
#pragma once

#include <chrono>
#include <string>

#include "qv/ui/view.h"

namespace qv::notch {

// A wall-clock instant (the store's dates).
using WallDate = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

// Seconds from 2001-01-01 00:00:00 UTC to `date`, the scale of the view kit's timeline dates.
double seconds_since_2001(WallDate date);

struct ElapsedText {
  std::string text;
  double next_change = 1;  // whole seconds (at least 1) until the text reads differently
};

// `seconds` of elapsed time in its largest whole unit: "0 s" to "59 s", "1 min" to "59 min", "1 h" to
// "23 h", then "1 dia", "2 dias", ... A negative time (a clock set back) reads "0 s".
ElapsedText elapsed_text(double seconds);

// The age of `date` at `now`, numeric with abbreviated units: "há 0 s", "há 45 s", "há 12 min", "há 3 h",
// "há 1 dia", "há 6 dias", "há 1 sem.", "há 3 sem.", "há 1 mês", "há 11 meses", "há 1 ano", "há 2 anos"
// (months of 30 days and years of 365); a date after `now` reads "em 5 min" and so on.
std::string relative_age_text(WallDate date, WallDate now);

// The elapsed time since `date` as a text that changes when it should read differently and no sooner: at
// most once a second while it shows seconds, once a minute while it shows minutes, and so on. It counts only
// while `ticking` (the caller passes false while it is off screen).
ui::View RelativeDateText(WallDate date, bool ticking);

}  // namespace qv::notch
