/*
 * Writes a span of time as its largest whole unit, in two forms. The live form pairs each text
 * with the wait until it changes; the view stores that wait in its state, and the timeline uses it
 * as the interval to the next tick. The listed form is worked out once from two instants and adds
 * weeks, months, years and a direction.
 */
#include "relative_date.h"

#include <cmath>

namespace qv::notch {

namespace {

constexpr double kMinute = 60;
constexpr double kHour = 60 * kMinute;
constexpr double kDay = 24 * kHour;
constexpr double kWeek = 7 * kDay;
constexpr double kMonth = 30 * kDay;
constexpr double kYear = 365 * kDay;
// 2001-01-01 00:00:00 UTC in Unix time.
constexpr double kReference = 978307200;

// Only exactly 1 takes the singular; units that read the same in both numbers are appended
// directly by the callers.
std::string count(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

double seconds_since_2001(WallDate date) {
  return date.time_since_epoch().count() - kReference;
}

ElapsedText elapsed_text(double seconds) {
  // Not a number, or an instant from the future, counts as nothing elapsed yet.
  const double e = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
  double unit = 1;
  std::string text;
  if (e < kMinute) {
    text = std::to_string(static_cast<long long>(e)) + " s";
  } else if (e < kHour) {
    unit = kMinute;
    text = std::to_string(static_cast<long long>(e / kMinute)) + " min";
  } else if (e < kDay) {
    unit = kHour;
    text = std::to_string(static_cast<long long>(e / kHour)) + " h";
  } else {
    unit = kDay;
    // The cap keeps the cast within the range of long long for huge but finite times.
    text = count(static_cast<long long>(std::min(e / kDay, 1e15)), "dia", "dias");
  }
  // At 125 s the text is "2 min" and 60 - 5 leaves 55 s; at exactly 120 s a full 60 remain.
  // Rounding up makes the tick land on or after the change, not just before it, when the old text
  // would still show.
  const double rest = unit - std::fmod(e, unit);
  return {std::move(text), std::max(1.0, std::ceil(rest))};
}

std::string relative_age_text(WallDate date, WallDate now) {
  const double d = (now - date).count();
  if (!std::isfinite(d)) return "há 0 s";
  const double a = std::min(std::fabs(d), 1e15 * kYear);
  // The first limit above the age picks the unit and the division drops the remainder: 29 days
  // read "4 sem.", 30 days "1 mês".
  std::string amount;
  if (a < kMinute)
    amount = std::to_string(static_cast<long long>(a)) + " s";
  else if (a < kHour)
    amount = std::to_string(static_cast<long long>(a / kMinute)) + " min";
  else if (a < kDay)
    amount = std::to_string(static_cast<long long>(a / kHour)) + " h";
  else if (a < kWeek)
    amount = count(static_cast<long long>(a / kDay), "dia", "dias");
  else if (a < kMonth)
    amount = std::to_string(static_cast<long long>(a / kWeek)) + " sem.";
  else if (a < kYear)
    amount = count(static_cast<long long>(a / kMonth), "mês", "meses");
  else
    amount = count(static_cast<long long>(a / kYear), "ano", "anos");
  // Less than a second ahead still reads "há 0 s", so small clock differences don't give "em 0 s";
  // 300 s ahead reads "em 5 min".
  return (d < 0 && a >= 1 ? "em " : "há ") + amount;
}

ui::View RelativeDateText(WallDate date, bool ticking) {
  const double since = seconds_since_2001(date);
  return ui::component([since, ticking](ui::Scope& scope) {
    // How long the text stays as it is; each tick sets it for the next, so the timeline wakes up only when
    // the text changes.
    const ui::State<double> wait = scope.state<double>(1);
    return ui::timeline_view(*wait, !ticking, [since, wait](const ui::TimelineContext& tick) {
      ElapsedText shown = elapsed_text(tick.date - since);
      wait.set(shown.next_change);
      return ui::text(shown.text);
    });
  });
}

}  // namespace qv::notch
