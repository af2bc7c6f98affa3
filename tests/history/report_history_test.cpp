// The report history in the cache file: rows written and finished, the questions the guard
// and a bulk run ask of it, listings page by page, an older file upgraded in place and a
// damaged one repaired with its history.
#include "history/report_history.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "config/settings.h"
#include "contacts/contact_cache.h"
#include "contacts/sqlite_db.h"
#include "investigate/investigation.h"
#include "support/recording_notifier.h"
#include "support/status_recorder.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using namespace std::chrono;
using testing::RecordingNotifier;
using testing::StatusRecorder;
using testing::TempDir;

// A Clock the test moves by hand, starting at 10:00 UTC on December 13, 2026. Now splits now into
// its day and the time within it. Seconds gives the same moment as seconds since the epoch, the
// value sent_at is expected to hold.
class SettableClock : public Clock {
 public:
  LocalDateTime Now() const override {
    const sys_days day = floor<days>(now);
    return {year_month_day(day), hh_mm_ss<seconds>(now - day)};
  }
  std::int64_t Seconds() const { return now.time_since_epoch().count(); }
  sys_seconds now = sys_days(2026y / December / 13d) + hours(10);
};

// Members are built in declaration order, so config_ can use dir_ and investigation_ can use
// config_ and status_. history_ is declared after cache_ and is destroyed before it.
class HistoryTest : public ::testing::Test {
 protected:
  std::string DbPath() const { return dir_.File("Tattlo.db"); }

  // A fresh connection to the file, as another program would open it.
  void Open() {
    // history_ was built on the old cache, which the assignment below destroys, so history_ is
    // dropped first.
    history_.reset();
    cache_ =
        std::make_unique<ContactCache>(dir_.Path(), notifier_, investigation_, clock_, DbPath());
    history_ = std::make_unique<ReportHistory>(*cache_, clock_);
  }

  // Rows default to accepted. The sha argument fills sha256, which tests also use as a label to
  // find a row again.
  HistoryEntry Entry(const std::string& relay, const std::string& sha,
                     HistoryOutcome outcome = HistoryOutcome::kAccepted) {
    HistoryEntry entry;
    entry.relay = relay;
    entry.recipients = "abuse@net.example";
    entry.subject = "Spam from " + relay;
    entry.sha256 = sha;
    entry.outcome = outcome;
    return entry;
  }

  TempDir dir_;
  Settings config_{dir_.Path()};
  StatusRecorder status_;
  RecordingNotifier notifier_;
  Investigation investigation_{config_, status_};
  SettableClock clock_;
  std::unique_ptr<ContactCache> cache_;
  std::unique_ptr<ReportHistory> history_;
};

