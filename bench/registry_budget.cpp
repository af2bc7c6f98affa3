// What the registries' budget adds to each registry question: one write transaction on the
// contact cache file, with a day of questions already counted. Compare with a whois round
// trip (bench_whois_round_trip) and with the registries' 50-300 ms.
#include <benchmark/benchmark.h>

#include "config/settings.h"
#include "contacts/cache_registry_budget.h"
#include "contacts/clock.h"
#include "contacts_bench_files.h"
#include "support/recording_notifier.h"

namespace tattlo {
namespace {

// A clock one second further at every reading, so that a day of questions spreads out.
class SteppingClock : public Clock {
 public:
  LocalDateTime Now() const override { return LocalAt(Instant()); }
  std::chrono::sys_seconds Instant() const override { return start_ + std::chrono::seconds(++n_); }

 private:
  std::chrono::sys_seconds start_ =
      std::chrono::sys_days(std::chrono::year(2026) / std::chrono::December / 1);
  mutable long n_ = 0;
};

void BM_TakeQuestionAndCountAnswer(benchmark::State& state) {
  bench::ScratchDir dir;
  const std::string path = dir.Path() + kCacheFileName;
  testing::RecordingNotifier notifier;
  bench::UnusedSearch search(dir.Path());
  SteppingClock clock;
  ContactCache cache(dir.Path(), notifier, search.Service(), clock, path);
  Settings config(dir.Path());
  config.RegistryLimits["RIPE"] = {1000000, 1000000};
  CacheRegistryBudget budget(cache, config, clock);
  // A day's worth of earlier questions and answers in the file.
  for (int i = 0; i < state.range(0); ++i) {
    budget.TakeQuestion("RIPE");
    budget.CountPersonal("RIPE", 1);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(budget.TakeQuestion("RIPE"));
    budget.CountPersonal("RIPE", 1);
  }
}
BENCHMARK(BM_TakeQuestionAndCountAnswer)
    ->Arg(0)
    ->Arg(2000)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

}  // namespace
}  // namespace tattlo
