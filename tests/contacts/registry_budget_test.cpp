// The registries' limits: refusals read from answers, the budget kept in the cache file
// (shared by two sessions, upgraded from the previous format, kept by a repair), and the
// contact search against fake registries that count, refuse in words or reset after a burst.
#include "investigate/registry_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "config/settings.h"
#include "contacts/cache_registry_budget.h"
#include "contacts/cache_schema.h"
#include "contacts/contact_cache.h"
#include "contacts/sqlite_db.h"
#include "investigate/investigation.h"
#include "net/net_errors.h"
#include "support/fake_registries.h"
#include "support/recording_notifier.h"
#include "support/status_recorder.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using namespace std::chrono;
using testing::FakeRegistries;
using testing::RecordingNotifier;
using testing::StatusRecorder;
using testing::TempDir;
using testing::WhoisFixture;
using testing::WhoisTestServer;
using Kind = BudgetAnswer::Kind;
using Questions = std::vector<std::string>;

// A complete RIPE refusal with prose around the error line. RefusalIn must return only the
// %ERROR:201 line, and "temporarily" gives a rest of one hour.
constexpr char kRipeDenied[] =
    "% This is the RIPE Database query service.\n"
    "% The objects are in RPSL format.\n"
    "%\n"
    "%ERROR:201: access denied for 192.0.2.77\n"
    "%\n"
    "% Sorry, access from your host has been temporarily\n"
    "% denied because of excessive querying.\n"
    "% For more information, see\n"
    "% https://docs.db.ripe.net/FAQ/#why-did-i-receive-an-error-201-access-denied\n";

// A clock that tests move by hand.
class SettableClock : public Clock {
 public:
  // floor<days> gives the instant's midnight and the remainder is the time of day. The clock
  // starts at 10:00:00 on its start day, and every frees_at text below is counted from there.
  LocalDateTime Now() const override {
    const sys_days day = floor<days>(now);
    return {year_month_day(day), hh_mm_ss<seconds>(now - day)};
  }
  // Also takes negative lengths, which is how one test sets the clock back.
  void Advance(seconds length) { now += length; }
  sys_seconds now = sys_days(2026y / December / 13d) + hours(10);
};

TEST(RefusalTest, TheRegistriesRefusalsAreRecognisedWithTheirRest) {
  // Each case gives the line RefusalIn must report and the rest it reads. "permanently" gives a
  // day and a plain refusal gives an hour. A stated time wins, even when it sits on a later line
  // than the refusal itself, as in the 90-second case.
  const struct {
    const char* label;
    std::string answer;
    std::string line;
    seconds rest;
  } cases[] = {
      {"RIPE, temporarily", kRipeDenied, "%ERROR:201: access denied for 192.0.2.77", hours(1)},
      {"RIPE, permanently",
       "%ERROR:201: access denied for 192.0.2.77\n%\n% Sorry, access from your host has been "
       "permanently\n% denied because of a repeated excessive querying.\n",
       "%ERROR:201: access denied for 192.0.2.77", days(1)},
      {"the older RIPE limit", "%ERROR:202: access control limit reached for 192.0.2.77\n",
       "%ERROR:202: access control limit reached for 192.0.2.77", hours(1)},
      {"LACNIC's words", "Query rate limit exceeded\r\n", "Query rate limit exceeded", hours(1)},
      {"a time named", "% Query rate limit exceeded. Please try again after 5 minutes.\n",
       "% Query rate limit exceeded. Please try again after 5 minutes.", minutes(5)},
      {"a time on a later line", "# Too many queries from your address\n# Wait 90 seconds.\n",
       "# Too many queries from your address", seconds(90)},
  };
  for (const auto& c : cases) {
    // Labels each failure with the case it came from.
    SCOPED_TRACE(c.label);
    const std::optional<Refusal> refusal = RefusalIn(c.answer);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->line, c.line);
    EXPECT_EQ(refusal->rest, c.rest);
  }
}

TEST(RefusalTest, RealAnswersAreNoRefusals) {
  // Every .txt whois fixture is a real answer, and none of them may be read as a refusal.
  for (const auto& entry : std::filesystem::directory_iterator(TATTLO_FIXTURES_DIR "/whois")) {
    if (entry.path().extension() != ".txt") continue;
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_FALSE(RefusalIn(WhoisFixture(entry.path().filename().string())));
  }
  // A record's remarks in a long answer are the record's, not the registry's refusal.
  std::string record = WhoisFixture("ripe-abuse-mailbox.txt");
  // Inserts a remarks line that says "access denied" just before the record's mnt-by: line.
  // Refusal wording inside a record's own fields must not count.
  record.insert(record.find("mnt-by:"), "remarks:        access denied to spammers\n");
  EXPECT_FALSE(RefusalIn(record));
}

