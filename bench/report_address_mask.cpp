// Masking the reporter's addresses in a message copy: throughput on a spam full of
// addresses (one an own one in ten), on hostile text of unclosed encoded words and at
// signs, and on text full of escaped, quoted and Base64-written own addresses (every
// decoding step and every Base64 run read), which must all stay linear.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "report/address_mask.h"

namespace tattlo {
namespace {

const std::vector<std::string> kOwn = {"user@isp.example", "Me <me@home.example>",
                                       "reporter@example.org"};

std::string AddressText(size_t bytes) {
  std::string text =
      "Received: from relay.spam.example (relay.spam.example [192.0.2.7])\r\n"
      "\tby mx.isp.example (Postfix) with ESMTP id 4F2A1C0\r\n"
      "\tfor <user@isp.example>; Sun, 13 Dec 2026 10:00:00 +0000 (UTC)\r\n\r\n";
  for (size_t i = 0; text.size() < bytes; ++i) {
    text += i % 10 == 0 ? "Write to user@isp.example or " : "Write to other@isp.example or ";
    text += "see http://t.spam.example/u?e=someone%40isp.example&id=" + std::to_string(i) + "\r\n";
  }
  return text;
}

std::string HostileText(size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "=?a?B?@@@user@isp.exampl%40=40=?";
  return text;
}

std::string EscapedText(size_t bytes) {
  std::string text = "Content-Type: text/html\r\n\r\n";
  while (text.size() < bytes) {
    text +=
        "user%40isp.example &#64; x)@ a\"b\"@ dXNlckBpc3AuZXhhbXBsZQ =3D "
        "=?utf-8?q?user=40isp.example?= User+Shop@isp.example wordswordswords\r\n";
  }
  return text;
}

void Run(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(MaskOwnAddresses(text, kOwn));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(state.range(0));
}

void BM_MaskAddressText(benchmark::State& state) {
  Run(state, AddressText(static_cast<size_t>(state.range(0))));
}

void BM_MaskHostileText(benchmark::State& state) {
  Run(state, HostileText(static_cast<size_t>(state.range(0))));
}

void BM_MaskEscapedText(benchmark::State& state) {
  Run(state, EscapedText(static_cast<size_t>(state.range(0))));
}

BENCHMARK(BM_MaskAddressText)->Range(1 << 16, 1 << 24)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskHostileText)->Range(1 << 16, 1 << 24)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskEscapedText)->Range(1 << 16, 1 << 24)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tattlo
