// tattlo-cli history and stats, run as processes on cache files whose history the test
// wrote through the history's own keeper: the formats, the filters, bad arguments, and a
// missing or older cache file, which is read without being created or changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "contacts/clock.h"
#include "contacts/contact_cache.h"
#include "history/report_history.h"
#include "contacts/sqlite_db.h"
#include "investigate/investigation.h"
#include "history/history_text.h"
#include "support/other_user.h"
#include "support/recording_notifier.h"
#include "support/run_process.h"
#include "support/status_recorder.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using namespace std::chrono;
using testing::ProcessResult;
using testing::RunCli;
using testing::RunProcess;
using testing::ScopedEnv;
using testing::TempDir;

constexpr std::int64_t kDay = 86400;

// The start of today, UTC, in seconds since the epoch.
std::int64_t TodayUtc() {
  // Flooring to whole days counts from the Unix epoch, which is UTC, so a moment 1.5 days after
  // the epoch gives 86400. The tests build every row time from this, which places rows exactly on
  // day boundaries.
  return duration_cast<seconds>(floor<days>(system_clock::now()).time_since_epoch()).count();
}

// Keeps the first ten characters of the timestamp. The tests use it as a day both in --since
// arguments and in the expected stats lines.
std::string Day(std::int64_t moment) { return IsoUtcTime(moment).substr(0, 10); }

// What Python's json module reads from `json`, evaluated by `expression` over `d` and printed
// (several values separated by blanks).
std::string JsonValue(const std::string& json, const std::string& expression) {
  // The JSON goes to python3 on standard input. print with several comma-separated values joins
  // them with one blank, and lists and tuples print as Python reprs, hence the single quotes in
  // the expected strings.
  const ProcessResult r = RunProcess(
      "/usr/bin/python3",
      {"-c", "import json,sys; d = json.loads(sys.stdin.buffer.read().decode()); print(" +
                 expression + ")"},
      json);
  // An EXPECT rather than an ASSERT, since this helper returns a value; a failed parse still
  // returns whatever was printed.
  EXPECT_EQ(r.exit_code, 0) << r.err << json;
  // Drops the newline that print adds; empty output, as from a failed run, is returned as it is.
  return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
}

class HistoryCliTest : public ::testing::Test {
 protected:
  ProcessResult Cli(std::vector<std::string> args) {
    // Every run gets the test's own app folder, and the command runs in work_. That is where
    // CachePath and Record put the cache file.
    args.insert(args.begin(), {"--app-dir", app_.Path()});
    return RunCli(args, "", work_.Path());
  }

  std::string CachePath() const { return work_.File(kCacheFileName); }

  // Writes the rows into the cache file of the working folder, through the history's keeper.
  void Record(const std::vector<HistoryEntry>& entries) {
    // The same chain of objects the program builds, each taking the ones before it. They are
    // destroyed at the end of this function, and the newest rows may then still sit in the
    // write-ahead log.
    Settings config(app_.Path());
    testing::StatusRecorder status;
    testing::RecordingNotifier notifier;
    Investigation investigation(config, status);
    SystemClock clock;
    ContactCache cache(app_.Path(), notifier, investigation, clock, CachePath());
    ReportHistory history(cache, clock);
    for (const HistoryEntry& e : entries) history.Record(e);
  }

  static HistoryEntry Entry(std::int64_t sent_at, const std::string& relay,
                            const std::string& subject,
                            HistoryOutcome outcome = HistoryOutcome::kAccepted) {
    HistoryEntry e;
    e.sent_at = sent_at;
    e.relay = relay;
    e.registry = "RIPE";
    e.recipients = "abuse@net.example";
    e.template_name = "SpamReport.txt";
    e.format = "plain report";
    e.subject = subject;
    e.outcome = outcome;
    // Only a failed row gets a 550 reply. The stats test expects it back as the failure reason
    // "550 5.7.1".
    e.reply = outcome == HistoryOutcome::kFailed ? "550 5.7.1 Rejected" : "250 2.0.0 Ok";
    e.origin = "cli";
    return e;
  }

