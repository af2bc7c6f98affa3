// Internet dates with English names and a numeric zone, whatever the locale says.
#include "mail/internet_date.h"

#include <cstdio>
#include <cstdlib>

#include "mail/mail_errors.h"

namespace tattlo {

namespace {
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

std::string FormatInternetDate(const std::tm& local) {
  if (local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 || local.tm_mon > 11) {
    throw ETimeZoneError();
  }
  // The bias is minutes west of UTC; a zone east of UTC or UTC itself gets "+".
  const long bias = -local.tm_gmtoff / 60;
  const long magnitude = std::labs(bias);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday],
                local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour,
                local.tm_min, local.tm_sec, bias <= 0 ? '+' : '-', magnitude / 60, magnitude % 60);
  return text;
}

std::string FormatInternetDate(std::time_t t) {
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) throw ETimeZoneError();
  return FormatInternetDate(local);
}

}  // namespace tattlo
