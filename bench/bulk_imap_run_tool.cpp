// A whole `tattlo-cli bulk` run over COUNT seeded messages (relays cached, reports to the
// loopback SMTP sink), once as a folder of files and once as the Junk folder of a loopback
// Dovecot (one IMAP connection, one SMTP session): messages per second of each, and the
// IMAP run's rate as a share of the folder run's.
// Usage: bench_bulk_imap_run_tool [COUNT]   (run from the build's bin folder or anywhere)
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/dovecot_server.h"
#include "support/run_process.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "text/file_utils.h"

using namespace tattlo;
using namespace tattlo::testing;

namespace {

constexpr char kSmtpHost[] = "127.0.133.8";
constexpr char kImapHost[] = "127.0.133.8";

double Timed(const std::vector<std::string>& args, const std::string& cwd, std::string& out) {
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult result = RunProcess(TATTLO_CLI_PATH, args, "", cwd);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  out = result.out + result.err;
  return took.count();
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const std::string bin = std::string(TATTLO_PROGRAM_DIR) + "/";
  TempDir work;
  work.MakeDir("seed-current");
  const ProcessResult seeded =
      RunProcess(bin + "bench_bulk_seed_tool",
                 {work.File("program"), work.File("seed"), std::to_string(count), kSmtpHost}, "",
                 work.File("seed-current"));
  if (seeded.exit_code != 0) {
    std::fprintf(stderr, "seeding failed: %s\n", seeded.err.c_str());
    return 1;
  }
  // Each run starts from the same cache, with no history of the other's reports.
  for (const char* run : {"folder-current", "imap-current"}) {
    work.MakeDir(run);
    work.Write(std::string(run) + "/Tattlo.db", ReadFile(work.File("seed-current/Tattlo.db")));
  }
  DovecotServer dovecot(kImapHost, "127.0.133.108");
  if (!dovecot.Error().empty()) {
    std::fprintf(stderr, "Dovecot: %s\n", dovecot.Error().c_str());
    return 1;
  }
  std::vector<std::string> messages;
  for (const std::string& name : FindFiles(work.File("seed/"), "*")) {
    messages.push_back(ReadFile(work.File("seed/" + name)));
  }
  dovecot.Append("Junk", messages);
  work.Write("program/Tattlo.ini",
             ReadFile(work.File("program/Tattlo.ini")) +
                 "\n[Mailbox1]\nKind=imap\nHost=" + kImapHost +
                 "\nPort=10993\nSecurity=tls\nUser=tester\nCAFile=" + dovecot.Authority() + "\n");
  setenv("TATTLO_IMAP_PASSWORD", DovecotServer::kPassword, 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ServerProcess sink({bin + "bench_smtp_sink_tool", kSmtpHost, "25"});

  std::string out;
  const double folder = Timed({"--app-dir", work.File("program"), "bulk", work.File("seed")},
                              work.File("folder-current"), out);
  std::printf("folder of files: %5zu messages in %6.2f s: %6.0f per second\n  %s", messages.size(),
              folder, messages.size() / folder, out.c_str());
  const double imap = Timed({"--app-dir", work.File("program"), "bulk",
                             std::string("imaps://tester@") + kImapHost + ":10993/Junk"},
                            work.File("imap-current"), out);
  std::printf("IMAP Junk folder: %5zu messages in %6.2f s: %6.0f per second\n  %s", messages.size(),
              imap, messages.size() / imap, out.c_str());
  std::printf("IMAP rate: %.0f %% of the folder run's\n", 100.0 * folder / imap);
  return 0;
}
