// The millisecond tick: a monotonic clock for measuring round trips and time limits.
#pragma once

#include <chrono>
#include <cstdint>

namespace tattlo {

// Milliseconds since an arbitrary fixed point; never goes backwards (CLOCK_MONOTONIC).
inline std::uint64_t TickCount64() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// The same tick in 32 bits, wrapping after about 49.7 days; differences of two ticks taken
// less than that apart are right in unsigned arithmetic.
inline std::uint32_t TickCount() { return static_cast<std::uint32_t>(TickCount64()); }

}  // namespace tattlo
