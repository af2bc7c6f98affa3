// The local date and time the contact cache dates its rows with; replaceable so that
// freshness can be tested without waiting.
#pragma once

#include <chrono>
#include <string>

namespace tattlo {

struct LocalDateTime {
  std::chrono::year_month_day date;
  std::chrono::hh_mm_ss<std::chrono::seconds> time{std::chrono::seconds(0)};
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalDateTime Now() const = 0;
  // The moment as seconds of the system clock, for counting intervals. A clock that gives
  // only Now() counts its local time as if it were UTC: intervals between its readings stay
  // right.
  virtual std::chrono::sys_seconds Instant() const;
  // The local date and time of a moment that Instant() gave.
  virtual LocalDateTime LocalAt(std::chrono::sys_seconds moment) const;
};

// The computer's local time.
class SystemClock : public Clock {
 public:
  LocalDateTime Now() const override;
  std::chrono::sys_seconds Instant() const override;
  LocalDateTime LocalAt(std::chrono::sys_seconds moment) const override;
};

// "YYYY-MM-DD", the form dates are stored in.
std::string DateText(std::chrono::year_month_day date);
// "YYYY-MM-DD HH:MM:SS".
std::string DateTimeText(const LocalDateTime& moment);
// Reads the date of a stored "YYYY-MM-DD" text (a time of day after it is ignored); false
// when the text holds no valid date.
bool ParseDate(const std::string& text, std::chrono::year_month_day& date);

std::chrono::year_month_day AddDays(std::chrono::year_month_day date, int days);

}  // namespace tattlo