// Begin stores the row as pending and returns its id, and Finish sets the outcome and reply. After
// reopening, the relay comes back in its canonical lower-case form. The IPv6 prefix is its /48.
// Domains holds the recipient domains lower-cased, without repeats, in the order first seen:
// Net.Example and net.example count once.
TEST_F(HistoryTest, ARowIsWrittenPendingAndFinishedWithEveryField) {
  Open();
  HistoryEntry entry = Entry("2001:DB8:0:0::25", "aa11");
  entry.registry = "RIPE";
  entry.recipients = "Abuse <abuse@Net.Example>; noc@net.example, abuse@other.example";
  entry.template_name = "VirusReport.txt";
  entry.format = "plain report, the message inline";
  entry.message_id = "<m1@spam.example>";
  entry.message_date = "Fri, 11 Dec 2026 09:00:00 +0000";
  entry.origin = "bulk";
  entry.file_key = "1:2:3:4";
  const std::int64_t id = history_->Begin(entry);
  EXPECT_EQ(history_->Entries({}).at(0).outcome, HistoryOutcome::kPending);
  history_->Finish(id, HistoryOutcome::kAccepted, "250 2.0.0 Ok: queued as 4F1");

  Open();  // read back through another connection
  const std::vector<HistoryEntry> rows = history_->Entries({});
  ASSERT_EQ(rows.size(), 1u);
  const HistoryEntry& row = rows[0];
  EXPECT_EQ(row.id, id);
  EXPECT_EQ(row.sent_at, clock_.Seconds());
  EXPECT_EQ(row.relay, "2001:db8::25") << "kept in its canonical form";
  EXPECT_EQ(row.registry, "RIPE");
  EXPECT_EQ(row.recipients, entry.recipients);
  EXPECT_EQ(row.template_name, "VirusReport.txt");
  EXPECT_EQ(row.format, entry.format);
  EXPECT_EQ(row.subject, entry.subject);
  EXPECT_EQ(row.outcome, HistoryOutcome::kAccepted);
  EXPECT_EQ(row.reply, "250 2.0.0 Ok: queued as 4F1");
  EXPECT_EQ(row.message_id, "<m1@spam.example>");
  EXPECT_EQ(row.message_date, entry.message_date);
  EXPECT_EQ(row.sha256, "aa11");
  EXPECT_EQ(row.origin, "bulk");
  EXPECT_EQ(row.file_key, "1:2:3:4");
  SqliteDb db(DbPath(), SqliteDb::Mode::kReadOnly);
  EXPECT_EQ(db.QueryString("SELECT Prefix FROM ReportHistory"), "2001:db8::/48");
  EXPECT_EQ(db.QueryString("SELECT Domains FROM ReportHistory"), "net.example,other.example");
}

// The history keeps the subject as the mail carried it: unfolded, and as UTF-8 text.
TEST_F(HistoryTest, TheSubjectIsStoredUnfoldedAndAsValidUtf8) {
  // A fold (a break followed by a blank or tab) loses the break but keeps the blank. Any other CR
  // LF, CR or LF becomes one blank, and each invalid byte becomes U+FFFD. The label is stored as
  // sha256, so the SELECT finds each case's row.
  const struct {
    const char* label;
    std::string subject;
    std::string stored;
  } cases[] = {
      {"folded with CR LF", "Spam from a very long\r\n relay name",
       "Spam from a very long relay name"},
      {"folded with LF and a tab", "one\n\ttwo", "one\ttwo"},
      {"a break without a blank", "one\r\ntwo\rthree\nfour", "one two three four"},
      {"a break at the end", "subject\r\n", "subject "},
      {"Latin-1 bytes", "Gr\xfc\xdft", "Gr\xef\xbf\xbd\xef\xbf\xbdt"},
      {"a cut sequence", "x\xe2\x82", "x\xef\xbf\xbd\xef\xbf\xbd"},
      {"valid UTF-8", "Gr\xc3\xbc\xc3\x9ft \xe2\x82\xac", "Gr\xc3\xbc\xc3\x9ft \xe2\x82\xac"},
  };
  Open();
  for (const auto& c : cases) {
    HistoryEntry entry = Entry("192.0.2.1", c.label);
    entry.subject = c.subject;
    history_->Record(entry);
  }
  Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SqliteDb db(DbPath(), SqliteDb::Mode::kReadOnly);
    SqliteStatement row = db.Prepare("SELECT Subject FROM ReportHistory WHERE Sha256 = ?1");
    row.Bind(1, std::string(c.label));
    ASSERT_TRUE(row.Step());
    EXPECT_EQ(row.Text(0), c.stored);
  }
}