TEST(RefusalTest, PersonAndRoleObjectsArePersonalData) {
  EXPECT_EQ(PersonalObjectsIn(WhoisFixture("ripe-abuse-mailbox.txt")), 1);
  EXPECT_EQ(PersonalObjectsIn(WhoisFixture("ripe-abuse-mailbox-r.txt")), 0);
  // Person and role objects both count: two person objects and one role object give 3, while the
  // nic-hdl line adds nothing.
  EXPECT_EQ(PersonalObjectsIn("person:  A\nnic-hdl: A1\n\nrole:    B\n\nperson: C\n"), 3);
  EXPECT_EQ(PersonalObjectsIn(WhoisFixture("arin-abuse.txt")), 0);
}

TEST(RefusalTest, DurationsReadAsTheirLargestWholeUnit) {
  // Each duration is named in the largest unit that divides it exactly. So 60 s reads as "1
  // minute" in the singular, but 90 s stays "90 seconds" because it is not a whole number of
  // minutes.
  EXPECT_EQ(DurationText(seconds(45)), "45 seconds");
  EXPECT_EQ(DurationText(minutes(1)), "1 minute");
  EXPECT_EQ(DurationText(seconds(90)), "90 seconds");
  EXPECT_EQ(DurationText(hours(2)), "2 hours");
  EXPECT_EQ(DurationText(days(1)), "1 day");
}

// The budget over a real cache file, with the limits of the settings.
class BudgetFileTest : public ::testing::Test {
 protected:
  // One running program's objects over a cache file. Members are built in declaration order:
  // status first, because the investigation's initializer uses it, then the cache, then the
  // budget, which reads the cache. Two Sessions on one path stand for two programs sharing the
  // file.
  struct Session {
    Session(BudgetFileTest& test, const std::string& path)
        : investigation(test.config_, status),
          cache(test.dir_.Path(), test.notifier_, investigation, test.clock_, path),
          budget(cache, test.config_, test.clock_) {}
    StatusRecorder status;
    Investigation investigation;
    ContactCache cache;
    CacheRegistryBudget budget;
  };

  std::string DbPath() const { return dir_.File(kCacheFileName); }
  // Each call opens another independent session on the shared cache file.
  std::unique_ptr<Session> Open() { return std::make_unique<Session>(*this, DbPath()); }

  TempDir dir_;
  Settings config_{dir_.Path()};
  RecordingNotifier notifier_;
  SettableClock clock_;
};

// The limit {3, 0} means 3 questions a minute with no daily personal limit. Questions at t=0, 5
// and 10 s are asked, and the fourth comes at 15 s. The oldest question leaves the minute at 60 s,
// so the wait is 60 - 15 = 45 s.
TEST_F(BudgetFileTest, APaceIsWaitedForUntilTheMinuteHasPassed) {
  config_.RegistryLimits["LACNIC"] = {3, 0};
  auto session = Open();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(session->budget.TakeQuestion("LACNIC").kind, Kind::kAsk);
    clock_.Advance(seconds(5));
  }
  // The first of the three was asked 15 s ago: the fourth may go 45 s from now.
  BudgetAnswer answer = session->budget.TakeQuestion("LACNIC");
  EXPECT_EQ(answer.kind, Kind::kPace);
  EXPECT_EQ(answer.wait, seconds(45));
  EXPECT_EQ(LimitText("LACNIC", config_.RegistryLimits["LACNIC"], answer),
            "LACNIC's limit of 3 questions a minute is reached; LACNIC is asked again in 45 s.");
  // Another registry has a budget of its own; no limit is no limit.
  config_.RegistryLimits["RIPE"] = {0, 0};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(session->budget.TakeQuestion("RIPE").kind, Kind::kAsk);
  // At t=60 the question from t=0 has left the minute. The count is then the ones from 5 s, 10 s
  // and the new one, which is the 3 that RecentQuestions reports.
  clock_.Advance(seconds(45));
  EXPECT_EQ(session->budget.TakeQuestion("LACNIC").kind, Kind::kAsk);
  EXPECT_EQ(session->budget.RecentQuestions("LACNIC"), 3);
}

