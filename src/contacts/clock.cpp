// The local clock and the date texts of the contact cache.
#include "contacts/clock.h"

#include <cstdio>
#include <ctime>

namespace tattlo {

using namespace std::chrono;

namespace {

// Splits the moment into its day and time of day; floor (not truncation) keeps the time of day
// within 0 to 86399 seconds even for moments before 1970.
LocalDateTime FromSysSeconds(sys_seconds moment) {
  const sys_days day = floor<days>(moment);
  LocalDateTime local;
  local.date = year_month_day(day);
  local.time = hh_mm_ss<seconds>(moment - day);
  return local;
}

}  // namespace

// The base clock's local reading is counted as if it were UTC, so LocalAt below undoes it exactly.
sys_seconds Clock::Instant() const {
  const LocalDateTime now = Now();
  return sys_days(now.date) + now.time.to_duration();
}

LocalDateTime Clock::LocalAt(sys_seconds moment) const { return FromSysSeconds(moment); }

sys_seconds SystemClock::Instant() const { return floor<seconds>(system_clock::now()); }

LocalDateTime SystemClock::LocalAt(sys_seconds moment) const {
  const std::time_t at = system_clock::to_time_t(moment);
  std::tm local{};
  // localtime_r counts years from 1900 and months from 0, hence the +1900 and +1 below.
  localtime_r(&at, &local);
  LocalDateTime moment_local;
  moment_local.date =
      year_month_day(year(local.tm_year + 1900), month(static_cast<unsigned>(local.tm_mon + 1)),
                     day(static_cast<unsigned>(local.tm_mday)));
  // A leap second (tm_sec 60) is held at 59 so the time stays within its minute.
  moment_local.time = hh_mm_ss<seconds>(hours(local.tm_hour) + minutes(local.tm_min) +
                                        seconds(local.tm_sec < 60 ? local.tm_sec : 59));
  return moment_local;
}

LocalDateTime SystemClock::Now() const { return LocalAt(Instant()); }

std::string DateText(year_month_day date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::string DateTimeText(const LocalDateTime& moment) {
  char text[16];
  std::snprintf(text, sizeof text, " %02ld:%02ld:%02lld",
                static_cast<long>(moment.time.hours().count()),
                static_cast<long>(moment.time.minutes().count()),
                static_cast<long long>(moment.time.seconds().count()));
  return DateText(moment.date) + text;
}

bool ParseDate(const std::string& text, year_month_day& date) {
  int y = 0;
  unsigned m = 0, d = 0;
  int consumed = 0;
  // Requiring exactly 10 consumed characters rejects short forms: "2024-1-05" stops at 9 and is
  // refused.
  if (text.size() < 10 || std::sscanf(text.c_str(), "%4d-%2u-%2u%n", &y, &m, &d, &consumed) != 3 ||
      consumed != 10) {
    return false;
  }
  const year_month_day parsed{year(y), month(m), day(d)};
  // Rejects dates such as month 13 or February 30.
  if (!parsed.ok()) return false;
  date = parsed;
  return true;
}

year_month_day AddDays(year_month_day date, int days) {
  // Going through sys_days rolls over month and year ends: 2024-01-31 plus 1 gives 2024-02-01.
  return year_month_day(sys_days(date) + std::chrono::days(days));
}

}  // namespace tattlo
