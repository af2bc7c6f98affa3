// LookupContacts served from a cache of 1,000,000 rows, counting the report and appending
// the statistics row as every lookup does. Run with --benchmark_repetitions=N to see the
// median.
#include <benchmark/benchmark.h>

#include <random>

#include "contacts_bench_files.h"
#include "ui/user_notifier.h"

namespace tattlo {
namespace {

// A lookup served from fresh rows should never need the user. A message box throws, so such a
// lookup stops the benchmark at once instead of passing unnoticed.
class SilentNotifier : public UserNotifier {
 public:
  MessageResult MessageBox(const std::string&, const std::string&, MessageIcon,
                           MessageButtons) override {
    throw std::logic_error("message box in a benchmark");
  }
  std::optional<std::string> InputBox(const std::string&, const std::string&,
                                      const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> OpenFileDialog(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> FolderDialog(const std::string&, const std::string&) override {
    return std::nullopt;
  }
};

constexpr int kRows = 1000000;

void BM_LookupContactsCached1M(benchmark::State& state) {
  bench::ScratchDir dir;
  const std::string path = dir.Path() + kCacheFileName;
  // All 1,000,000 rows are written in one transaction before the clock starts.
  bench::FillCache(path, kRows);
  SilentNotifier notifier;
  bench::UnusedSearch search(dir.Path());
  ContactCache contact_cache(dir.Path(), notifier, search.Service(), ContactCache::DefaultClock(),
                             path);
  // The fixed seed makes every run ask for the same sequence of addresses.
  std::mt19937 random(42);
  std::uniform_int_distribution<int> row(0, kRows - 1);
  contact_cache.LookupContacts(bench::RowAddress(0), 0, 0);  // opens the tables
  for (auto _ : state) {
    // Timing is paused while the address is made, so only the lookup is measured.
    state.PauseTiming();
    const std::string ip = bench::RowAddress(row(random));
    state.ResumeTiming();
    benchmark::DoNotOptimize(contact_cache.LookupContacts(ip, 0, 1));
  }
}
// Each lookup appends a statistics row. A fixed count of 20,000 makes every repetition add the
// same number of rows.
BENCHMARK(BM_LookupContactsCached1M)->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace
}  // namespace tattlo