// The limit {0, 5} allows five personal-data objects a day. Three counted at 10:00 and one at
// 11:00 make 4, which is still under the limit. One more makes 5, and that reaches it.
TEST_F(BudgetFileTest, TheDailyPersonalLimitFreesAsTheDayPasses) {
  config_.RegistryLimits["RIPE"] = {0, 5};
  auto session = Open();
  session->budget.CountPersonal("RIPE", 3);
  clock_.Advance(hours(1));
  session->budget.CountPersonal("RIPE", 1);
  EXPECT_EQ(session->budget.TakeQuestion("RIPE").kind, Kind::kAsk);
  session->budget.CountPersonal("RIPE", 1);
  const BudgetAnswer answer = session->budget.TakeQuestion("RIPE");
  EXPECT_EQ(answer.kind, Kind::kPersonal);
  // The three objects of the first answer leave the count 24 hours after it.
  EXPECT_EQ(answer.frees_at, "2026-12-14 10:00:00");
  EXPECT_EQ(LimitText("RIPE", config_.RegistryLimits["RIPE"], answer),
            "RIPE's limit of 5 personal-data answers a day is reached; RIPE is not asked again "
            "before 2026-12-14 10:00:00.");
  // Twenty-four hours after the first answer, its three objects leave the count. That leaves 2 of
  // 5, so RIPE may be asked again.
  clock_.Advance(hours(23));
  EXPECT_EQ(session->budget.TakeQuestion("RIPE").kind, Kind::kAsk);
  // The other registries were never limited by it.
  EXPECT_EQ(session->budget.TakeQuestion("APNIC").kind, Kind::kAsk);
}

TEST_F(BudgetFileTest, ARestedRegistryIsNotAskedUntilItsRestEnds) {
  auto session = Open();
  // A rest blocks the registry until it ends, whatever its limits are. The line given here is the
  // one LimitText quotes.
  session->budget.Rest("RIPE", hours(1), "%ERROR:201: access denied for 192.0.2.77");
  // A shorter rest said later does not shorten it.
  session->budget.Rest("RIPE", minutes(5), "again");
  const BudgetAnswer answer = session->budget.TakeQuestion("RIPE");
  EXPECT_EQ(answer.kind, Kind::kResting);
  EXPECT_EQ(LimitText("RIPE", {}, answer),
            "RIPE refused to answer (\"%ERROR:201: access denied for 192.0.2.77\"); RIPE is not "
            "asked again before 2026-12-13 11:00:00.");
  // After 59 minutes RIPE is still resting, and at exactly one hour it may be asked.
  clock_.Advance(minutes(59));
  EXPECT_EQ(session->budget.TakeQuestion("RIPE").kind, Kind::kResting);
  clock_.Advance(minutes(1));
  EXPECT_EQ(session->budget.TakeQuestion("RIPE").kind, Kind::kAsk);
}

