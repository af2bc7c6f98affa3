// tattlo-cli processes that must never report one message twice, against a real SMTP server
// (aiosmtpd) that counts what it gets: processes started together, a report whose answer
// never came (killed, or the server gone quiet), a copy of such a file elsewhere, and a
// cache file another connection holds locked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../report/report_fixture.h"
#include "contacts/contact_cache.h"
#include "history/report_history.h"
#include "contacts/sqlite_db.h"
#include "bulk/bulk_report.h"
#include "bulk/kept_messages.h"
#include "report/report_sender.h"
#include "support/aiosmtpd_peer.h"
#include "support/run_process.h"
#include "support/scripted_smtp_server.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::FixtureText;
using testing::kFixtureRelay;
using testing::ProcessResult;
using testing::ReportFixture;
using testing::RunCliIn;
using testing::TempDir;

constexpr char kNoWhois[] = "127.0.132.251";
constexpr char kSendAgain[] = "To send it again, use --again.";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<HistoryEntry> Rows(ReportFixture& f) {
  f.Reopen();  // the rows other processes wrote
  return f.session->History().Entries({});
}

class ReportClaimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(TATTLO_CLI_PATH, X_OK) != 0) GTEST_SKIP() << "tattlo-cli is not built";
  }
};

// Runs the commands at once, each a tattlo-cli process of its own.
std::vector<ProcessResult> RunTogether(ReportFixture& f,
                                       const std::vector<std::vector<std::string>>& commands) {
  std::vector<ProcessResult> results(commands.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < commands.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = RunCliIn(f, commands[i]); });
  }
  for (std::thread& thread : threads) thread.join();
  return results;
}

// A mail filter calls `report` for each delivered copy of one spam (the same Message-ID,
// another Delivered-To:), and a script `send`s one file three times at once: one report.
TEST_F(ReportClaimTest, ProcessesStartedTogetherSendOneReport) {
  AiosmtpdServer server("127.0.132.60", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.132.60", "", kNoWhois, "RepeatGuard=1\n");
  f.CacheRow(kFixtureRelay, "abuse@claim.example");
  const std::string spam =
      "Message-ID: <one-spam@spammer.example>\r\n" + FixtureText("relay/isp-chain.eml");
  f.current.Write("first.eml", "Delivered-To: me@isp.example\r\n" + spam);
  f.current.Write("second.eml", "Delivered-To: other@isp.example\r\n" + spam);
  f.current.Write("third.eml",
                  "Message-ID: <another@spammer.example>\r\n" + FixtureText("relay/isp-chain.eml"));
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> commands;
  };
  const std::vector<Case> cases = {
      {"two deliveries reported",
       {{"report", f.current.File("first.eml")}, {"report", f.current.File("second.eml")}}},
      {"one file sent three times",
       {{"send", "--to", "abuse@claim.example", f.current.File("third.eml")},
        {"send", "--to", "abuse@claim.example", f.current.File("third.eml")},
        {"send", "--to", "abuse@claim.example", f.current.File("third.eml")}}},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ProcessResult> results = RunTogether(f, c.commands);
    EXPECT_EQ(server.Messages().size(), ++sent);
    int went = 0;
    for (const ProcessResult& result : results) {
      if (result.exit_code == 0) {
        ++went;
        continue;
      }
      EXPECT_EQ(result.exit_code, 1) << result.err;
      EXPECT_TRUE(Has(result.err, kSendAgain)) << result.err;
    }
    EXPECT_EQ(went, 1);
  }
  const std::vector<HistoryEntry> rows = Rows(f);
  ASSERT_EQ(rows.size(), 2u);
  for (const HistoryEntry& row : rows) EXPECT_EQ(row.outcome, HistoryOutcome::kAccepted);
}

// The mail program's hand-over is claimed as an SMTP session is: three `send` of one file
// started together start the mail program once.
TEST_F(ReportClaimTest, ProcessesStartedTogetherHandOneReportOver) {
  ReportFixture f("127.0.132.79", "UseMAPI=1\n", kNoWhois, "RepeatGuard=1\n");
  f.current.Write("spam.eml",
                  "Message-ID: <handed@spammer.example>\r\n" + FixtureText("relay/isp-chain.eml"));
  const std::vector<std::string> send = {"send", "--to", "abuse@claim.example",
                                         f.current.File("spam.eml")};
  const std::vector<ProcessResult> results = RunTogether(f, {send, send, send});
  int went = 0;
  for (const ProcessResult& result : results) {
    if (result.exit_code == 0) {
      ++went;
    } else {
      EXPECT_EQ(result.exit_code, 1) << result.err;
      EXPECT_TRUE(Has(result.err, kSendAgain)) << result.err;
    }
  }
  EXPECT_EQ(went, 1);
  const std::string log = f.program.Read("handover.log");
  size_t handovers = 0;
  for (size_t at = log.find("abuse@claim.example\n"); at != std::string::npos;
       at = log.find("abuse@claim.example\n", at + 1)) {
    ++handovers;
  }
  EXPECT_EQ(handovers, 1u) << log;
  const std::vector<HistoryEntry> rows = Rows(f);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, HistoryOutcome::kHandedOver);
}