// A row matches by hash or by Message-ID. Failed rows never match, while pending and handed-over
// rows do. Empty marks match nothing, so a message without a Message-ID does not find every row
// that lacks one.
TEST_F(HistoryTest, TheGuardFindsTheMessageByHashOrMessageIdUnlessItFailed) {
  Open();
  HistoryEntry by_id = Entry("192.0.2.1", "hash-a");
  by_id.message_id = "<same@spam.example>";
  history_->Record(by_id);
  history_->Record(Entry("192.0.2.2", "hash-failed", HistoryOutcome::kFailed));
  history_->Record(Entry("192.0.2.3", "hash-pending", HistoryOutcome::kPending));
  history_->Record(Entry("192.0.2.4", "hash-handed", HistoryOutcome::kHandedOver));

  const struct {
    const char* sha;
    const char* message_id;
    const char* relay;  // of the row found; empty for none
  } cases[] = {
      {"hash-a", "", "192.0.2.1"},
      {"other", "<same@spam.example>", "192.0.2.1"},
      {"hash-failed", "", ""},  // a failed report reached no one
      {"hash-pending", "", "192.0.2.3"},
      {"hash-handed", "", "192.0.2.4"},
      {"other", "", ""},
      {"", "", ""},  // no marks at all find nothing, not every row without an id
  };
  for (const auto& c : cases) {
    const std::optional<HistoryEntry> found = history_->EarlierMessage(c.sha, c.message_id);
    EXPECT_EQ(found ? found->relay : "", c.relay) << c.sha << " " << c.message_id;
  }
}

// h1 is seven days old when asked, so an 8-day window finds it and a 6-day one does not. A window
// of 0 days, a relay with only a failed report, and an empty relay all find nothing.
TEST_F(HistoryTest, TheRelayIsFoundWithinItsDaysOnly) {
  Open();
  history_->Record(Entry("192.0.2.9", "h1"));
  clock_.now += days(5);
  history_->Record(Entry("192.0.2.10", "h2", HistoryOutcome::kFailed));
  clock_.now += days(2);
  EXPECT_TRUE(history_->EarlierRelay("192.0.2.9", 8));
  EXPECT_FALSE(history_->EarlierRelay("192.0.2.9", 6));
  EXPECT_FALSE(history_->EarlierRelay("192.0.2.9", 0)) << "0 is off";
  EXPECT_FALSE(history_->EarlierRelay("192.0.2.10", 30)) << "the failed report reached no one";
  EXPECT_FALSE(history_->EarlierRelay("", 30));
}

// Both the file key and the content hash must match. A file changed under the same key, or the
// same content under another key, is not the recorded report, and an empty key never matches.
TEST_F(HistoryTest, ABulkFileIsKnownByItsKeyAndContent) {
  Open();
  HistoryEntry entry = Entry("192.0.2.1", "content");
  entry.file_key = "8:1234:99:1700000000";
  history_->Record(entry);
  EXPECT_TRUE(history_->ForFile("8:1234:99:1700000000", "content"));
  EXPECT_FALSE(history_->ForFile("8:1234:99:1700000000", "changed"));
  EXPECT_FALSE(history_->ForFile("8:1234:99:1700000001", "content"));
  EXPECT_FALSE(history_->ForFile("", "content"));
}

// The answer is the registry named by the latest row that names one; the third row, with no
// registry, does not clear "RIPE". An unknown relay gives an empty name.
TEST_F(HistoryTest, TheRegistryOfARelayIsTheLatestNamed) {
  Open();
  HistoryEntry first = Entry("192.0.2.1", "a");
  first.registry = "ARIN";
  history_->Record(first);
  clock_.now += hours(1);
  HistoryEntry second = Entry("192.0.2.1", "b");
  second.registry = "RIPE";
  history_->Record(second);
  clock_.now += hours(1);
  history_->Record(Entry("192.0.2.1", "c"));  // from the cache: names none
  EXPECT_EQ(history_->RegistryOf("192.0.2.1"), "RIPE");
  EXPECT_EQ(history_->RegistryOf("192.0.2.2"), "");
}

