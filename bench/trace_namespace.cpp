// Trace route over the two-hop namespace route (A -> router B -> C): the whole command and
// the hop loop alone, with the system resolver's reverse lookups; one ping on A's loopback
// and one to router B on a raw socket and on an ICMP datagram socket. Needs root and
// iproute2.
#include <benchmark/benchmark.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// Takes CAP_NET_RAW out of the calling thread's effective capabilities for the scope (the
// permitted set keeps it), so the echo client falls back to a datagram socket.
class WithoutRawSockets {
 public:
  WithoutRawSockets() { Set(false); }
  ~WithoutRawSockets() { Set(true); }
  WithoutRawSockets(const WithoutRawSockets&) = delete;
  WithoutRawSockets& operator=(const WithoutRawSockets&) = delete;

 private:
  static void Set(bool raw) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    syscall(SYS_capget, &header, data);
    if (raw) {
      data[0].effective |= 1u << CAP_NET_RAW;
    } else {
      data[0].effective &= ~(1u << CAP_NET_RAW);
    }
    syscall(SYS_capset, &header, data);
  }
};

// One ping from A, to its loopback (echo reply) or to C with TTL 1 (router B's time
// exceeded); argument 0 on a raw socket, 1 on a datagram socket (root's group admitted by
// A's ping_group_range).
void PingFromA(benchmark::State& state, const char* host, int ttl) {
  NamespaceNetwork* network = Network(state);
  if (network == nullptr) return;
  network->Exec('a', "sysctl -qw net.ipv4.ping_group_range='0 0'");
  ScopedNetworkNamespace inside_a(network->Name('a'));
  std::optional<WithoutRawSockets> datagram;
  if (state.range(0) == 1) {
    datagram.emplace();
    const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (raw >= 0) {
      close(raw);
      state.SkipWithError("raw sockets are still allowed");
      return;
    }
  }
  tattlo::IcmpEchoClient echo;
  echo.SetHost(host);
  for (auto _ : state) {
    echo.SetTtl(ttl);
    echo.Ping();
    if (echo.LastReply().ReplyKind == tattlo::EchoOutcome::kTimedOut) {
      state.SkipWithError("no answer");
      break;
    }
  }
  state.SetLabel(state.range(0) == 1 ? "datagram" : "raw");
}

void BM_PingLoopback(benchmark::State& state) { PingFromA(state, "127.0.0.1", 64); }
BENCHMARK(BM_PingLoopback)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PingTimeExceeded(benchmark::State& state) { PingFromA(state, NamespaceNetwork::kHostC, 1); }
BENCHMARK(BM_PingTimeExceeded)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