// A clock set back leaves rows dated ahead of it: they count as now, so no wait is longer
// than its limit's own period, and once that period has passed the registry is asked again.
TEST_F(BudgetFileTest, RowsDatedInTheFutureCountAsNow) {
  // The clock's instant as a count since the epoch, bound as ?1. The inserts add seconds to it, so
  // ?1 + 7200 is two hours ahead and ?1 + 31536000 is a year ahead.
  const std::int64_t now = clock_.Instant().time_since_epoch().count();
  const struct {
    const char* label;
    RegistryLimit limit;
    const char* rows;  // SQL inserting the rows, ?1 the time now
    Kind kind;
    seconds wait;
    const char* frees_at;
  } cases[] = {
      {"two questions two hours ahead",
       {2, 0},
       "INSERT INTO RegistryUse (Registry, At, Questions, Personal) VALUES "
       "('LACNIC', ?1 + 7200, 1, 0), ('LACNIC', ?1 + 7210, 1, 0)",
       Kind::kPace,
       seconds(60),
       "2026-12-13 10:01:00"},
      {"one question now, one a year ahead",
       {2, 0},
       "INSERT INTO RegistryUse (Registry, At, Questions, Personal) VALUES "
       "('LACNIC', ?1 - 30, 1, 0), ('LACNIC', ?1 + 31536000, 1, 0)",
       Kind::kPace,
       seconds(30),
       "2026-12-13 10:00:30"},
      {"the day's objects two hours ahead",
       {0, 4},
       "INSERT INTO RegistryUse (Registry, At, Questions, Personal) VALUES "
       "('LACNIC', ?1 + 7200, 0, 4)",
       Kind::kPersonal,
       days(1),
       "2026-12-14 10:00:00"},
      {"objects an hour ago and a year ahead",
       {0, 4},
       "INSERT INTO RegistryUse (Registry, At, Questions, Personal) VALUES "
       "('LACNIC', ?1 - 3600, 0, 2), ('LACNIC', ?1 + 31536000, 0, 2)",
       Kind::kPersonal,
       hours(23),
       "2026-12-14 09:00:00"},
      {"a rest until next year",
       {0, 0},
       "INSERT INTO RegistryRest (Registry, Until, Reason) VALUES "
       "('LACNIC', ?1 + 31536000, 'Query rate limit exceeded')",
       Kind::kResting,
       seconds(0),
       "2026-12-20 10:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from a new file so no rows carry over between cases.
    std::filesystem::remove(DbPath());
    config_.RegistryLimits["LACNIC"] = c.limit;
    auto session = Open();
    // Any budget call creates the cache tables, so the raw INSERT below has a table to write to.
    session->budget.RecentQuestions("LACNIC");  // makes the file
    {
      // A separate connection writes the rows without the session knowing. It is closed at the end
      // of the block, before the session reads them.
      SqliteDb db(DbPath(), SqliteDb::Mode::kReadWriteCreate);
      SqliteStatement insert = db.Prepare(c.rows);
      insert.Bind(1, now);
      insert.Run();
    }
    const BudgetAnswer answer = session->budget.TakeQuestion("LACNIC");
    EXPECT_EQ(answer.kind, c.kind);
    // Only pacing and personal answers are checked for their wait; a resting answer is judged by
    // frees_at alone.
    if (c.kind != Kind::kResting) {
      EXPECT_EQ(answer.wait, c.wait);
    }
    EXPECT_EQ(answer.frees_at, c.frees_at);
    // Waited out, the registry is asked again (a rest lasts at most a week).
    clock_.Advance(c.kind == Kind::kResting ? kLongestRest : c.wait);
    EXPECT_EQ(session->budget.TakeQuestion("LACNIC").kind, Kind::kAsk);
    // Resets the clock so the next case starts from the same instant.
    clock_ = SettableClock();
  }
}

TEST(RegistryOfHostTest, ServersAreTheirRegistries) {
  TempDir dir;
  Settings config(dir.Path());
  // Host names match without regard to case, as the upper-case RIPE server shows.
  EXPECT_EQ(RegistryOfHost(config, "whois.arin.net"), "ARIN");
  EXPECT_EQ(RegistryOfHost(config, "WHOIS.RIPE.NET"), "RIPE");
  EXPECT_EQ(RegistryOfHost(config, "whois.registro.br"), "BRNIC");
  // The abuse-contact service and other servers are no registry: nothing is counted.
  EXPECT_EQ(RegistryOfHost(config, "whois.abuse.net"), "");
  EXPECT_EQ(RegistryOfHost(config, "whois.example.net"), "");
  // A registry's server made the first one counts as that registry.
  config.DefaultWhoisHost = "whois.ripe.net";
  EXPECT_EQ(RegistryOfHost(config, "whois.ripe.net"), "RIPE");
}

// Both sessions write their questions to the one file. Four questions alternating between them use
// up ARIN's 4 a minute, so both get kPace next. A rest set by one session is seen by the other.
TEST_F(BudgetFileTest, TwoSessionsOnOneFileShareTheBudget) {
  config_.RegistryLimits["ARIN"] = {4, 0};
  auto first = Open();
  auto second = Open();
  EXPECT_EQ(first->budget.TakeQuestion("ARIN").kind, Kind::kAsk);
  EXPECT_EQ(second->budget.TakeQuestion("ARIN").kind, Kind::kAsk);
  EXPECT_EQ(first->budget.TakeQuestion("ARIN").kind, Kind::kAsk);
  EXPECT_EQ(second->budget.TakeQuestion("ARIN").kind, Kind::kAsk);
  EXPECT_EQ(first->budget.TakeQuestion("ARIN").kind, Kind::kPace);
  EXPECT_EQ(second->budget.TakeQuestion("ARIN").kind, Kind::kPace);
  second->budget.Rest("RIPE", hours(2), "refused");
  EXPECT_EQ(first->budget.TakeQuestion("RIPE").kind, Kind::kResting);
}

// A question to a registry with a daily personal limit holds it for the other sessions until
// its objects are counted; the hold of a session killed while it asked ends on its own.
TEST_F(BudgetFileTest, AQuestionHoldsARegistryWithADailyLimitUntilItsObjectsAreCounted) {
  // Only RIPE has a daily personal limit here. ARIN's 20 a minute is a pace limit only, so ARIN is
  // never held.
  config_.RegistryLimits["RIPE"] = {0, 4};
  config_.RegistryLimits["ARIN"] = {20, 0};
  auto first = Open();
  auto second = Open();
  ASSERT_EQ(first->budget.TakeQuestion("RIPE").kind, Kind::kAsk);
  // The first session's question holds RIPE until it counts that answer's objects. Until then
  // another session gets kBusy and is told to try again after kAskingPoll.
  const BudgetAnswer busy = second->budget.TakeQuestion("RIPE");
  EXPECT_EQ(busy.kind, Kind::kBusy);
  EXPECT_EQ(busy.wait, kAskingPoll);
  EXPECT_EQ(LimitText("RIPE", config_.RegistryLimits["RIPE"], busy),
            "RIPE is being asked by another search, whose answer counts against RIPE's limit of "
            "4 personal-data answers a day; RIPE is asked after it.");
  // A registry without such a limit is not held; the session that holds one asks on.
  EXPECT_EQ(first->budget.TakeQuestion("ARIN").kind, Kind::kAsk);
  EXPECT_EQ(second->budget.TakeQuestion("ARIN").kind, Kind::kAsk);
  EXPECT_EQ(first->budget.TakeQuestion("RIPE").kind, Kind::kAsk);

  // Counted, the hold ends; the second question uses up the day.
  first->budget.CountPersonal("RIPE", 2);
  ASSERT_EQ(second->budget.TakeQuestion("RIPE").kind, Kind::kAsk);
  second->budget.CountPersonal("RIPE", 2);
  EXPECT_EQ(first->budget.TakeQuestion("RIPE").kind, Kind::kPersonal);

  // A session killed while it asked: the others wait until its hold runs out.
  clock_.Advance(days(1));
  {
    // This session asks and is destroyed without counting, so its hold stays in the file until
    // kAskingHold has passed.
    auto killed = Open();
    ASSERT_EQ(killed->budget.TakeQuestion("RIPE").kind, Kind::kAsk);
  }
  EXPECT_EQ(second->budget.TakeQuestion("RIPE").kind, Kind::kBusy);
  clock_.Advance(kAskingHold);
  EXPECT_EQ(second->budget.TakeQuestion("RIPE").kind, Kind::kAsk);
  // Counting zero objects still ends the second session's hold.
  second->budget.CountPersonal("RIPE", 0);

  // A hold dated further ahead than a hold lasts was set before the clock went back (the
  // day's objects, back within the day now, no longer use it up).
  config_.RegistryLimits["RIPE"] = {0, 100};
  {
    auto killed = Open();
    ASSERT_EQ(killed->budget.TakeQuestion("RIPE").kind, Kind::kAsk);
  }
  // With the clock set back, the killed session's hold is dated further ahead than a hold can
  // last. It is therefore not honoured, and the first session may ask.
  clock_.Advance(-hours(2));
  EXPECT_EQ(first->budget.TakeQuestion("RIPE").kind, Kind::kAsk);
}

TEST_F(BudgetFileTest, ThePreviousFormatIsUpgradedInPlace) {
  {
    // Builds a file with only IPList and IPStats and user_version 2. Opening a session must raise
    // it to kCacheFormat while keeping the old row and without raising a message box.
    SqliteDb db(DbPath(), SqliteDb::Mode::kReadWriteCreate);
    // Format 2 as the previous program wrote it.
    db.Exec(
        "CREATE TABLE IPList (IP TEXT NOT NULL PRIMARY KEY, EMails TEXT NOT NULL DEFAULT '', "
        "LastUpdate TEXT, EMails2 TEXT NOT NULL DEFAULT '', LastUpdate2 TEXT, Reports INTEGER "
        "NOT NULL DEFAULT 0)");
    db.Exec(
        "CREATE TABLE IPStats (IP TEXT NOT NULL, LookupTime TEXT NOT NULL, TemplateIndex "
        "INTEGER NOT NULL DEFAULT 65535)");
    db.Exec(
        "INSERT INTO IPList VALUES ('192.0.2.10', 'abuse@example.net', '2026-12-01', '', "
        "'2026-10-01', 4)");
    db.Exec("PRAGMA user_version = 2");
  }
  auto session = Open();
  // This question is what writes the single ARIN row into the RegistryUse table that the upgrade
  // adds.
  EXPECT_EQ(session->budget.TakeQuestion("ARIN").kind, Kind::kAsk);
  const auto row = session->cache.FindRow("192.0.2.10");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->EMails, "abuse@example.net");
  EXPECT_EQ(row->Reports, 4);
  SqliteDb db(DbPath(), SqliteDb::Mode::kReadWriteCreate);
  EXPECT_EQ(db.QueryInt("PRAGMA user_version"), kCacheFormat);
  EXPECT_EQ(db.QueryInt("SELECT count(*) FROM RegistryUse WHERE Registry = 'ARIN'"), 1);
  EXPECT_TRUE(notifier_.boxes.empty());
}

