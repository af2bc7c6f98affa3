// tattlo-cli's reports in the history and its repeat guard, as processes against aiosmtpd:
// send and report record their rows; with the guard on a repeat is refused unless --again;
// a bulk run killed while the server holds its reply's answer sends nothing twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "../report/report_fixture.h"
#include "history/report_history.h"
#include "support/aiosmtpd_peer.h"
#include "support/run_process.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::FixtureText;
using testing::kFixtureRelay;
using testing::ReportFixture;
using testing::RunCliIn;
using testing::TempDir;

constexpr char kNoWhois[] = "127.0.10.254";

std::vector<HistoryEntry> Rows(ReportFixture& f) {
  f.Reopen();  // the rows another process wrote
  return f.session->History().Entries({});
}

TEST(CliHistoryTest, SendAndReportRecordTheirRowsAndTheGuardRefusesARepeat) {
  AiosmtpdServer server("127.0.10.100", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.100", "", kNoWhois, "RepeatGuard=1\n");
  f.CacheRow(kFixtureRelay, "abuse@cli.example");
  f.current.Write("spam.eml", FixtureText("relay/isp-chain.eml"));
  const std::string spam = f.current.File("spam.eml");

  const auto first = RunCliIn(f, {"report", spam});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  const auto again = RunCliIn(f, {"send", "--to", "abuse@other.example", spam});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("This message was reported on "), std::string::npos) << again.err;
  // No one is there to answer a question: none is asked, and the way to send it is said.
  EXPECT_NE(again.err.find(" to abuse@cli.example.\n"), std::string::npos) << again.err;
  EXPECT_EQ(again.err.find("?"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find(std::string(kTextNotSentAgain) + "\nTo send it again, use --again.\n"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(server.Messages().size(), 1u);

  const auto forced = RunCliIn(f, {"send", "--again", "--to", "abuse@other.example", spam});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(server.Messages().size(), 2u);

  const std::vector<HistoryEntry> rows = Rows(f);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].recipients, "abuse@other.example");
  EXPECT_EQ(rows[1].recipients, "abuse@cli.example");
  for (const HistoryEntry& row : rows) {
    EXPECT_EQ(row.origin, "cli");
    EXPECT_EQ(row.outcome, HistoryOutcome::kAccepted);
    EXPECT_EQ(row.relay, kFixtureRelay);
  }
}

// Killed after the server took the message and before its answer came: the history holds
// the report as pending, and the next run sets the message aside rather than sending it
// again, without asking the server anything.
TEST(CliHistoryTest, ABulkRunKilledBeforeTheServersAnswerSendsNothingTwice) {
  AiosmtpdServer holding("127.0.10.101", 25, false, {}, false, true);
  if (!holding.Running()) GTEST_SKIP() << holding.Error();
  ReportFixture f("127.0.10.101", "", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  TempDir folder;
  folder.Write("held.eml", FixtureText("relay/isp-chain.eml"));
  const pid_t pid = testing::StartBulkRun(f, folder.Path());
  for (int wait = 0; wait < 200 && holding.Messages().empty(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(holding.Messages().size(), 1u) << "the server did not get the message";
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(FileExists(folder.File("held.eml")));
  std::vector<HistoryEntry> rows = Rows(f);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, HistoryOutcome::kPending);

  const auto rerun = RunCliIn(f, {"bulk", folder.Path()});
  EXPECT_NE(rerun.out.find("0 sent, 1 kept in " + f.KeptFolder() + " (1 reported before), "),
            std::string::npos)
      << rerun.out << rerun.err;
  EXPECT_NE(rerun.err.find("held.eml: a run that ended may have reported it already"),
            std::string::npos)
      << rerun.err;
  EXPECT_EQ(holding.Messages().size(), 1u) << "sent twice";
  EXPECT_FALSE(FileExists(folder.File("held.eml")));
  EXPECT_EQ(FindFiles(f.KeptFolder(), kKeptFileMask).size(), 1u) << "the message is kept";
  rows = Rows(f);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, HistoryOutcome::kUnknown);
  EXPECT_EQ(rows[0].origin, "cli-bulk");
}

}  // namespace
}  // namespace tattlo
