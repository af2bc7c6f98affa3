// Name lookups with and without the pump: what running the resolver on a worker costs when
// the resolver answers at once (localhost from /etc/hosts), and how long the windows wait
// between two services while a slow resolver (200 ms) answers.
#include <benchmark/benchmark.h>
#include <netdb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "net/anti_freeze.h"
#include "net/socket_stack.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times one lookup; the benchmark's argument says whether a pump is registered (the lookup
// then runs on the worker) or not (on the caller's thread).
template <typename LookUp>
void TimeLookups(benchmark::State& state, LookUp look_up) {
  const bool pumped = state.range(0) != 0;
  tattlo::SocketStackUse stack;
  std::optional<tattlo::AntiFreeze> pump;
  if (pumped) {
    pump.emplace();
    pump->OnlyWhenIdle = false;
  }
  for (auto _ : state) benchmark::DoNotOptimize(look_up(*stack));
  state.SetLabel(pumped ? "pump: on a worker" : "no pump: on the caller's thread");
}

void BM_HostByName(benchmark::State& state) {
  TimeLookups(state, [](tattlo::SocketStack& stack) { return stack.HostByName("localhost"); });
}
BENCHMARK(BM_HostByName)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_HostByAddr(benchmark::State& state) {
  TimeLookups(state, [](tattlo::SocketStack& stack) { return stack.HostByAddr("127.0.0.1"); });
}
BENCHMARK(BM_HostByAddr)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same for a name that a name server answers (bench/net_lookup_dns.sh runs it with one
// on loopback); skipped without TATTLO_BENCH_DNS_NAME.
void BM_HostByNameDns(benchmark::State& state) {
  const char* name = std::getenv("TATTLO_BENCH_DNS_NAME");
  if (name == nullptr) {
    state.SkipWithError("TATTLO_BENCH_DNS_NAME is not set (bench/net_lookup_dns.sh sets it)");
    return;
  }
  TimeLookups(state, [name](tattlo::SocketStack& stack) { return stack.HostByName(name); });
}
BENCHMARK(BM_HostByNameDns)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

int SlowGetaddrinfo(const char* node, const char* service, const addrinfo* hints,
                    addrinfo** found) {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return ::getaddrinfo(node, service, hints, found);
}

// The longest time between two services of the windows during a 200 ms lookup.
void BM_LongestGapDuringASlowLookup(benchmark::State& state) {
  tattlo::SocketStackUse stack;
  tattlo::AntiFreeze pump;
  pump.OnlyWhenIdle = false;
  tattlo::SocketStack::SetResolverCalls({SlowGetaddrinfo, ::getnameinfo});
  double longest_ms = 0;
  for (auto _ : state) {
    Clock::time_point last = Clock::now();
    tattlo::AntiFreeze::SetDispatcher([&](tattlo::PumpAmount) {
      const Clock::time_point now = Clock::now();
      longest_ms =
          std::max(longest_ms, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
    });
    benchmark::DoNotOptimize(stack->HostByName("localhost"));
    const double tail = std::chrono::duration<double, std::milli>(Clock::now() - last).count();
    longest_ms = std::max(longest_ms, tail);
  }
  tattlo::AntiFreeze::SetDispatcher(nullptr);
  tattlo::SocketStack::SetResolverCalls({});
  state.counters["longest_gap_ms"] = longest_ms;
}
BENCHMARK(BM_LongestGapDuringASlowLookup)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
