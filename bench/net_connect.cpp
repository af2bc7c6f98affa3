// Connecting on loopback with the pump present: the watchdog must hand back a finished
// connect (accepted or refused) at once, not after a whole slice.
#include <benchmark/benchmark.h>

#include "net/anti_freeze.h"
#include "net/net_errors.h"
#include "net/tcp_connection.h"
#include "support/loopback_server.h"

namespace {

using tattlo::testing::LoopbackPeer;
using tattlo::testing::LoopbackServer;

void BM_ConnectWithPump(benchmark::State& state) {
  LoopbackServer server("127.0.3.220", 0, [](LoopbackPeer& peer) { peer.ReadAll(); });
  tattlo::AntiFreeze pump;
  pump.OnlyWhenIdle = false;
  tattlo::TcpClient client;
  client.Host = server.Address();
  client.Port = server.Port();
  for (auto _ : state) {
    client.Connect();
    client.Disconnect();
  }
}
// Fixed, modest iteration counts: every connect leaves a port in TIME_WAIT for a minute,
// and the machine's other tests need ports too.
BENCHMARK(BM_ConnectWithPump)
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_RefusedConnectWithPump(benchmark::State& state) {
  std::uint16_t port = 0;
  close(tattlo::testing::loopback_detail::Listen("127.0.3.221", port, 1));
  tattlo::AntiFreeze pump;
  tattlo::TcpClient client;
  client.Host = "127.0.3.221";
  client.Port = port;
  for (auto _ : state) {
    try {
      client.Connect();
      state.SkipWithError("connected");
    } catch (const tattlo::ESocketError&) {
    }
  }
}
BENCHMARK(BM_RefusedConnectWithPump)
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
