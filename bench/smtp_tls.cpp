// Reports per second over STARTTLS, over implicit TLS and in plain text, one connection per
// report as the report sender makes them, against aiosmtpd on loopback with a certificate
// made for the run (the server's own cost is in every figure alike).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "mail/smtp_client.h"
#include "smtp_bench_files.h"
#include "support/aiosmtpd_peer.h"
#include "support/test_certificates.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::AiosmtpdTls;

testing::TestCertificates& Certificates() {
  static testing::TestCertificates certificates({"127.14.2.1", "127.14.2.2", "127.14.2.3"},
                                                "smtp.tattlo.test");
  return certificates;
}

void SubmitReports(benchmark::State& state, const std::string& host, int port,
                   AiosmtpdTls::Mode mode, SmtpSecurity security) {
  if (!Certificates().Error().empty()) {
    state.SkipWithError(Certificates().Error().c_str());
    return;
  }
  AiosmtpdServer server(host, port, false, {mode, Certificates().Good(), Certificates().Key()});
  if (!server.Running()) {
    state.SkipWithError(server.Error().c_str());
    return;
  }
  const MailMessage report = bench::Report();
  for (auto _ : state) {
    SmtpClient client;
    client.Host = host;
    client.Port = port;
    client.HeloName = "bench.test";
    client.MailAgent = "Tattlo Mail";
    client.Locale = {"en", "US", "UTF-8"};
    client.Security = security;
    client.CAFile = Certificates().Authority();
    MailMessage message = report;
    client.Connect();
    client.SendMessage(message);
    client.Disconnect();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ReportPlain(benchmark::State& state) {
  SubmitReports(state, "127.14.2.1", 25, AiosmtpdTls::kNone, SmtpSecurity::kStartTlsIfOffered);
}
void BM_ReportStartTls(benchmark::State& state) {
  SubmitReports(state, "127.14.2.2", 25, AiosmtpdTls::kStartTls, SmtpSecurity::kStartTls);
}
void BM_ReportImplicitTls(benchmark::State& state) {
  SubmitReports(state, "127.14.2.3", 465, AiosmtpdTls::kImplicit, SmtpSecurity::kTls);
}
BENCHMARK(BM_ReportPlain)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();
BENCHMARK(BM_ReportStartTls)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();
BENCHMARK(BM_ReportImplicitTls)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

}  // namespace
}  // namespace tattlo
