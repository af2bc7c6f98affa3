// FindRelayIP over a message with 100 Received: headers whose addresses are all cached, so
// no whois question is asked, and over a real list message with 15 Received: headers
// (35 header fields, sendmail, Exim and fetchmail forms); ExtractIP on one header line of
// each family.
#include <benchmark/benchmark.h>

#include "config/settings.h"
#include "contacts/relay_checks.h"
#include "contacts/sqlite_db.h"
#include "contacts_bench_files.h"
#include "support/recording_notifier.h"
#include "text/file_utils.h"
#include "ui/text_outputs.h"

namespace tattlo {
namespace {

class NullStatus : public StatusLine {
 public:
  void SetStatus(const std::string&) override {}
};

// The parts relay discovery runs on, over a cache of 1000 rows in a scratch folder.
struct RelayBench {
  RelayBench() {
    bench::FillCache(path, 1000);
    config.DefaultWhoisHost = "127.0.0.1";  // never asked: every address is cached
  }
  template <typename Message>
  std::string Find(const Message& message) {
    return TextOf(FindRelayIP(message, config, "", contact_cache, investigation));
  }

  bench::ScratchDir dir;
  const std::string path = dir.Path() + kCacheFileName;
  Settings config{dir.Path()};
  NullStatus status;
  testing::RecordingNotifier notifier;
  Investigation investigation{config, status};
  ContactCache contact_cache{dir.Path(), notifier, investigation, ContactCache::DefaultClock(),
                             path};
};

void BM_FindRelayIP100CachedHeaders(benchmark::State& state) {
  RelayBench parts;
  Lines message;
  for (int n = 0; n < 100; ++n) {
    message.push_back("Received: from hop" + std::to_string(n) + ".example (hop" +
                      std::to_string(n) + ".example [" + bench::RowAddress(n) + "])");
    message.push_back("\tby relay" + std::to_string(n) + ".example with ESMTP id " +
                      std::to_string(1000 + n) + "; Tue, 8 Dec 2026 09:14:03 +0100");
  }
  message.push_back("Subject: benchmark");
  message.push_back("");
  message.push_back("body");

  parts.Find(message);  // opens the table
  for (auto _ : state) benchmark::DoNotOptimize(parts.Find(message));
}
BENCHMARK(BM_FindRelayIP100CachedHeaders)->Unit(benchmark::kMicrosecond);

// Every address of the real message is cached; without own servers the walk reads every
// Received: header down to the blank line.
void BM_FindRelayIPRealListChain(benchmark::State& state) {
  RelayBench parts;
  {
    SqliteDb db(parts.path, SqliteDb::Mode::kReadWriteCreate);
    for (const char* ip : {"212.17.35.15", "216.136.171.252", "10.3.1.13", "205.153.154.199",
                           "205.153.154.205", "216.162.192.17", "127.0.0.1", "207.68.69.2"}) {
      db.Exec(std::string("INSERT OR IGNORE INTO IPList (IP, Reports) VALUES ('") + ip + "', 1)");
    }
  }
  const std::string text = ReadTextFile(TATTLO_FIXTURES_DIR "/relay/list-chain-15.eml");
  const std::string_view message = text;
  parts.Find(message);
  for (auto _ : state) benchmark::DoNotOptimize(parts.Find(message));
  state.counters["per_received_header"] = benchmark::Counter(
      15, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FindRelayIPRealListChain)->Unit(benchmark::kMicrosecond);

void BM_ExtractIP(benchmark::State& state, const char* line) {
  for (auto _ : state) benchmark::DoNotOptimize(ExtractIP(line));
}
BENCHMARK_CAPTURE(BM_ExtractIP, ipv4,
                  "Received: from mail-sor-f41.google.com (mail-sor-f41.google.com. "
                  "[209.85.220.41]) by mx.example.net with ESMTPS id x12si3456789;");
BENCHMARK_CAPTURE(BM_ExtractIP, ipv6,
                  "Received: from mail-sor-f41.google.com (mail-sor-f41.google.com. "
                  "[IPv6:2607:f8b0:4864:20::a2e]) by mx.example.net with ESMTPS id x12si3456789;");

}  // namespace
}  // namespace tattlo
