// What recording a report costs a send: ReportHistory::Begin before the message's last
// byte and Finish with the server's answer, or Record in one step, on an empty history and
// on one of a million reports over two years (the file is seeded once per size); and all
// that a send adds, the message's marks and the guard's questions included.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "history_bench_files.h"
#include "history/report_record.h"

namespace tattlo {
namespace {

// One seeded file per size, kept for the whole run: seeding a million rows takes seconds.
class SeededHistory {
 public:
  explicit SeededHistory(std::int64_t rows) : path_(dir_.Path() + kCacheFileName) {
    if (rows > 0) bench::FillHistory(path_, rows, 730);
    cache_ = std::make_unique<ContactCache>(dir_.Path(), notifier_, search_.Service(),
                                            ContactCache::DefaultClock(), path_);
    history_ = std::make_unique<ReportHistory>(*cache_, ContactCache::DefaultClock());
  }
  ReportHistory& History() { return *history_; }

  static SeededHistory& OfSize(std::int64_t rows) {
    static std::map<std::int64_t, std::unique_ptr<SeededHistory>> files;
    auto& file = files[rows];
    if (!file) file = std::make_unique<SeededHistory>(rows);
    return *file;
  }

 private:
  bench::ScratchDir dir_;
  std::string path_;
  testing::RecordingNotifier notifier_;
  bench::UnusedSearch search_{dir_.Path()};
  std::unique_ptr<ContactCache> cache_;
  std::unique_ptr<ReportHistory> history_;
};

// A report as a send records it.
HistoryEntry Report(std::int64_t n) {
  HistoryEntry e;
  e.relay = "45.1.2." + std::to_string(n % 250 + 1);
  e.registry = "RIPE";
  e.recipients = "abuse@net1.example,noc@net1.example";
  e.template_name = "SpamReport.txt";
  e.format = "plain report, the message inline";
  e.subject = "Spam report: unsolicited mail from " + e.relay;
  e.message_id = "<" + std::to_string(n) + ".bench@spam.example>";
  e.message_date = "Sun, 13 Dec 2026 21:04:10 +0000";
  e.sha256 = std::string(48, 'b') + std::to_string(1000000000000000 + n);
  e.origin = "bulk";
  return e;
}

void BM_BeginAndFinish(benchmark::State& state) {
  ReportHistory& history = SeededHistory::OfSize(state.range(0)).History();
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::int64_t id = history.Begin(Report(++n));
    history.Finish(id, HistoryOutcome::kAccepted, "250 2.0.0 Ok: queued as 4F2A1");
  }
}
BENCHMARK(BM_BeginAndFinish)->Arg(0)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_Record(benchmark::State& state) {
  ReportHistory& history = SeededHistory::OfSize(state.range(0)).History();
  std::int64_t n = 0;
  for (auto _ : state) {
    HistoryEntry e = Report(++n);
    e.outcome = HistoryOutcome::kHandedOver;
    e.reply = "Handed over to the mail program";
    benchmark::DoNotOptimize(history.Record(e));
  }
}
BENCHMARK(BM_Record)->Arg(0)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// A message as a report carries it: about 10 KiB of headers and text.
std::string Message(std::int64_t n) {
  std::string text = "Message-ID: <" + std::to_string(n) + ".bench@spam.example>\r\n" +
                     "Date: Sun, 13 Dec 2026 21:04:10 +0000\r\n";
  for (int line = 0; line < 128; ++line) {
    text += "Received: from relay" + std::to_string(line) +
            ".example.net ([192.0.2.1]) by mx.example.org with SMTP id 4711\r\n";
  }
  return text + "\r\nBuy now.\r\n";
}

// All that a send adds for the history: the message's marks, the relay's registry (a report
// whose addresses came from the cache names none), the pending row and its end; with the
// guard on, also the look for an earlier report of the message and of the relay.
void RecordAsASend(benchmark::State& state, bool guard) {
  ReportHistory& history = SeededHistory::OfSize(state.range(0)).History();
  std::int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string message = Message(++n);
    HistoryEntry entry = Report(n);
    entry.registry.clear();
    state.ResumeTiming();
    const MessageMarks marks = MarksOf(message);
    if (guard) {
      benchmark::DoNotOptimize(FindEarlierReport(history, marks, entry.relay, {true, 7}));
    }
    entry.registry = history.RegistryOf(entry.relay);
    entry.sha256 = marks.sha256;
    entry.message_id = marks.message_id;
    const std::int64_t id = history.Begin(entry);
    history.Finish(id, HistoryOutcome::kAccepted, "250 2.0.0 Ok: queued as 4F2A1");
  }
}
void BM_RecordingASend(benchmark::State& state) { RecordAsASend(state, false); }
void BM_RecordingASendWithTheGuard(benchmark::State& state) { RecordAsASend(state, true); }
BENCHMARK(BM_RecordingASend)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordingASendWithTheGuard)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tattlo