TEST_F(BudgetFileTest, ARepairKeepsWhatTheRegistriesWereAsked) {
  config_.RegistryLimits["RIPE"] = {0, 2};
  {
    // The session is closed at the end of the block, before the file is opened read-only as the
    // damaged copy.
    auto session = Open();
    session->budget.TakeQuestion("RIPE");
    session->budget.CountPersonal("RIPE", 2);
    session->budget.Rest("LACNIC", hours(1), "Query rate limit exceeded");
  }
  const std::string copy = dir_.File("repaired.db");
  {
    SqliteDb damaged(DbPath(), SqliteDb::Mode::kReadOnly);
    SqliteDb fresh(copy, SqliteDb::Mode::kReadWriteCreate);
    CreateCacheTables(fresh);
    // The repair copies rows from the old file into a fresh one built with CreateCacheTables. The
    // checks below show that the budget rows (the day's personal count, LACNIC's rest and RIPE's
    // one question) survive the copy.
    SalvageCacheRows(damaged, fresh, std::filesystem::file_size(DbPath()));
  }
  Session repaired(*this, copy);
  EXPECT_EQ(repaired.budget.TakeQuestion("RIPE").kind, Kind::kPersonal);
  EXPECT_EQ(repaired.budget.TakeQuestion("LACNIC").kind, Kind::kResting);
  EXPECT_EQ(repaired.budget.RecentQuestions("RIPE"), 1);
}