// n = 0 and 1 share a second, n = 2 and 3 the next, and so on, so 4,500 rows span 2,250 seconds.
// Every third row uses the first relay, giving 1,500. Search ignores case ("wave" finds "Phishing
// WAVE"), and "203.0.113" matches the relay column of 3,000 rows. The since/until range gives 20
// rows for seconds 1000 to 1010, so one end of it is exclusive.
TEST_F(HistoryTest, ListingsFilterAndGoOnPageByPage) {
  Open();
  // 4,500 rows, two a second: more than two of the reader's pages.
  const std::int64_t start = clock_.Seconds();
  for (int n = 0; n < 4500; ++n) {
    HistoryEntry entry = Entry(n % 3 == 0 ? "198.51.100.7" : "203.0.113.5", std::to_string(n));
    entry.subject = n == 4000 ? "Phishing WAVE" : "Spam";
    history_->Record(entry);
    if (n % 2 == 1) clock_.now += seconds(1);
  }
  const std::vector<HistoryEntry> all = history_->Entries({});
  ASSERT_EQ(all.size(), 4500u);
  for (size_t i = 1; i < all.size(); ++i) {
    ASSERT_TRUE(all[i - 1].sent_at > all[i].sent_at ||
                (all[i - 1].sent_at == all[i].sent_at && all[i - 1].id > all[i].id))
        << "newest first, at " << i;
  }
  EXPECT_EQ(history_->Entries({.relay = "198.51.100.7"}).size(), 1500u);
  const auto found = history_->Entries({.search = "wave"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].sha256, "4000");
  EXPECT_EQ(history_->Entries({.search = "203.0.113"}).size(), 3000u);
  EXPECT_EQ(history_->Entries({.limit = 2100}).size(), 2100u);
  EXPECT_EQ(history_->Entries({.since = start + 1000, .until = start + 1010}).size(), 20u)
      << "twenty rows in ten seconds";
  // The next page after a row goes on exactly where the first left off.
  const auto page = history_->Entries({.limit = 7});
  const auto next =
      history_->Entries({.limit = 5, .after = std::make_pair(page.back().sent_at, page.back().id)});
  ASSERT_EQ(next.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(next[i].id, all[7 + i].id);
}

// An IPv4 relay maps to its /24 and an IPv6 relay to its /48, while other text passes through.
// Domains are lower-cased and kept once each, in the order first seen. Commas, semicolons, blanks,
// tabs and CR LF all separate addresses, and entries with no domain are dropped. A reply's reason
// is its code plus a well-formed enhanced code; a reply without a code is kept up to its first
// line break.
TEST_F(HistoryTest, TheMarksAndNamesOfTheStatisticsAreReadAsCounted) {
  const struct {
    const char* relay;
    const char* prefix;
  } prefixes[] = {{"91.215.85.77", "91.215.85.0/24"},
                  {"2001:db8:1234:5678::1", "2001:db8:1234::/48"},
                  {"not an address", "not an address"}};
  for (const auto& c : prefixes) EXPECT_EQ(RelayPrefix(c.relay), c.prefix);

  EXPECT_EQ(RecipientDomains("A <abuse@Ex.ORG>, noc@ex.org; x@y.example , broken, @\r\n"
                             "a@one.example b@two.example\tc@Ex.org"),
            (std::vector<std::string>{"ex.org", "y.example", "one.example", "two.example"}));

  const struct {
    const char* reply;
    const char* reason;
  } reasons[] = {
      {"550 5.7.1 Relaying denied", "550 5.7.1"},
      {"554 Transaction failed", "554"},
      {"421-4.7.0 Try again later", "421 4.7.0"},
      {"550 5.7.1a not enhanced", "550"},
      {"Socket Error # 111 Connection refused.", "Socket Error # 111 Connection refused."},
      {"Read timed out.\r\nmore", "Read timed out."},
  };
  for (const auto& c : reasons) EXPECT_EQ(FailureReason(c.reply), c.reason) << c.reply;
}

// The previous format, as the program before the history wrote it, with a contact row.
void WriteFormat3(const std::string& path) {
  SqliteDb db(path, SqliteDb::Mode::kReadWriteCreate);
  db.Exec(
      "CREATE TABLE IPList (IP TEXT NOT NULL PRIMARY KEY, EMails TEXT NOT NULL DEFAULT '', "
      "LastUpdate TEXT, EMails2 TEXT NOT NULL DEFAULT '', LastUpdate2 TEXT, Reports INTEGER NOT "
      "NULL DEFAULT 0)");
  db.Exec(
      "CREATE TABLE IPStats (IP TEXT NOT NULL, LookupTime TEXT NOT NULL, TemplateIndex INTEGER "
      "NOT NULL DEFAULT 65535)");
  db.Exec(
      "CREATE TABLE RegistryUse (Registry TEXT NOT NULL, At INTEGER NOT NULL, Questions "
      "INTEGER NOT NULL DEFAULT 0, Personal INTEGER NOT NULL DEFAULT 0)");
  db.Exec(
      "CREATE TABLE RegistryRest (Registry TEXT NOT NULL PRIMARY KEY, Until INTEGER NOT NULL, "
      "Reason TEXT NOT NULL DEFAULT '')");
  db.Exec(
      "INSERT INTO IPList VALUES ('192.0.2.10', 'abuse@example.net', '2026-12-01', '', "
      "NULL, 4)");
  db.Exec("INSERT INTO RegistryUse VALUES ('RIPE', 1765620000, 1, 0)");
  db.Exec("PRAGMA user_version = 3");
}

// After the upgrade, the contact row and the RegistryUse row are still there, user_version equals
// kCacheFormat, the history table accepts a row, and no message box was shown.
TEST_F(HistoryTest, ThePreviousFormatIsUpgradedInPlaceKeepingItsRows) {
  WriteFormat3(DbPath());
  Open();
  history_->Record(Entry("192.0.2.10", "h"));
  const auto row = cache_->FindRow("192.0.2.10");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->EMails, "abuse@example.net");
  EXPECT_EQ(row->Reports, 4);
  SqliteDb db(DbPath(), SqliteDb::Mode::kReadOnly);
  EXPECT_EQ(db.QueryInt("PRAGMA user_version"), kCacheFormat);
  EXPECT_EQ(db.QueryInt("SELECT count(*) FROM RegistryUse"), 1);
  EXPECT_EQ(db.QueryInt("SELECT count(*) FROM ReportHistory"), 1);
  EXPECT_TRUE(notifier_.boxes.empty());
}

