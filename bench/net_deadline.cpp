// Servers that trickle: how long after its limit a whois question and an SMTP reply are given
// up when the server sends one byte every 20 ms (never silent for long), and what the limit
// costs an SMTP session whose replies come at once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "mail/smtp_client.h"
#include "net/net_errors.h"
#include "net/whois_client.h"
#include "support/loopback_server.h"
#include "support/scripted_smtp_server.h"

namespace {

using tattlo::testing::LoopbackPeer;
using tattlo::testing::LoopbackServer;
using Clock = std::chrono::steady_clock;

// One byte every 20 ms until the client goes; with `question`, after reading one line.
LoopbackServer::Script Trickle(bool question) {
  return [question](LoopbackPeer& peer) {
    if (question) peer.ReadLine();
    if (!question) peer.Send("220");
    while (peer.Send("x")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
}

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Manual time: from the question to the error. The counter is the time past the limit.
// Times each `attempt` until the peer is given up (manual time), and counts how far past
// `limit` milliseconds that came on average.
template <typename Attempt>
void TimeGivingUp(benchmark::State& state, int limit, const Attempt& attempt) {
  double past = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    try {
      attempt();
      state.SkipWithError("no time-out");
      break;
    } catch (const tattlo::EAnswerTimeout&) {
    }
    const double elapsed = Milliseconds(Clock::now() - start);
    state.SetIterationTime(elapsed / 1000);
    past += elapsed - limit;
  }
  state.counters["ms_past_limit"] = past / static_cast<double>(state.iterations());
}

void BM_TrickledWhoisGivenUp(benchmark::State& state) {
  const int limit = static_cast<int>(state.range(0));
  LoopbackServer server("127.0.3.230", 0, Trickle(true));
  tattlo::WhoisClient client;
  client.ReadLimit = limit;
  client.Host = server.Address();
  client.Port = server.Port();
  TimeGivingUp(state, limit, [&] { client.Query("192.0.2.1"); });
}
BENCHMARK(BM_TrickledWhoisGivenUp)
    ->Arg(250)
    ->Arg(1000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_TrickledSmtpGreetingGivenUp(benchmark::State& state) {
  const int limit = static_cast<int>(state.range(0));
  LoopbackServer server("127.0.5.230", 0, Trickle(false));
  tattlo::SmtpClient client;
  client.Host = server.Address();
  client.Port = server.Port();
  client.ReplyTimeOut = limit;
  TimeGivingUp(state, limit, [&] { client.Connect(); });
}
BENCHMARK(BM_TrickledSmtpGreetingGivenUp)
    ->Arg(250)
    ->Arg(1000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A whole session (greeting, EHLO, RSET, MAIL, RCPT, DATA, message, QUIT) without and with
// the five-minute limit per reply.
void BM_SmtpSessionReplyLimit(benchmark::State& state) {
  tattlo::testing::ScriptedSmtpServer server("127.0.5.231", {});
  tattlo::MailMessage message;
  message.From = {"", "reporter@example.org"};
  message.Recipients.ParseAddresses("abuse@one.example");
  message.Body = {"spam"};
  for (auto _ : state) {
    tattlo::SmtpClient client;
    client.Host = server.Address();
    client.Port = server.Port();
    client.Security = tattlo::SmtpSecurity::kNone;
    client.ReplyTimeOut = state.range(0) != 0 ? 5 * 60 * 1000 : 0;
    client.Connect();
    client.SendMessage(message);
    client.Disconnect();
  }
}
BENCHMARK(BM_SmtpSessionReplyLimit)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
