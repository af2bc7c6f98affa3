// Hashing a reported message: throughput from a short message to the 50 MB limit. The
// figure to compare with is `sha256sum` on a file of the same size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "text/sha256.h"

namespace tattlo {
namespace {

void HashMessage(benchmark::State& state) {
  const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(Sha256Hex(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(HashMessage)->Arg(4 << 10)->Arg(1 << 20)->Arg(50 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tattlo