// The contact search with a budget, against fake registries on 127.4.6x.*.
class LimitedSearchTest : public BudgetFileTest {
 protected:
  // Same start-up as ContactLookupTest, except the investigation also gets this session's budget
  // and a wait function.
  void Start(int third_part) {
    try {
      registries_ = std::make_unique<FakeRegistries>("127.4." + std::to_string(third_part) + ".");
    } catch (const std::runtime_error& e) {
      GTEST_SKIP() << "whois servers need port 43 on loopback: " << e.what();
    }
    registries_->Configure(config_);
    session_ = Open();
    Investigation& investigation = session_->investigation;
    investigation.SetStatusLine(status_);
    // Passed as a pointer to the budget inside session_, which lives as long as the investigation
    // it serves.
    investigation.SetBudget(&session_->budget);
    investigation.SetReverseResolver([](const std::string&) -> std::string {
      throw ESocketError(SocketErrorCode::FromResolver(EAI_NODATA));
    });
    // The pace is waited out on the test's clock: no test sleeps.
    investigation.SetBudgetWait([this](seconds length) {
      waits_.push_back(length);
      clock_.Advance(length);
    });
    registries_->abuse.DefaultAnswer("");
    registries_->arin.DefaultAnswer(WhoisFixture("arin-refer-ripe.txt"));
    registries_->ripe.DefaultAnswer(WhoisFixture("ripe-abuse-mailbox.txt"));
  }

  Investigation& Inv() { return session_->investigation; }
  Questions Asked() const { return registries_->Questions(); }
  std::int64_t Rows() {
    return SqliteDb(DbPath(), SqliteDb::Mode::kReadWriteCreate)
        .QueryInt("SELECT count(*) FROM IPList");
  }

  StatusRecorder status_;
  std::vector<seconds> waits_;
  std::unique_ptr<FakeRegistries> registries_;
  std::unique_ptr<Session> session_;
};

