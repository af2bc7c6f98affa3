// Trace route over the two-hop namespace route (A -> router B -> C): the whole command and
// the hop loop alone, with the system resolver's reverse lookups. Needs root and iproute2.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "investigate/trace_names.h"
#include "investigate/trace_route.h"
#include "net/icmp_echo_client.h"
#include "support/network_namespaces.h"

namespace {

using tattlo::testing::NamespaceNetwork;
using tattlo::testing::ScopedNetworkNamespace;

class CountingTable : public tattlo::TraceTable {
 public:
  void ClearRows() override { rows = 0; }
  void SetRow(int, const tattlo::TraceRow&) override { ++rows; }
  int rows = 0;
};

class NoStatus : public tattlo::StatusLine {
 public:
  void SetStatus(const std::string&) override {}
};

// One network for all runs, made on first use.
NamespaceNetwork* Network(benchmark::State& state) {
  static std::optional<std::string> reason = NamespaceNetwork::Unavailable();
  static std::unique_ptr<NamespaceNetwork> network =
      reason ? nullptr : std::make_unique<NamespaceNetwork>();
  if (!network) state.SkipWithError(reason->c_str());
  return network.get();
}

void BM_TraceCommandTwoHops(benchmark::State& state) {
  NamespaceNetwork* network = Network(state);
  if (network == nullptr) return;
  ScopedNetworkNamespace inside_a(network->Name('a'));
  tattlo::IcmpEchoClient echo;
  tattlo::SystemTraceNames names;
  NoStatus status;
  tattlo::TraceRoute trace(echo, names, status);
  CountingTable table;
  for (auto _ : state) {
    if (trace.Run(NamespaceNetwork::kHostC, table) != tattlo::TraceEnd::kReached ||
        table.rows != 2) {
      state.SkipWithError("the trace did not reach C in two hops");
      break;
    }
  }
}
BENCHMARK(BM_TraceCommandTwoHops)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TraceHopsTwoHops(benchmark::State& state) {
  NamespaceNetwork* network = Network(state);
  if (network == nullptr) return;
  ScopedNetworkNamespace inside_a(network->Name('a'));
  tattlo::IcmpEchoClient echo;
  tattlo::SystemTraceNames names;
  CountingTable table;
  for (auto _ : state) {
    tattlo::TraceHops(echo, names, NamespaceNetwork::kHostC, table);
    if (table.rows != 2) {
      state.SkipWithError("the trace did not reach C in two hops");
      break;
    }
  }
}
BENCHMARK(BM_TraceHopsTwoHops)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PingOneHop(benchmark::State& state) {
  NamespaceNetwork* network = Network(state);
  if (network == nullptr) return;
  ScopedNetworkNamespace inside_a(network->Name('a'));
  tattlo::IcmpEchoClient echo;
  echo.SetHost(NamespaceNetwork::kHostC);
  for (auto _ : state) {
    echo.SetTtl(1);
    echo.Ping();
  }
}
BENCHMARK(BM_PingOneHop)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
