// Submitting reports over loopback to a C++ SMTP sink: one 10 KiB report per fresh
// connection (corked data phase, and the same without the cork for comparison), a 10 MiB
// attachment, and the same reports handed to msmtp, one process each.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mail/message_writer.h"
#include "mail/smtp_client.h"
#include "smtp_bench_files.h"
#include "support/smtp_sink.h"

extern char** environ;

namespace tattlo {
namespace {

const LocaleInfo kLocale{"en", "US", "UTF-8"};

bench::SmtpSink& Sink() {
  static bench::SmtpSink sink;
  return sink;
}

void SubmitOne(MailMessage message) {
  SmtpClient client;
  client.Host = "127.0.0.1";
  client.Port = Sink().Port();
  client.HeloName = "bench.test";
  client.MailAgent = "Tattlo Mail";
  client.Locale = kLocale;
  client.Connect();
  client.SendMessage(message);
  client.Disconnect();
}

// The same transaction with every line sent as it comes and no cork: the final "." then
// may wait for the server's delayed acknowledgement of the last data segment.
void SubmitOneUncorked(MailMessage message) {
  SmtpClient client;
  client.Host = "127.0.0.1";
  client.Port = Sink().Port();
  client.HeloName = "bench.test";
  client.Locale = kLocale;
  client.Connect();
  client.SendCmd("RSET", -1);
  client.SendCmd("MAIL FROM:<" + message.From.Address + ">", {250});
  for (const EmailAddress& a : message.Recipients) {
    client.SendCmd("RCPT TO:<" + a.Address + ">", {250, 251});
  }
  client.SendCmd("DATA", {354});
  client.WriteMessage(message);
  client.SendCmd(".", {250});
  client.Disconnect();
}

void BM_SubmitReport10KiB(benchmark::State& state) {
  const MailMessage report = bench::Report();
  for (auto _ : state) SubmitOne(report);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SubmitReport10KiB)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_SubmitReport10KiBUncorked(benchmark::State& state) {
  const MailMessage report = bench::Report();
  for (auto _ : state) SubmitOneUncorked(report);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SubmitReport10KiBUncorked)->Unit(benchmark::kMicrosecond)->Iterations(50);

// 1,000 reports, one connection each: the rate is the items_per_second counter.
void BM_Submit1000Reports(benchmark::State& state) {
  const MailMessage report = bench::Report();
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) SubmitOne(report);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Submit1000Reports)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int RunMsmtp(const std::string& message_file) {
  const std::string port = "--port=" + std::to_string(Sink().Port());
  std::vector<std::string> args = {
      "/usr/bin/msmtp",    "--file=/dev/null", "--host=127.0.0.1",    port,
      "--auth=off",        "--tls=off",        "--domain=bench.test", "--from=reporter@example.org",
      "abuse@one.example", "abuse@two.example"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, message_file.c_str(), O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class StringSink : public MessageSink {
 public:
  void WriteLine(std::string_view line) override {
    text.append(line);
    text += "\r\n";
  }
  void Status(const std::string&) override {}
  std::string text;
};

// The same 1,000 reports (the bytes our writer produces) handed to msmtp, a process each.
void BM_Msmtp1000Reports(benchmark::State& state) {
  if (access("/usr/bin/msmtp", X_OK) != 0) {
    state.SkipWithError("msmtp is not installed");
    return;
  }
  MailMessage report = bench::Report();
  StringSink sink;
  WriteMessageTo(report, kLocale, sink);
  bench::TempFile file("report.eml", sink.text);
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      if (RunMsmtp(file.Path()) != 0) {
        state.SkipWithError("msmtp failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Msmtp1000Reports)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A 10 MiB attachment over loopback: bytes_per_second counts the Base64 data written.
void BM_SubmitAttachment10MiB(benchmark::State& state) {
  bench::TempFile file("big.bin", bench::RandomBytes(10 << 20));
  MailMessage report = bench::Report();
  report.AddAttachment(file.Path());
  const long before = Sink().DataBytes();
  for (auto _ : state) SubmitOne(report);
  state.SetBytesProcessed(Sink().DataBytes() - before);
}
BENCHMARK(BM_SubmitAttachment10MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace tattlo