  // Rows recorded and the log written back, so the file alone holds them.
  void RecordAndCheckpoint(const std::vector<HistoryEntry>& entries) {
    Record(entries);
    // A TRUNCATE checkpoint copies the log into the main file and empties it. Byte damage to the
    // file then hits the rows, and the read-only case can have "the file alone".
    SqliteDb(CachePath(), SqliteDb::Mode::kReadWriteCreate).Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }

  std::vector<HistoryEntry> Entries(int count) {
    std::vector<HistoryEntry> entries;
    const std::int64_t today = TodayUtc();
    for (int i = 0; i < count; ++i) {
      entries.push_back(Entry(today - kDay + i, "192.0.2." + std::to_string(i % 250 + 1),
                              "Spam number " + std::to_string(i) + std::string(100, '.')));
    }
    return entries;
  }

  // The names of the files in the working folder.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work_.Path())) {
      names.push_back(entry.path().filename().string());
    }
    // Sorted, so two listings can be compared without depending on directory order.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir app_;
  TempDir work_;
  TempDir user_;
  // Points XDG_CONFIG_HOME at a folder of the test's own for the life of the fixture.
  ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};
};

TEST_F(HistoryCliTest, ListsNewestFirstAsTextCsvAndJson) {
  const std::int64_t today = TodayUtc();
  Record({Entry(today - 3 * kDay + 3600, "192.0.2.10", "Spam from 192.0.2.10"),
          Entry(today - kDay + 60, "2001:db8::25", "Spam, \"quoted\"", HistoryOutcome::kFailed),
          Entry(today - 2 * kDay, "198.51.100.7", "Line\nbreak")});

  ProcessResult r = Cli({"history"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Newest first, one tab-separated line per row. The newline inside a subject comes out as a
  // blank.
  EXPECT_EQ(r.out, IsoUtcTime(today - kDay + 60) +
                       "\tfailed\t2001:db8::25\tRIPE\tabuse@net.example\tSpam, \"quoted\"\n" +
                       IsoUtcTime(today - 2 * kDay) +
                       "\taccepted\t198.51.100.7\tRIPE\tabuse@net.example\tLine break\n" +
                       IsoUtcTime(today - 3 * kDay + 3600) +
                       "\taccepted\t192.0.2.10\tRIPE\tabuse@net.example\tSpam from 192.0.2.10\n");

  r = Cli({"history", "--format", "csv"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // CSV lines end in CRLF, so the header is everything before the first one.
  EXPECT_EQ(r.out.substr(0, r.out.find("\r\n")), HistoryCsvHeader());
  // The comma forces quotes around the field, and each inner quote is doubled.
  EXPECT_NE(r.out.find(",\"Spam, \"\"quoted\"\"\","), std::string::npos) << r.out;
  // A subject is kept as the mail carried it, unfolded onto one line.
  EXPECT_NE(r.out.find(",Line break,"), std::string::npos) << r.out;

  r = Cli({"history", "--format=json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(JsonValue(r.out, "[(e['relay'], e['outcome'], e['subject']) for e in d]"),
            "[('2001:db8::25', 'failed', 'Spam, \"quoted\"'), ('198.51.100.7', 'accepted', "
            "'Line break'), ('192.0.2.10', 'accepted', 'Spam from 192.0.2.10')]");
  EXPECT_EQ(JsonValue(r.out, "d[0]['time'] + ' ' + d[0]['template'] + ' ' + d[0]['reply']"),
            IsoUtcTime(today - kDay + 60) + " SpamReport.txt 550 5.7.1 Rejected");
}

TEST_F(HistoryCliTest, SinceAndRelayFilterTheRows) {
  const std::int64_t today = TodayUtc();
  // Rows sit one second before, exactly at, and two hours after a UTC midnight, plus one today.
  // This shows which side of the boundary --since counts.
  const std::int64_t midnight = today - 2 * kDay;
  Record({Entry(midnight - 1, "192.0.2.10", "before midnight"),
          Entry(midnight, "192.0.2.10", "at midnight"),
          Entry(midnight + 7200, "2001:db8::25", "two hours later"),
          Entry(today + 1, "2001:db8::25", "today")});

  const auto subjects = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "history");
    args.insert(args.end(), {"--format", "json"});
    const ProcessResult r = Cli(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return JsonValue(r.out, "','.join(e['subject'] for e in d)");
  };
  const std::string date = Day(midnight);
  // A bare date means from that day's UTC midnight, inclusive, so "at midnight" is in and "before
  // midnight" is out.
  EXPECT_EQ(subjects({"--since", date}), "today,two hours later,at midnight");
  // One second later, "at midnight" drops out.
  EXPECT_EQ(subjects({"--since", date + "T00:00:01Z"}), "today,two hours later");
  // 01:00 in a zone one hour ahead of UTC is midnight UTC.
  EXPECT_EQ(subjects({"--since=" + date + "T01:00:00+01:00"}), "today,two hours later,at midnight");
  EXPECT_EQ(subjects({"--relay", "192.0.2.10"}), "at midnight,before midnight");
  // Any written form of an IPv6 address.
  EXPECT_EQ(subjects({"--relay", "2001:DB8:0:0:0:0:0:25"}), "today,two hours later");
  EXPECT_EQ(subjects({"--relay", "2001:db8::25", "--since", Day(today)}), "today");
  // No row matches, so the join is empty; the JSON is an empty list.
  EXPECT_EQ(subjects({"--relay", "192.0.2.11"}), "");

  // In text form, no match still exits 0 with nothing on standard output, and the note goes to
  // standard error.
  const ProcessResult none = Cli({"history", "--relay", "192.0.2.11"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("No report of the history matches."), std::string::npos) << none.err;
}

TEST_F(HistoryCliTest, BadArgumentsAreUsageErrorsThatTouchNothing) {
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"history", "--since", "yesterday"}, "--since takes a date"},
      {{"history", "--since", "2026-02-30"}, "not \"2026-02-30\""},
      {{"history", "--since", "2026-12-01T08:00"}, "a time with its zone"},
      {{"history", "--since"}, "--since needs a date"},
      {{"history", "--relay", "mail.example"}, "--relay takes an IPv4 or IPv6 address"},
      {{"history", "--relay", "192.0.2.0/24"}, "not \"192.0.2.0/24\""},
      {{"history", "--relay="}, "--relay needs"},
      {{"history", "--format", "xml"}, "--format takes text, csv or json"},
      {{"history", "extra"}, "unknown argument \"extra\""},
      {{"stats", "--days", "0"}, "--days takes a count of days from 1 to 36525"},
      {{"stats", "--days", "-3"}, "not \"-3\""},
      {{"stats", "--days", "7d"}, "not \"7d\""},
      {{"stats", "--days", "36526"}, "not \"36526\""},
      {{"stats", "--days", "99999999999999999999"}, "--days takes"},
      {{"stats", "--days"}, "--days needs"},
      {{"stats", "--format", "csv"}, "--format takes text or json"},
      {{"stats", "30"}, "unknown argument \"30\""},
  };
  for (const auto& c : cases) {
    // The trace names the subcommand and the last argument, which is the bad value or the option
    // missing one.
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const ProcessResult r = Cli(c.args);
    // Every usage error exits with 2, prints nothing to standard output, and adds the subcommand's
    // usage line after its message.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: tattlo-cli " + c.args[0] + " ["), std::string::npos) << r.err;
  }
  // None of the rejected commands created the cache file.
  EXPECT_FALSE(std::filesystem::exists(CachePath()));
}

TEST_F(HistoryCliTest, AMissingCacheFileIsAnEmptyHistoryAndStaysMissing) {
  ProcessResult r = Cli({"history"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("The history holds no report."), std::string::npos) << r.err;
  r = Cli({"history", "--format", "csv"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, HistoryCsvHeader() + "\r\n");
  r = Cli({"history", "--format", "json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");

  r = Cli({"stats", "--days", "7", "--format", "json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Even with no rows, per_day has one entry for each of the 7 days asked, and the last one is
  // today.
  EXPECT_EQ(JsonValue(r.out, "d['reports'], len(d['per_day']), d['per_day'][-1]['day']"),
            "0 7 " + Day(TodayUtc()));
  r = Cli({"stats"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The text form still prints a count of 0.
  EXPECT_NE(r.out.find(": 0\n"), std::string::npos) << r.out;

  EXPECT_FALSE(std::filesystem::exists(CachePath()));
  // Reading did not create a write-ahead log beside the file either.
  EXPECT_FALSE(std::filesystem::exists(CachePath() + "-wal"));
}

// A cache file from before the history has none; it is read as it is, not upgraded.
TEST_F(HistoryCliTest, AnOlderCacheFileIsReadWithoutAnUpgrade) {
  {
    // A cache with only the older tables and user_version 3, with no history table. The block
    // closes the database before the file is snapshotted.
    SqliteDb db(CachePath(), SqliteDb::Mode::kReadWriteCreate);
    db.Exec(
        "CREATE TABLE IPList (IP TEXT NOT NULL PRIMARY KEY, EMails TEXT NOT NULL DEFAULT '', "
        "LastUpdate TEXT, EMails2 TEXT NOT NULL DEFAULT '', LastUpdate2 TEXT, "
        "Reports INTEGER NOT NULL DEFAULT 0)");
    db.Exec(
        "CREATE TABLE IPStats (IP TEXT NOT NULL, LookupTime TEXT NOT NULL, "
        "TemplateIndex INTEGER NOT NULL DEFAULT 65535)");
    db.Exec(
        "INSERT INTO IPList VALUES ('192.0.2.1', 'abuse@x.example', '2026-12-01', '', "
        "'2026-10-01', 3)");
    db.Exec("PRAGMA user_version = 3");
  }
  // Both the bytes and the nanosecond mtime are kept. An unchanged mtime also rules out a rewrite
  // of identical bytes.
  const std::string before = testing::ReadFile(CachePath());
  struct stat old_stat {};
  ASSERT_EQ(stat(CachePath().c_str(), &old_stat), 0);

  ProcessResult r = Cli({"history", "--format", "json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
  r = Cli({"stats", "--format", "json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(JsonValue(r.out, "d['reports']"), "0");

  EXPECT_EQ(testing::ReadFile(CachePath()), before);
  struct stat new_stat {};
  ASSERT_EQ(stat(CachePath().c_str(), &new_stat), 0);
  EXPECT_EQ(new_stat.st_mtim.tv_sec, old_stat.st_mtim.tv_sec);
  EXPECT_EQ(new_stat.st_mtim.tv_nsec, old_stat.st_mtim.tv_nsec);
  EXPECT_FALSE(std::filesystem::exists(CachePath() + "-wal"));
  // Still version 3, so no upgrade was run.
  EXPECT_EQ(SqliteDb(CachePath(), SqliteDb::Mode::kReadOnly).QueryInt("PRAGMA user_version"), 3);
}

// The numbers of stats are CountHistory's (checked on known content in the contacts tests);
// here the ranges reach the command, and both forms carry them.
TEST_F(HistoryCliTest, StatsCountsTheRangeAsked) {
  const std::int64_t today = TodayUtc();
  // Seven days counting today start six days back. The row at week_start counts and the one a
  // second earlier does not.
  const std::int64_t week_start = today - 6 * kDay;
  Record({Entry(week_start, "192.0.2.10", "first second of the 7 days"),
          Entry(week_start - 1, "192.0.2.11", "last second before them"),
          Entry(today - 29 * kDay, "2001:db8:5:1::1", "first second of the 30 days",
                HistoryOutcome::kFailed),
          Entry(today - 29 * kDay - 1, "2001:db8:5:2::1", "before the 30 days"),
          Entry(today - 400 * kDay, "198.51.100.7", "a year ago")});

  ProcessResult r = Cli({"stats", "--days", "7", "--format", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // If midnight passed between computing today and the run, the expected day boundaries would be
  // off by one.
  if (TodayUtc() != today) GTEST_SKIP() << "the UTC day changed during the test";
  EXPECT_EQ(JsonValue(r.out, "d['from'], d['reports'], d['relays'], len(d['per_day'])"),
            IsoUtcTime(week_start) + " 1 1 7");

  r = Cli({"stats", "--days=30", "--format", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Over 30 days, three rows fall in: week_start, week_start - 1 and today - 29 days, one of which
  // failed. The two 192.0.2.x relays share a /24, giving 2. The row one second before the range
  // would have made the /48 count 2.
  EXPECT_EQ(JsonValue(r.out, "d['reports'], d['failed'], d['top_prefixes'], d['failure_reasons']"),
            "3 1 [{'name': '192.0.2.0/24', 'count': 2}, {'name': '2001:db8:5::/48', "
            "'count': 1}] [{'name': '550 5.7.1', 'count': 1}]");

  // Without --days, the range starts at the oldest row, 400 days back. From then to today
  // inclusive is 401 days, holding all 5 rows.
  r = Cli({"stats", "--format", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(JsonValue(r.out, "d['from'], d['reports'], len(d['per_day'])"),
            IsoUtcTime(today - 400 * kDay) + " 5 401");

  r = Cli({"stats", "--days", "30"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "Reports from " + Day(today - 29 * kDay) + " to " + Day(today) + " (UTC days): 3");
  EXPECT_NE(r.out.find("\nTop networks (relay prefix):\n  2\t192.0.2.0/24\n  1\t2001:db8:5::/48\n"),
            std::string::npos)
      << r.out;
  // Today's line shows two zero counts, as no row was recorded today.
  EXPECT_NE(r.out.find("\n  " + Day(today) + "\t0\t0\n"), std::string::npos) << r.out;
}

// A damaged cache is only read by history and stats: the file is not repaired or changed,
// the command says it is damaged, points to "cache check" and ends with status 1.
TEST_F(HistoryCliTest, ADamagedCacheIsNamedAndLeftAsItIs) {
  const std::vector<std::vector<std::string>> commands = {
      {"history"}, {"history", "--format", "csv"}, {"stats"}, {"stats", "--format", "json"}};
  const struct {
    const char* label;
    bool zero_a_history_page;  // else the file's header
  } damages[] = {{"its header", false}, {"a page of the history", true}};
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.label);
    // The working folder is emptied so that each kind of damage starts from a fresh cache.
    for (const std::string& name : Files()) std::filesystem::remove(work_.File(name));
    RecordAndCheckpoint(Entries(300));
    std::int64_t offset = 0;
    // SQLite's file header begins with a 16-byte magic string, and overwriting it makes the file
    // unreadable as a database.
    std::string bytes = "not a database!!";
    if (damage.zero_a_history_page) {
      SqliteDb db(CachePath(), SqliteDb::Mode::kReadOnly);
      std::int64_t page = 0;
      try {
        // dbstat lists each page of a table. ORDER BY path with OFFSET 2 takes the third leaf page
        // of ReportHistory, which the 300 large rows guarantee exists.
        page = db.QueryInt(
            "SELECT pageno FROM dbstat WHERE name = 'ReportHistory' AND pagetype = 'leaf' "
            "ORDER BY path LIMIT 1 OFFSET 2");
      } catch (const ECacheError&) {
        // This skips only this kind of damage; the header case still runs.
        continue;  // this SQLite has no dbstat table to find the page with
      }
      // A page above 1 keeps the zeroing off the header page, so this case damages rows and not
      // the header.
      ASSERT_GT(page, 1);
      const std::int64_t page_size = db.QueryInt("PRAGMA page_size");
      // Pages are numbered from 1, so page 5 at a 4096-byte page size starts at offset 16384.
      offset = (page - 1) * page_size;
      bytes.assign(static_cast<size_t>(page_size), '\0');
    }
    {
      // The write goes around SQLite, straight into the file, so nothing repairs the page on the
      // way.
      const int fd = ::open(CachePath().c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
      ::close(fd);
    }
    // Snapshot of the damaged bytes, which every command must leave as they are.
    const std::string damaged = testing::ReadFile(CachePath());
    for (const std::vector<std::string>& command : commands) {
      // command[2] is the format value, so the trace reads, for example, "history csv".
      SCOPED_TRACE(command[0] + (command.size() > 1 ? " " + command[2] : ""));
      const ProcessResult r = Cli(command);
      EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
      EXPECT_NE(r.err.find(CachePath() + " is damaged"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("\"tattlo-cli cache check\" repairs it"), std::string::npos) << r.err;
      EXPECT_EQ(testing::ReadFile(CachePath()), damaged);
      for (const std::string& name : Files()) {
        // No command may leave a set-aside or repair copy beside the cache.
        EXPECT_EQ(name.find(".damaged"), std::string::npos) << name;
        EXPECT_EQ(name.find("-repair"), std::string::npos) << name;
      }
    }
  }
}

// A cache that its reader cannot write (another user's, or in a read-only folder) is read as
// it is, and the commands say why it is only read.
TEST_F(HistoryCliTest, AReadOnlyCacheIsReadAndSaidToBe) {
  // setpriv can switch to uid 65534 only when the test runs as root.
  if (!testing::CanBecomeOtherUser()) GTEST_SKIP() << "only root can run a command as nobody";
  const struct {
    const char* label;
    bool log_written_back;  // else the newest rows are still in the write-ahead log
    bool folder_writable;   // by the reader; the file never is
  } cases[] = {
      {"a read-only folder, the file alone", true, false},
      {"a read-only folder with the log beside the file", false, false},
      {"another user's file in the reader's folder", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The third case hands the folder to the other user, so each case first takes it back for
    // root, which records the rows.
    ASSERT_EQ(chown(work_.Path().c_str(), 0, 0), 0);
    for (const std::string& name : Files()) std::filesystem::remove(work_.File(name));
    if (c.log_written_back) {
      RecordAndCheckpoint(Entries(40));
    } else {
      Record(Entries(40));
    }
    ASSERT_TRUE(std::filesystem::exists(CachePath()));
    // Files are readable but not writable by the reader, who is neither owner nor group.
    for (const std::string& name : Files()) chmod(work_.File(name).c_str(), 0644);
    // Folders are 0755, so the reader can enter and list them but not write to them.
    for (const TempDir* dir : {&app_, &work_, &user_}) chmod(dir->Path().c_str(), 0755);
    if (c.folder_writable) {
      // The reader owns the folder and could create files in it, but the cache file stays root's.
      ASSERT_EQ(chown(work_.Path().c_str(), testing::kOtherUser, testing::kOtherUser), 0);
    }
    const std::vector<std::string> files = Files();
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"history", "--format", "json"}, {"stats"}}) {
      SCOPED_TRACE(command[0]);
      // setpriv runs the command as uid and gid 65534 with the supplementary groups dropped.
      std::vector<std::string> args = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                       TATTLO_CLI_PATH, "--app-dir",     app_.Path()};
      args.insert(args.end(), command.begin(), command.end());
      const ProcessResult r = RunProcess("/usr/bin/setpriv", args, "", work_.Path());
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.err.find("unable to open"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("The contact cache " + CachePath() + " cannot be written"),
                std::string::npos)
          << r.err;
      if (command[0] == "history") {
        // All 40 rows are read, including in the case where the newest are still in the log.
        EXPECT_EQ(JsonValue(r.out, "len(d)"), "40") << r.err;
      } else {
        EXPECT_NE(r.out.find("(UTC days): 40\n"), std::string::npos) << r.out;
      }
    }
    // The runs as the other user neither added nor removed any file in the working folder.
    EXPECT_EQ(Files(), files);
  }
  ASSERT_EQ(chown(work_.Path().c_str(), 0, 0), 0);
}

TEST_F(HistoryCliTest, HelpNamesTheOptions) {
  ProcessResult r = Cli({"history", "--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("history [--since DATE] [--relay ADDRESS] [--format text|csv|json]"),
            std::string::npos);
  r = Cli({"stats", "--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("stats [--days N] [--format text|json]"), std::string::npos);
  // Run without --app-dir: the top-level help lists both commands, each on an indented line.
  r = RunCli({"--help"});
  EXPECT_NE(r.out.find("  history ["), std::string::npos);
  EXPECT_NE(r.out.find("  stats ["), std::string::npos);
}

}  // namespace
}  // namespace tattlo
