// The millisecond tick: a monotonic clock for measuring round trips and time limits.
#pragma once

#include <time.h>

#include <cstdint>

namespace tattlo {

// Milliseconds since an arbitrary fixed point; never goes backwards.
inline std::uint64_t TickCount64() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// The same tick in 32 bits, wrapping after about 49.7 days; differences of two ticks taken
// less than that apart are right in unsigned arithmetic.
inline std::uint32_t TickCount() { return static_cast<std::uint32_t>(TickCount64()); }

}  // namespace tattlo
