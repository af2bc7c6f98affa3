// The message writer without a network: a 10 MiB attachment written as Base64 lines into a
// sink that only counts, and a 10 KiB report built and written.
#include <benchmark/benchmark.h>

#include <string>

#include "mail/base64.h"
#include "mail/mail_message.h"
#include "mail/message_writer.h"
#include "smtp_bench_files.h"

namespace tattlo {
namespace {

// Each benchmark builds a fresh message from bench::Report and writes it with WriteMessageTo under
// one fixed locale into CountingSink. Only the sink's byte total is kept, so the run times the
// writer's own encoding with no socket. The attachment run reports throughput from those counted
// output bytes, while the Base64 run computes its output size.
const LocaleInfo kLocale{"en", "US", "UTF-8"};

class CountingSink : public MessageSink {
 public:
  // Each line counts two bytes more than its text, for a CR LF ending.
  void WriteLine(std::string_view line) override { bytes += line.size() + 2; }
  void Status(const std::string&) override {}
  size_t bytes = 0;
};

using bench::RandomBytes;
using bench::Report;

void BM_WriteAttachment10MiB(benchmark::State& state) {
  bench::TempFile file("big.bin", RandomBytes(10 << 20));
  size_t output = 0;
  for (auto _ : state) {
    MailMessage message = Report();
    message.AddAttachment(file.Path());
    CountingSink sink;
    WriteMessageTo(message, kLocale, sink);
    output += sink.bytes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(output));
}
BENCHMARK(BM_WriteAttachment10MiB)->Unit(benchmark::kMillisecond);

void BM_WriteReport10KiB(benchmark::State& state) {
  for (auto _ : state) {
    MailMessage message = Report();
    CountingSink sink;
    WriteMessageTo(message, kLocale, sink);
    benchmark::DoNotOptimize(sink.bytes);
  }
}
BENCHMARK(BM_WriteReport10KiB)->Unit(benchmark::kMicrosecond);

void BM_Base64(benchmark::State& state) {
  const std::string bytes = RandomBytes(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(Base64Encode(bytes));
  // The bytes processed are the Base64 output, 4/3 of the 1 MiB input per iteration (1,398,101
  // bytes after truncation), not the input.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20) * 4 / 3);
}
BENCHMARK(BM_Base64)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tattlo
