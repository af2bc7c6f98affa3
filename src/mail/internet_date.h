// The date of a message header (RFC 822 with four-digit years): "Sat, 5 Dec 2026 14:03:09 +0100".
#pragma once

#include <ctime>
#include <string>

namespace tattlo {

// Local time broken down with its zone offset (tm_gmtoff), as localtime_r gives it.
std::string FormatInternetDate(const std::tm& local);

// The local time of t; raises ETimeZoneError when it cannot be read.
std::string FormatInternetDate(std::time_t t);

}  // namespace tattlo
