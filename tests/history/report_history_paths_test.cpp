// The report history as the sending paths write it, against aiosmtpd: the report window's
// send, a bulk run and the mail program's hand-over each leave one row with what went where;
// the repeat guard asks before a message (or relay) goes again, and a bulk run sets such a
// message aside; a run that ended after the server took a report never sends it again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "history/report_history.h"
#include "report/report_fixture.h"
#include "history/report_record.h"
#include "support/aiosmtpd_peer.h"
#include "support/run_process.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::FieldText;
using testing::FixtureText;
using testing::kFixtureRelay;
using testing::ReportFixture;
using testing::TempDir;

constexpr char kNoWhois[] = "127.0.10.253";
// The Message-ID that Spam puts on the fixture message; the guard and the stored rows are matched
// against it.
constexpr char kMessageId[] = "<spam-4711@bulk-sender.example>";

// The fixture message with a Message-ID of its own.
std::string Spam() {
  // The header goes before the fixture's own text, so the whole message carries kMessageId.
  return "Message-ID: " + std::string(kMessageId) + "\r\n" + FixtureText("relay/isp-chain.eml");
}

// An empty filter lists every row, newest first, so rows[0] is the latest report.
std::vector<HistoryEntry> Rows(ReportFixture& f) { return f.session->History().Entries({}); }

// Fills the report window's view and sends as a user would. The subject's %IP% is replaced by the
// relay, as the first test's subject check shows.
void SendFromWindow(ReportFixture& f, const std::string& message) {
  f.view.message = message;
  f.view.recipients = "abuse@isp.example, noc@isp.example";
  f.view.subject = "Spam from %IP%";
  f.form->SendReport();
}

// The digest sha256sum gives the message with CR LF line ends: the history's mark.
std::string Sha256sum(const std::string& text) {
  // Writes the text to a temporary file and runs sha256sum, whose output starts with the 64 hex
  // digits of the digest. The caller adds the CR LF ends itself.
  TempDir dir;
  dir.Write("m", text);
  const testing::ProcessResult result = testing::RunProcess("/usr/bin/sha256sum", {dir.File("m")});
  return result.out.substr(0, 64);
}

// One send gives one row with the server's reply text, the relay, the recipients as typed, the
// subject with %IP% filled in and the origin "window". sha256 is the digest of the field with a
// final CR LF appended, and sent_at must lie within a minute of the wall clock.
TEST(HistoryPathsTest, TheWindowsSendLeavesOneRowWithTheServersReply) {
  AiosmtpdServer server("127.0.10.90", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.90", "", kNoWhois);
  const std::string field = FieldText(Spam());
  SendFromWindow(f, field);
  ASSERT_EQ(server.Messages().size(), 1u);
  const std::vector<HistoryEntry> rows = Rows(f);
  ASSERT_EQ(rows.size(), 1u);
  const HistoryEntry& row = rows[0];
  EXPECT_EQ(row.outcome, HistoryOutcome::kAccepted);
  EXPECT_EQ(row.reply, "250 Message accepted for delivery");
  EXPECT_EQ(row.relay, kFixtureRelay);
  EXPECT_EQ(row.recipients, "abuse@isp.example, noc@isp.example");
  EXPECT_EQ(row.subject, std::string("Spam from ") + kFixtureRelay);
  EXPECT_EQ(row.template_name, "VirusReport.txt");
  EXPECT_EQ(row.format, "plain report, the message inline");
  EXPECT_EQ(row.message_id, kMessageId);
  EXPECT_FALSE(row.message_date.empty());
  EXPECT_EQ(row.origin, "window");
  EXPECT_EQ(row.sha256, Sha256sum(field + "\r\n"));
  EXPECT_NEAR(static_cast<double>(row.sent_at), static_cast<double>(std::time(nullptr)), 60);
}

// The server refuses this recipient, so the row is failed. FailureReason cuts the stored reply
// down to its code and enhanced code.
TEST(HistoryPathsTest, AFailedSendIsRecordedWithItsReason) {
  AiosmtpdServer server("127.0.10.91", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.91", "", kNoWhois);
  f.view.message = FieldText(Spam());
  f.view.recipients = "unknown-desk@isp.example";
  f.form->SendReport();
  const std::vector<HistoryEntry> rows = Rows(f);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, HistoryOutcome::kFailed);
  EXPECT_EQ(FailureReason(rows[0].reply), "550 5.1.1") << rows[0].reply;
}

// CacheRow gives the relay a cached contact for the run to use. The three files differ by a
// trailing digit, so each gets its own sha256, and every row keeps its file's key.
TEST(HistoryPathsTest, ABulkRunRecordsEachReportWithItsFile) {
  AiosmtpdServer server("127.0.10.92", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.92", "", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  TempDir folder;
  for (int n = 0; n < 3; ++n) folder.Write(std::to_string(n) + ".eml", Spam() + std::to_string(n));
  f.bulk->Start(folder.Path());
  f.scheduler.RunAll();
  EXPECT_EQ(f.bulk->Counts().sent, 3u) << f.view.status;
  const std::vector<HistoryEntry> rows = Rows(f);
  ASSERT_EQ(rows.size(), 3u);
  for (const HistoryEntry& row : rows) {
    EXPECT_EQ(row.outcome, HistoryOutcome::kAccepted);
    EXPECT_EQ(row.origin, "bulk");
    EXPECT_EQ(row.recipients, "abuse@bulk.example");
    EXPECT_FALSE(row.file_key.empty());
  }
  EXPECT_NE(rows[0].sha256, rows[1].sha256);
}

// UseMAPI=1 routes the report to the mail program instead of a server, so no server is started.
// With HANDOVER_EXIT set to 3 inside the block, the second hand-over is recorded as failed. Since
// rows come newest first, rows[0] is that second attempt.
TEST(HistoryPathsTest, AHandOverIsRecordedWithItsResult) {
  ReportFixture f("127.0.10.93", "UseMAPI=1", kNoWhois);
  SendFromWindow(f, FieldText(Spam()));
  {
    testing::ScopedEnv fail("HANDOVER_EXIT", "3");
    SendFromWindow(f, FieldText(Spam()) + "\r\nother");
  }
  const std::vector<HistoryEntry> rows = Rows(f);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].outcome, HistoryOutcome::kHandedOver);
  EXPECT_EQ(rows[1].reply, kLogHandedOver);
  EXPECT_EQ(rows[0].outcome, HistoryOutcome::kFailed);
  EXPECT_TRUE(rows[0].reply.starts_with(kLogNotSent)) << rows[0].reply;
}