TEST_F(LimitedSearchTest, ThePlainRipeQuestionAsksForNoPersonalDataAndFindsTheAbuseContact) {
  Start(60);
  if (!registries_) return;
  // The -r answer contains no person or role object. The plain question therefore finds the
  // contact without counting any personal data.
  registries_->ripe.Answer("-r 151.99.187.181", WhoisFixture("ripe-abuse-mailbox-r.txt"));
  EXPECT_EQ(session_->cache.LookupContacts("151.99.187.181", 0, 0),
            "abuse@business.telecomitalia.it");
  EXPECT_EQ(Asked(), (Questions{"arin: 151.99.187.181", "ripe: -r 151.99.187.181"}));
  // Find harder asks as it did, and its role object counts against the day.
  config_.RegistryLimits["RIPE"] = {0, 1};
  EXPECT_EQ(session_->cache.LookupContacts("151.99.187.181", 2, 0),
            "abuse@business.telecomitalia.it");
  EXPECT_EQ(session_->budget.TakeQuestion("RIPE").kind, Kind::kPersonal);
}

TEST_F(LimitedSearchTest, RipesRefusalIsNeitherHarvestedNorCachedAndRestsRipe) {
  Start(61);
  if (!registries_) return;
  // Only RIPE refuses here. The abuse-contact service still returns an answer, yet the lookup
  // returns an empty string.
  registries_->abuse.DefaultAnswer("abuse@from-the-service.example (default, no info)\n");
  registries_->ripe.DefaultAnswer(kRipeDenied);
  EXPECT_EQ(session_->cache.LookupContacts("130.66.76.222", 0, 0), "");
  EXPECT_TRUE(Inv().LastSearchLimited());
  // The refusal text is not stored as a contact list, so no IPList row is written.
  EXPECT_EQ(Rows(), 0);
  const std::string said =
      "RIPE refused to answer (\"%ERROR:201: access denied for 192.0.2.77\"); RIPE rests for 1 "
      "hour.";
  EXPECT_EQ(Inv().LastLimit(), said);
  EXPECT_EQ(Inv().LastSearchError(), said);
  // The rest is in the file: a second search does not ask RIPE, and says until when.
  registries_->journal.Clear();
  EXPECT_EQ(session_->cache.LookupContacts("130.66.76.222", 0, 0), "");
  // No question in the second search begins with "ripe: ", because the rest stored in the file
  // keeps RIPE from being asked.
  for (const std::string& q : Asked()) EXPECT_NE(q.rfind("ripe: ", 0), 0u) << q;
  EXPECT_EQ(Inv().LastSearchError(),
            "RIPE refused to answer (\"%ERROR:201: access denied for 192.0.2.77\"); RIPE is "
            "not asked again before 2026-12-13 11:00:00.");
  // Once the rest is over RIPE is asked again, and its answer kept.
  clock_.Advance(hours(1));
  registries_->ripe.DefaultAnswer(WhoisFixture("ripe-abuse-mailbox-r.txt"));
  EXPECT_NE(
      session_->cache.LookupContacts("130.66.76.222", 0, 0).find("abuse@business.telecomitalia.it"),
      std::string::npos);
  EXPECT_EQ(Rows(), 1);
}

TEST_F(LimitedSearchTest, ARegistryThatRefusesAfterNQuestionsIsRestedAtTheFirstRefusal) {
  Start(62);
  if (!registries_) return;
  registries_->arin.DefaultAnswer(WhoisFixture("arin-refer-lacnic.txt"));
  registries_->lacnic.DefaultAnswer(WhoisFixture("lacnic.txt"));
  // LACNIC answers two questions and then replies with the refusal text. The {0, 0} limit means no
  // pacing or daily limit takes part, so only the refusal stops LACNIC.
  registries_->lacnic.RefuseAfter(2, WhoisTestServer::Reply::kAnswer,
                                  "% Query rate limit exceeded\n");
  config_.RegistryLimits["LACNIC"] = {0, 0};
  for (const char* ip : {"200.1.1.1", "200.1.1.2"}) {
    EXPECT_NE(Inv().SearchContacts(ip, 0), "");
    EXPECT_FALSE(Inv().LastSearchLimited());
  }
  EXPECT_EQ(Inv().SearchContacts("200.1.1.3", 0), "");
  EXPECT_TRUE(Inv().LastSearchLimited());
  EXPECT_EQ(Inv().SearchContacts("200.1.1.4", 0), "");
  // The fourth address never reaches LACNIC, so it was asked only three times. The quoted end of
  // the rest is one hour after 10:00.
  EXPECT_EQ(registries_->lacnic.Questions().size(), 3u);
  EXPECT_EQ(Inv().LastSearchError(),
            "LACNIC refused to answer (\"% Query rate limit exceeded\"); LACNIC is not asked "
            "again before 2026-12-13 11:00:00.");
}

