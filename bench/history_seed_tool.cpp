// Writes a cache file whose history holds ROWS reports spread over the last DAYS days, for
// bench/history_stats.sh.
// Usage: bench_history_seed_tool FILE [ROWS] [DAYS]   (default 1000000 reports, 730 days)
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "history_bench_files.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: bench_history_seed_tool FILE [ROWS] [DAYS]\n");
    return 2;
  }
  const long long rows = argc > 2 ? std::atoll(argv[2]) : 1000000;
  const int days = argc > 3 ? std::atoi(argv[3]) : 730;
  if (rows < 1 || days < 1) {
    std::fprintf(stderr, "bench_history_seed_tool: ROWS and DAYS are counts from 1\n");
    return 2;
  }
  try {
    tattlo::bench::FillHistory(argv[1], rows, days);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_history_seed_tool: %s\n", e.what());
    return 1;
  }
  return 0;
}