TEST(HistoryPathsTest, TheGuardAsksBeforeAMessageGoesAgain) {
  AiosmtpdServer server("127.0.10.94", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.94", "", kNoWhois, "RepeatGuard=1\n");
  SendFromWindow(f, FieldText(Spam()));
  ASSERT_EQ(server.Messages().size(), 1u);
  EXPECT_TRUE(f.notifier.boxes.empty()) << "the first report asks nothing";

  // The same message pasted with other line ends, and one with the same Message-ID: each is
  // asked about; "No" sends nothing.
  f.notifier.next_result = MessageResult::kNo;
  std::string lf = FieldText(Spam());
  // Removes the CR of each CR LF, one at a time, so the pasted copy has LF ends only and still has
  // to be recognized.
  for (size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
  for (const std::string& message :
       {lf + "\n\n", "Message-ID: " + std::string(kMessageId) + "\r\nSubject: other\r\n\r\nx"}) {
    // Clearing the boxes for each message means each send must ask exactly once. "No" leaves
    // kTextNotSentAgain in the status and adds nothing to the server or the history.
    f.notifier.boxes.clear();
    SendFromWindow(f, message);
    ASSERT_EQ(f.notifier.boxes.size(), 1u);
    const std::string& asked = f.notifier.boxes[0].text;
    EXPECT_TRUE(asked.starts_with("This message was reported on ")) << asked;
    EXPECT_NE(asked.find(" to abuse@isp.example, noc@isp.example. Send the report again?"),
              std::string::npos)
        << asked;
    EXPECT_EQ(f.view.status, kTextNotSentAgain);
  }
  EXPECT_EQ(server.Messages().size(), 1u);
  EXPECT_EQ(Rows(f).size(), 1u);

  // Answering "Yes" sends the message a second time and records a second row.
  f.notifier.next_result = MessageResult::kYes;
  SendFromWindow(f, FieldText(Spam()));
  EXPECT_EQ(server.Messages().size(), 2u);
  EXPECT_EQ(Rows(f).size(), 2u);
}

// RepeatRelayDays=7 makes a different message from a relay reported within seven days prompt a
// question naming the relay; "No" keeps it from the server.
TEST(HistoryPathsTest, TheGuardAsksForARelayReportedWithinItsDays) {
  AiosmtpdServer server("127.0.10.95", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.95", "", kNoWhois, "RepeatRelayDays=7\n");
  SendFromWindow(f, FieldText(Spam()));
  f.notifier.next_result = MessageResult::kNo;
  SendFromWindow(f, FieldText(Spam() + "another spam from the same relay"));
  ASSERT_EQ(f.notifier.boxes.size(), 1u);
  EXPECT_TRUE(f.notifier.boxes[0].text.starts_with(std::string("The relay ") + kFixtureRelay +
                                                   " was reported on "))
      << f.notifier.boxes[0].text;
  EXPECT_EQ(server.Messages().size(), 1u);
}

// With no guard set, an identical second send asks nothing, reaches the server and adds its own
// row.
TEST(HistoryPathsTest, WithoutTheGuardAMessageGoesAgainUnasked) {
  AiosmtpdServer server("127.0.10.96", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.96", "", kNoWhois);
  SendFromWindow(f, FieldText(Spam()));
  SendFromWindow(f, FieldText(Spam()));
  EXPECT_TRUE(f.notifier.boxes.empty());
  EXPECT_EQ(server.Messages().size(), 2u);
  EXPECT_EQ(Rows(f).size(), 2u);
}

// The window's send puts the message in the history. The bulk run then moves "again.eml" to
// KeptFolder without asking, counting it as kept and as a repeat, while "new.eml" with its own
// Message-ID is sent. The source folder ends empty.
TEST(HistoryPathsTest, ABulkRunSetsAsideWhatWasReportedBefore) {
  AiosmtpdServer server("127.0.10.97", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.97", "", kNoWhois, "RepeatGuard=1\n");
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  SendFromWindow(f, FieldText(Spam()));
  TempDir folder;
  folder.Write("again.eml", Spam());
  folder.Write("new.eml", "Message-ID: <another@bulk-sender.example>\r\n" +
                              FixtureText("relay/isp-chain.eml"));
  f.bulk->Start(folder.Path());
  f.scheduler.RunAll();
  EXPECT_TRUE(f.notifier.boxes.empty()) << "a bulk run asks nothing";
  EXPECT_EQ(f.bulk->Counts().sent, 1u);
  EXPECT_EQ(f.bulk->Counts().kept, 1u);
  EXPECT_EQ(f.bulk->Counts().repeats, 1u);
  EXPECT_NE(f.view.status.find("1 sent, 1 kept in " + f.KeptFolder() + " (1 reported before), "),
            std::string::npos)
      << f.view.status;
  EXPECT_EQ(server.Messages().size(), 2u);
  EXPECT_EQ(FindFiles(f.KeptFolder(), kKeptFileMask).size(), 1u);
  EXPECT_TRUE(FindFiles(folder.Path(), "*").empty());
}

// The key ClaimedFile gives a file as it was read.
std::string KeyOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(st.st_size) + ":" +
         std::to_string(static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL +
                        st.st_mtim.tv_nsec);
}

// A run that ended between the history's row and the file's deletion: the next run finds
// the report in the history and deletes the file unsent, guard or no guard; a run that ended
// while the server had the message's end sets the message aside.
TEST(HistoryPathsTest, AFileLeftByARunThatEndedIsNeverSentTwice) {
  AiosmtpdServer server("127.0.10.98", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.98", "", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  TempDir folder;
  folder.Write("sent.eml", Spam() + "sent");
  folder.Write("pending.eml", Spam() + "pending");
  folder.Write("failed.eml", Spam() + "failed");
  // Records one row per file before the run, each with the key and hash the run will compute for
  // that file, as if an earlier run had accepted, left pending or failed it.
  for (const auto& [name, outcome] : {std::pair{"sent.eml", HistoryOutcome::kAccepted},
                                      std::pair{"pending.eml", HistoryOutcome::kPending},
                                      std::pair{"failed.eml", HistoryOutcome::kFailed}}) {
    HistoryEntry entry;
    entry.relay = kFixtureRelay;
    entry.recipients = "abuse@bulk.example";
    entry.outcome = outcome;
    entry.file_key = KeyOf(folder.File(name));
    entry.sha256 = MarksOf(FieldText(testing::ReadFile(folder.File(name)))).sha256;
    f.session->History().Record(entry);
  }
  f.bulk->Start(folder.Path());
  f.scheduler.RunAll();
  const std::vector<testing::Received> messages = server.Messages();
  // sent.eml is deleted unsent and counted as passed over and as a repeat, failed.eml is the one
  // report sent, and pending.eml goes to the kept folder.
  ASSERT_EQ(messages.size(), 1u) << "only the failed report goes again";
  EXPECT_NE(messages[0].data.find("failed"), std::string::npos);
  // The file whose report went before is deleted now and counted as passed over: this run
  // sent one report.
  EXPECT_EQ(f.bulk->Counts().sent, 1u);
  EXPECT_EQ(f.bulk->Counts().passed_over, 1u);
  EXPECT_EQ(f.bulk->Counts().repeats, 1u);
  EXPECT_TRUE(FindFiles(folder.Path(), "*").empty());
  const auto kept = FindFiles(f.KeptFolder(), kKeptFileMask);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(testing::ReadFile(f.KeptFolder() + kept[0]).find("pending"), std::string::npos);
  // An empty search lists every row. Afterwards exactly one has kUnknown, where the pending row
  // was.
  const auto pending = f.session->History().Entries({.search = ""});
  size_t unknown = 0;
  for (const HistoryEntry& row : pending) unknown += row.outcome == HistoryOutcome::kUnknown;
  EXPECT_EQ(unknown, 1u) << "the pending report is now unknown";
}

}  // namespace
}  // namespace tattlo