// 300 rows with 200-byte subjects fill several pages. The checkpoint and the switch to DELETE
// journaling move every row into the main file before it is damaged.
TEST_F(HistoryTest, ARepairKeepsTheHistory) {
  Open();
  for (int n = 0; n < 300; ++n) {
    HistoryEntry entry = Entry("192.0.2." + std::to_string(n % 200), std::to_string(n));
    entry.subject = std::string(200, 'x');  // rows over several pages
    history_->Record(entry);
  }
  history_.reset();
  cache_.reset();
  {
    // A damaged page in the middle of the file: the integrity check fails on it.
    SqliteDb db(DbPath(), SqliteDb::Mode::kReadWriteCreate);
    db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    db.Exec("PRAGMA journal_mode = DELETE");
  }
  std::FILE* file = std::fopen(DbPath().c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  // The offset is half the file size rounded down to a 4096-byte boundary, plus 8192. For a
  // 200,000-byte file: 100,000 / 4096 = 24, times 4096 is 98,304, plus 8,192 gives 106,496.
  std::fseek(file, size / 2 / 4096 * 4096 + 4096 * 2, SEEK_SET);
  const std::string junk(64, '\xff');
  std::fwrite(junk.data(), 1, junk.size(), file);
  std::fclose(file);

  Open();
  // CheckAndRepair must report kRepaired. More than 200 of the 300 rows survive, and each survivor
  // is whole: outcome accepted and a 200-byte subject.
  EXPECT_EQ(cache_->CheckAndRepair(false), ContactCache::CheckResult::kRepaired);
  const auto rows = history_->Entries({});
  EXPECT_GT(rows.size(), 200u) << "the readable rows are kept";
  EXPECT_LE(rows.size(), 300u);
  for (const HistoryEntry& row : rows) {
    EXPECT_EQ(row.outcome, HistoryOutcome::kAccepted);
    EXPECT_EQ(row.subject.size(), 200u);
  }
}

}  // namespace
}  // namespace tattlo
