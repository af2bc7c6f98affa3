// Reading an abuse report's facts from a message full of links: a 600 KB body of 66,666
// links, the same one again and again or each another, must take time in proportion to its
// size, and the report names only the first few.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "report/feedback_report.h"

namespace tattlo {
namespace {

constexpr char kHead[] = "From: a@spam.example\r\nSubject: links\r\n\r\n";

// `links` links, one a line: "http://a/" every time, or each with a number of its own.
std::string LinkMessage(int64_t links, bool distinct) {
  std::string text = kHead;
  for (int64_t n = 0; n < links; ++n) {
    text += distinct ? "http://a/" + std::to_string(n) + "\r\n" : std::string("http://a/\r\n");
  }
  return text;
}

void Run(benchmark::State& state, bool distinct) {
  const std::string text = LinkMessage(state.range(0), distinct);
  const std::optional<IpAddress> relay = IpAddress::Parse("192.0.2.1");
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        FeedbackReportFields(FeedbackType::kAbuse, relay, ReadFeedbackFacts(text, relay)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(state.range(0));
}

void BM_SameLink(benchmark::State& state) { Run(state, false); }
void BM_DistinctLinks(benchmark::State& state) { Run(state, true); }

// 66,666 links make the 600 KB message.
BENCHMARK(BM_SameLink)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 66666)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistinctLinks)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 66666)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tattlo
