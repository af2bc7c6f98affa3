// An IMAP Junk folder of 1,000 messages on a loopback Dovecot (tests/support), taken by
// the bulk run's IMAP source over one connection: each message fetched (in batches), checked
// still there, and moved to Junk/Reported (UID MOVE), as a run does after each report; and
// the fetching alone. Messages per second in items_per_second. Needs dovecot-imapd.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bulk/imap_source.h"
#include "bulk/source_progress.h"
#include "config/settings.h"
#include "contacts/contact_cache.h"
#include "investigate/investigation.h"
#include "net/tls_session.h"
#include "support/dovecot_server.h"
#include "support/recording_notifier.h"
#include "support/status_recorder.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::DovecotServer;

constexpr int kMessages = 1000;

// A report-sized spam message (about 3 KB), each one different.
std::vector<std::string> Messages() {
  std::vector<std::string> messages;
  const std::string body(40, 'x');
  for (int n = 0; n < kMessages; ++n) {
    std::string m =
        "Received: from relay.example.net ([192.0.2.7]) by mx.example.org\r\n"
        "From: spammer" +
        std::to_string(n) +
        "@example.net\r\n"
        "To: me@example.org\r\nSubject: offer " +
        std::to_string(n) + "\r\n\r\n";
    for (int line = 0; line < 60; ++line) m += body + "\r\n";
    messages.push_back(m);
  }
  return messages;
}

struct Fixture {
  Fixture() {
    TlsSession::LoadModule();
    if (!server.Error().empty()) throw std::runtime_error(server.Error());
  }
  MailboxAccount Account() const {
    MailboxAccount account;
    account.host = "127.0.133.7";
    account.port = DovecotServer::kImapsPort;
    account.user = DovecotServer::kUser;
    account.ca_file = server.Authority();
    return account;
  }
  DovecotServer server{"127.0.133.7", "127.0.133.107"};
  testing::TempDir dir;
  Settings config{dir.Path()};
  testing::StatusRecorder status;
  testing::RecordingNotifier notifier;
  Investigation investigation{config, status};
  int round = 0;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void Run(benchmark::State& state, MessageFate fate) {
  Fixture& f = Shared();
  static const std::vector<std::string> messages = Messages();
  for (auto _ : state) {
    state.PauseTiming();
    f.server.Delete("Junk/Reported");
    f.server.Append("Junk", messages);
    // The runs' memory of a first run (a rebuilt Junk folder has a new UIDVALIDITY).
    ContactCache cache(f.dir.Path(), f.notifier, f.investigation, ContactCache::DefaultClock(),
                       f.dir.File("Tattlo" + std::to_string(++f.round) + ".db"));
    SourceProgress progress(cache);
    state.ResumeTiming();
    ImapSource source(f.Account(), DovecotServer::kPassword, progress,
                      f.dir.File(kClaimsFolderName), 50u * 1024 * 1024);
    if (source.Open() != static_cast<size_t>(kMessages)) state.SkipWithError("not all there");
    SourceMessage message;
    std::string why;
    int taken = 0;
    while (source.Take(message, why) == TakeResult::kMessage) {
      if (!source.Done(fate).empty()) state.SkipWithError("not moved");
      ++taken;
    }
    if (taken != kMessages) state.SkipWithError(("taken: " + std::to_string(taken)).c_str());
    source.Close();
    state.PauseTiming();
    // What was left in Junk goes for the next round.
    if (fate == MessageFate::kLeft) {
      f.server.Delete("Junk");
      f.server.Create("Junk");
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_ImapFetchAndMove(benchmark::State& state) { Run(state, MessageFate::kReported); }
void BM_ImapFetchOnly(benchmark::State& state) { Run(state, MessageFate::kLeft); }

BENCHMARK(BM_ImapFetchAndMove)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImapFetchOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tattlo