TEST_F(LimitedSearchTest, AResetAfterABurstRestsTheRegistryButALoneResetDoesNot) {
  Start(63);
  if (!registries_) return;
  // A single reset with no burst before it is only a failed question. No limit is counted, the
  // error names the server's address and port, and RIPE may still be asked.
  registries_->ripe.Fail("-r 130.66.76.1", WhoisTestServer::Reply::kReset);
  EXPECT_EQ(Inv().SearchRegistries("130.66.76.1", RegistryMode::kPlain), "");
  EXPECT_EQ(Inv().LimitsReached(), 0u);
  EXPECT_EQ(Inv().LastSearchError(), registries_->ripe.Address() + ":" +
                                         std::to_string(registries_->ripe.Port()) +
                                         " reset the connection.");
  EXPECT_EQ(session_->budget.TakeQuestion("RIPE").kind, Kind::kAsk);

  // After a run of answered questions RIPE resets the connection. A reset that follows such a
  // burst is taken as a limit and rests RIPE for an hour.
  registries_->ripe.RefuseAfter(5, WhoisTestServer::Reply::kReset);
  for (int i = 2; i <= 5; ++i) {
    EXPECT_NE(Inv().SearchRegistries("130.66.76." + std::to_string(i), RegistryMode::kPlain), "");
  }
  EXPECT_EQ(Inv().SearchRegistries("130.66.76.6", RegistryMode::kPlain), "");
  EXPECT_EQ(Inv().LimitsReached(), 1u);
  EXPECT_EQ(Inv().LastLimit(),
            "RIPE refused the connection after a burst of questions (\"The connection was reset "
            "by the other side.\"); RIPE rests for 1 hour.");
  EXPECT_EQ(session_->budget.TakeQuestion("RIPE").kind, Kind::kResting);
}

TEST_F(LimitedSearchTest, AConnectionRefusedAfterABurstRestsTheRegistry) {
  Start(65);
  if (!registries_) return;
  for (int i = 1; i <= 5; ++i) {
    EXPECT_NE(Inv().SearchRegistries("130.66.76." + std::to_string(i), RegistryMode::kPlain), "");
  }
  // After five answered questions, RIPE's host is moved to an address where nothing listens. The
  // refused connection then counts as a limit, the same as the reset above.
  config_.RipeWhoisHost = "127.4.65.99";  // nobody listens: the connection is refused
  EXPECT_EQ(Inv().SearchRegistries("130.66.76.6", RegistryMode::kPlain), "");
  EXPECT_EQ(Inv().LastLimit(),
            "RIPE refused the connection after a burst of questions (\"The connection was "
            "refused.\"); RIPE rests for 1 hour.");
  EXPECT_EQ(session_->budget.TakeQuestion("RIPE").kind, Kind::kResting);
}

TEST_F(LimitedSearchTest, APaceIsWaitedOutAndEveryQuestionAsked) {
  Start(64);
  if (!registries_) return;
  config_.RegistryLimits["ARIN"] = {2, 0};
  config_.RegistryLimits["RIPE"] = {0, 0};
  // ARIN allows 2 questions a minute and no time passes on the test clock while searching. The
  // third ARIN question therefore waits the full 60 s, and this is the one wait recorded. The
  // status line shows LimitText's wording for it.
  for (const char* ip : {"130.66.76.1", "130.66.76.2", "130.66.76.3"}) {
    EXPECT_EQ(Inv().SearchContacts(ip, 0), "abuse@business.telecomitalia.it");
  }
  EXPECT_EQ(waits_, (std::vector<seconds>{seconds(60)}));
  EXPECT_EQ(registries_->arin.Questions().size(), 3u);
  EXPECT_NE(std::find(status_.texts.begin(), status_.texts.end(),
                      "ARIN's limit of 2 questions a minute is reached; ARIN is asked again in "
                      "60 s."),
            status_.texts.end());
}

}  // namespace
}  // namespace tattlo
