// Reading from a loopback server: ReadLn of 80-byte lines and AllData of a 1 MiB answer.
#include <benchmark/benchmark.h>

#include <string>

#include "net/tcp_connection.h"
#include "support/loopback_server.h"

namespace {

using tattlo::testing::LoopbackPeer;
using tattlo::testing::LoopbackServer;

// Both benchmarks serve text made by Lines from a loopback server whose script sends the whole
// text to its peer. Each iteration opens a new TcpClient, so every read starts with the full
// answer pending. ReadLn is called once per line and AllData once per connection, and throughput
// is set from the bytes served.
constexpr std::size_t kLineBytes = 80;  // 78 characters and CR LF

std::string Lines(std::size_t total) {
  std::string line(kLineBytes - 2, 'x');
  line += "\r\n";
  std::string out;
  out.reserve(total);
  while (out.size() + kLineBytes <= total) out += line;
  return out;
}

void BM_ReadLn80ByteLines(benchmark::State& state) {
  const std::string data = Lines(16 * 1024 * 1024);
  // Exact, because Lines returns whole lines only: 209,715 lines for 16 MiB.
  const std::size_t lines = data.size() / kLineBytes;
  LoopbackServer server("127.0.3.210", 0, [&data](LoopbackPeer& peer) { peer.Send(data); });
  for (auto _ : state) {
    tattlo::TcpClient client;
    client.Host = server.Address();
    client.Port = server.Port();
    client.Connect();
    for (std::size_t i = 0; i < lines; ++i) benchmark::DoNotOptimize(client.ReadLn());
    client.Disconnect();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lines * kLineBytes));
}
BENCHMARK(BM_ReadLn80ByteLines)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AllData1MiB(benchmark::State& state) {
  const std::string data = Lines(1024 * 1024);
  LoopbackServer server("127.0.3.211", 0, [&data](LoopbackPeer& peer) { peer.Send(data); });
  for (auto _ : state) {
    tattlo::TcpClient client;
    client.Host = server.Address();
    client.Port = server.Port();
    client.Connect();
    // Compared with the served size, not 1 MiB, because Lines stops 16 bytes short of it.
    if (client.AllData().size() != data.size()) state.SkipWithError("short answer");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_AllData1MiB)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