// Killed while the server held the message's answer: a copy of the file in another folder,
// and a later `send` of it, send nothing again; `--again` does.
TEST_F(ReportClaimTest, AKilledReportIsNotSentAgainFromACopyOfItsFile) {
  TempDir folder, copies;
  folder.Write("held.eml", FixtureText("relay/isp-chain.eml"));
  std::unique_ptr<ReportFixture> fixture;
  {
    AiosmtpdServer holding("127.0.132.61", 25, false, {}, false, true);
    if (!holding.Running()) GTEST_SKIP() << holding.Error();
    fixture = std::make_unique<ReportFixture>("127.0.132.61", "", kNoWhois);
    fixture->CacheRow(kFixtureRelay, "abuse@claim.example");
    const pid_t pid = testing::StartBulkRun(*fixture, folder.Path());
    for (int wait = 0; wait < 200 && holding.Messages().empty(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(holding.Messages().size(), 1u) << "the server did not get the message";
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  ReportFixture& f = *fixture;
  // The file copied elsewhere: another file, the same text.
  copies.Write("copy.eml", folder.Read("held.eml"));
  AiosmtpdServer server("127.0.132.61", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();

  const ProcessResult bulk = RunCliIn(f, {"bulk", copies.Path()});
  EXPECT_TRUE(Has(bulk.out, "0 sent, 1 kept in " + f.KeptFolder() + " (1 reported before)"))
      << bulk.out << bulk.err;
  const ProcessResult send =
      RunCliIn(f, {"send", "--to", "abuse@claim.example", folder.File("held.eml")});
  EXPECT_EQ(send.exit_code, 1);
  EXPECT_TRUE(Has(send.err, "(whether it arrived is not known")) << send.err;
  EXPECT_TRUE(Has(send.err, kSendAgain)) << send.err;
  EXPECT_TRUE(server.Messages().empty()) << "sent twice";

  const ProcessResult again =
      RunCliIn(f, {"send", "--again", "--to", "abuse@claim.example", folder.File("held.eml")});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(server.Messages().size(), 1u);
}

// A `send` killed while the server held its answer leaves its row pending; later sends of
// the text refuse it, and a run long after calls it unknown.
TEST_F(ReportClaimTest, ASendKilledWhilePendingIsSettledAsUnknownLater) {
  std::unique_ptr<ReportFixture> fixture;
  {
    AiosmtpdServer holding("127.0.132.62", 25, false, {}, false, true);
    if (!holding.Running()) GTEST_SKIP() << holding.Error();
    fixture = std::make_unique<ReportFixture>("127.0.132.62", "", kNoWhois);
    fixture->current.Write("spam.eml", FixtureText("relay/isp-chain.eml"));
    std::atomic<pid_t> child{0};
    std::thread sending([&] {
      testing::RunProcess(TATTLO_CLI_PATH,
                          {"--app-dir", fixture->program.Path(), "send", "--to",
                           "abuse@claim.example", fixture->current.File("spam.eml")},
                          "", fixture->current.Path(), [&child](pid_t pid) { child = pid; });
    });
    for (int wait = 0; wait < 200 && holding.Messages().empty(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bool got = holding.Messages().size() == 1;
    kill(child, SIGKILL);
    sending.join();
    ASSERT_TRUE(got) << "the server did not get the message";
  }
  ReportFixture& f = *fixture;
  std::vector<HistoryEntry> rows = Rows(f);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, HistoryOutcome::kPending);

  AiosmtpdServer server("127.0.132.62", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  const ProcessResult send =
      RunCliIn(f, {"send", "--to", "abuse@claim.example", f.current.File("spam.eml")});
  EXPECT_EQ(send.exit_code, 1);
  EXPECT_TRUE(Has(send.err, kSendAgain)) << send.err;
  EXPECT_TRUE(server.Messages().empty()) << "sent twice";

  // Hours later, by the row's date: any report settles it.
  {
    SqliteDb db(f.current.File(kCacheFileName), SqliteDb::Mode::kReadWriteCreate);
    SqliteStatement older = db.Prepare("UPDATE ReportHistory SET SentAt = SentAt - ?1");
    older.Bind(1, kPendingSettleSeconds + 60);
    older.Run();
  }
  f.current.Write("other.eml", FixtureText("relay/isp-chain.eml") + "another spam\r\n");
  const ProcessResult other =
      RunCliIn(f, {"send", "--to", "abuse@claim.example", f.current.File("other.eml")});
  EXPECT_EQ(other.exit_code, 0) << other.err;
  rows = Rows(f);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].outcome, HistoryOutcome::kAccepted);
  EXPECT_EQ(rows[1].outcome, HistoryOutcome::kUnknown);
}

// The server had the message's end and closed with 421: the outcome is unknown, the message
// set aside; neither `report` again nor a bulk run of the file sends it.
TEST_F(ReportClaimTest, AnUnansweredReportIsNotSentAgainByARerun) {
  testing::SmtpScript script;
  script.data_end = "421 4.4.2 closing\r\n";
  script.close_after_data_end = true;
  testing::ScriptedSmtpServer server("127.0.132.63", script);
  ReportFixture f("127.0.132.63", "Port=" + std::to_string(server.Port()), kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@claim.example");
  TempDir folder;
  folder.Write("spam.eml", FixtureText("relay/isp-chain.eml"));

  const ProcessResult first = RunCliIn(f, {"report", folder.File("spam.eml")});
  EXPECT_EQ(first.exit_code, 1);
  EXPECT_TRUE(Has(first.err, std::string(kTextMayHaveBeenReported) + "the SMTP server "))
      << first.err;
  EXPECT_TRUE(Has(first.err, "(421 4.4.2 closing)")) << first.err;
  EXPECT_TRUE(first.out.starts_with("Kept: " + f.KeptFolder())) << first.out;

  const ProcessResult again = RunCliIn(f, {"report", folder.File("spam.eml")});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_TRUE(Has(again.err, kSendAgain)) << again.err;
  const ProcessResult bulk = RunCliIn(f, {"bulk", folder.Path()});
  EXPECT_TRUE(Has(bulk.out, "(1 reported before)")) << bulk.out << bulk.err;

  size_t data = 0;
  for (const std::string& command : server.Transcript().commands) data += command == "DATA";
  EXPECT_EQ(data, 1u) << "sent again";
  const std::vector<HistoryEntry> rows = Rows(f);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, HistoryOutcome::kUnknown);
  EXPECT_EQ(rows[0].reply, "421 4.4.2 closing");
}

// Another connection holds the cache file's write lock for longer than a report waits: no
// report goes without its row; the message is kept and the exit status is 1.
TEST_F(ReportClaimTest, ALockedCacheFileSendsNothing) {
  AiosmtpdServer server("127.0.132.64", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.132.64", "", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@claim.example");
  f.current.Write("spam.eml", FixtureText("relay/isp-chain.eml"));
  SqliteDb holder(f.current.File(kCacheFileName), SqliteDb::Mode::kReadWriteCreate);
  holder.Exec("BEGIN IMMEDIATE");

  TempDir folder;
  folder.Write("a.eml", FixtureText("relay/isp-chain.eml") + "a\r\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string said;
  };
  for (const Case& c :
       {Case{
            "send",
            {"send", "--to", "abuse@claim.example", f.current.File("spam.eml")},
            "Not sent: the report history could not be written: Contact cache: database is locked"},
        // The run's lookup meets the lock first.
        Case{"bulk", {"bulk", folder.Path()}, "database is locked"}}) {
    SCOPED_TRACE(c.name);
    const ProcessResult run = RunCliIn(f, c.args);
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, c.said)) << run.err;
  }
  holder.Exec("ROLLBACK");
  EXPECT_TRUE(server.Messages().empty()) << "sent without its row";
  EXPECT_EQ(FindFiles(f.KeptFolder(), kKeptFileMask).size(), 1u) << "the sent file is kept";
  EXPECT_TRUE(FileExists(folder.File("a.eml"))) << "the bulk run's file stays";
  EXPECT_TRUE(Rows(f).empty());
}

// A server that cannot be used stops a bulk run with every message left in the folder.
TEST_F(ReportClaimTest, ABulkRunStopsAtAServerThatRefusesTheSession) {
  testing::SmtpScript greeting;
  greeting.greeting = "554 5.3.2 no service\r\n";
  testing::SmtpScript ehlo;
  ehlo.replies = {{"EHLO", "550 5.7.1 go away\r\n"}, {"HELO", "550 5.7.1 go away\r\n"}};
  int n = 65;
  for (const testing::SmtpScript& script : {greeting, ehlo}) {
    const std::string host = "127.0.132." + std::to_string(n++);
    SCOPED_TRACE(host);
    testing::ScriptedSmtpServer server(host, script);
    ReportFixture f(host, "Port=" + std::to_string(server.Port()), kNoWhois);
    f.CacheRow(kFixtureRelay, "abuse@claim.example");
    TempDir folder;
    for (const char* name : {"a.eml", "b.eml", "c.eml"}) {
      folder.Write(name, FixtureText("relay/isp-chain.eml") + name + "\r\n");
    }
    const ProcessResult run = RunCliIn(f, {"bulk", folder.Path()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(Has(run.err, "550 5.7.1 go away") || Has(run.err, "554 5.3.2 no service"))
        << run.err;
    EXPECT_TRUE(Has(run.err, kTextServerUnusable)) << run.err;
    EXPECT_TRUE(Has(run.out, "0 sent, 0 kept, 0 skipped, 3 left")) << run.out;
    EXPECT_EQ(FindFiles(folder.Path(), "*.eml").size(), 3u);
    EXPECT_TRUE(FindFiles(f.KeptFolder(), kKeptFileMask).empty());
  }
}

}  // namespace
}  // namespace tattlo
