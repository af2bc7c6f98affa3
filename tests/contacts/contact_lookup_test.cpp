// LookupContacts: every row shape, freshness by the replaceable clock, the statistics row,
// the investigation service, and a lookup nested in another's network wait.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "config/settings.h"
#include "contacts/contact_cache.h"
#include "contacts/sqlite_db.h"
#include "investigate/investigation.h"
#include "net/anti_freeze.h"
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
using Questions = std::vector<std::string>;

// A Clock that returns whatever the test last stored in `now`. Tests move it by assigning
// `now.date`, so freshness checks and the IPStats LookupTime values depend only on the test. The
// time of day stays at 09:30:00 throughout.
class FixedClock : public Clock {
 public:
  LocalDateTime Now() const override { return now; }
  LocalDateTime now{year_month_day(2026y, December, 12d),
                    hh_mm_ss<seconds>(hours(9) + minutes(30))};
};

// The date text `days` days from `date`, where negative values go back. For example, Day(Today(),
// -31) is the text stored for a list dated 31 days before the clock's day.
std::string Day(year_month_day date, int days) { return DateText(AddDays(date, days)); }

class ContactLookupTest : public ::testing::Test {
 protected:
  // Each test passes its own third part, so its fake servers listen on their own 127.4.<n>.*
  // addresses and never meet another test's. If the servers cannot start, GTEST_SKIP only returns
  // from this helper and registries_ stays null. That is why every test returns when registries_
  // is empty after Start.
  void Start(int third_part) {
    try {
      registries_ = std::make_unique<FakeRegistries>("127.4." + std::to_string(third_part) + ".");
    } catch (const std::runtime_error& e) {
      GTEST_SKIP() << "whois servers need port 43 on loopback: " << e.what();
    }
    // The settings are pointed at the fakes before the cache is built, so every lookup below
    // reaches only these servers.
    registries_->Configure(config_);
    investigation_.SetStatusLine(status_);
    // Every reverse lookup throws a no-data resolver error, so no address ever has a reverse name.
    // The freshness test relies on this when it counts exactly two questions.
    investigation_.SetReverseResolver([](const std::string&) -> std::string {
      throw ESocketError(SocketErrorCode::FromResolver(EAI_NODATA));
    });
    // The cache is built last, once the investigation has its status line and resolver. It writes
    // to kCacheFileName inside the temporary directory, the same file that Db() opens.
    contact_cache_ = std::make_unique<ContactCache>(app_.Path(), notifier_, investigation_, clock_,
                                                    app_.File(kCacheFileName));
  }

  // Removes any dispatcher the nested-lookup test left installed. If an assertion ends that test
  // early, its callback, which captures this fixture, would otherwise stay set for later tests.
  void TearDown() override { AntiFreeze::SetDispatcher(nullptr); }

  // A registry that finds `email` for every address by the RIPE referral.
  void FindEverywhere(const std::string& email) {
    // The abuse-contact service finds nothing. ARIN refers on to RIPE, and RIPE's abuse-mailbox
    // line is then the only contact found.
    registries_->abuse.DefaultAnswer("");
    registries_->arin.DefaultAnswer(WhoisFixture("arin-refer-ripe.txt"));
    registries_->ripe.DefaultAnswer("abuse-mailbox: " + email + "\n");
  }

  Questions Asked() const { return registries_->Questions(); }
  year_month_day Today() const { return clock_.now.date; }

  // Each call opens a separate read-write connection to the cache's own file. This lets tests read
  // and age the rows ContactCache wrote without going through it.
  SqliteDb Db() { return SqliteDb(app_.File(kCacheFileName), SqliteDb::Mode::kReadWriteCreate); }
  std::int64_t StatsRows() { return Db().QueryInt("SELECT count(*) FROM IPStats"); }
  // Ages one date column of an IPList row. The column name is spliced into the SQL text because a
  // column cannot be a bound parameter, while the address and date are bound as ?1 and ?2.
  void SetDate(const std::string& ip, const char* column, const std::string& date) {
    SqliteDb db = Db();
    SqliteStatement s =
        db.Prepare(std::string("UPDATE IPList SET ") + column + " = ?2 WHERE IP = ?1");
    s.Bind(1, ip).Bind(2, date);
    s.Run();
  }

  TempDir app_;
  Settings config_{app_.Path()};
  StatusRecorder report_status_;
  StatusRecorder status_;
  FixedClock clock_;
  RecordingNotifier notifier_;
  // Declared after config_ and report_status_ because members are built in declaration order and
  // the investigation takes both by reference.
  Investigation investigation_{config_, report_status_};
  std::unique_ptr<FakeRegistries> registries_;
  std::unique_ptr<ContactCache> contact_cache_;
};

TEST_F(ContactLookupTest, ANewAddressWithoutContactsStoresNoRowButCountsTheLookup) {
  Start(21);
  if (!registries_) return;
  registries_->abuse.DefaultAnswer("");
  registries_->arin.DefaultAnswer(WhoisFixture("afrinic.txt"));
  // A search that finds no contacts stores no IPList row, yet the lookup is still logged as one
  // IPStats row and raises no message box.
  EXPECT_EQ(contact_cache_->LookupContacts("105.158.1.1", 0, 1), "");
  EXPECT_FALSE(contact_cache_->FindRow("105.158.1.1"));
  EXPECT_EQ(StatsRows(), 1);
  EXPECT_TRUE(notifier_.boxes.empty());
}

TEST_F(ContactLookupTest, RowsFollowTheLevelsAndTheDays) {
  Start(22);
  if (!registries_) return;
  FindEverywhere("abuse@isp.example");
  const std::string ip = "130.66.76.222";

  // New at level 0: the harder pair is born stale.
  EXPECT_EQ(contact_cache_->LookupContacts(ip, 0, 3), "abuse@isp.example");
  auto row = contact_cache_->FindRow(ip);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->EMails, "abuse@isp.example");
  EXPECT_EQ(row->LastUpdate, DateText(Today()));
  EXPECT_EQ(row->EMails2, "");
  // At level 0 only the plain pair is searched. The harder pair is dated 31 days back, which is
  // beyond the 29 days a list stays fresh, so any later level-2 lookup searches it.
  EXPECT_EQ(row->LastUpdate2, Day(Today(), -31));
  EXPECT_EQ(row->Reports, 1);

  // Next day, level 0: served without a question.
  clock_.now.date = AddDays(Today(), 1);
  // Clears the servers' journal so Asked() lists only the questions of the next lookup.
  registries_->journal.Clear();
  EXPECT_EQ(contact_cache_->LookupContacts(ip, 0, 3), "abuse@isp.example");
  EXPECT_EQ(Asked(), Questions{});
  // Reports grows on every lookup, including one served entirely from the cache.
  EXPECT_EQ(contact_cache_->FindRow(ip)->Reports, 2);

  // Level 2: the harder list is empty, so it is searched (the plain answers are reused, the
  // detailed question is asked) and stored.
  registries_->ripe.Answer("-a " + ip,
                           "abuse-mailbox: abuse@isp.example\nnotify: noc@isp.example\n");
  EXPECT_EQ(contact_cache_->LookupContacts(ip, 2, 3), "abuse@isp.example,noc@isp.example");
  EXPECT_EQ(Asked(), (Questions{"arin: + " + ip, "ripe: -a " + ip}));
  row = contact_cache_->FindRow(ip);
  EXPECT_EQ(row->EMails2, "abuse@isp.example,noc@isp.example");
  EXPECT_EQ(row->LastUpdate2, DateText(Today()));
  EXPECT_EQ(row->EMails, "abuse@isp.example");
  EXPECT_EQ(row->Reports, 3);
  // One IPStats row is written per lookup, so three lookups give three rows.
  EXPECT_EQ(StatsRows(), 3);

  SqliteDb db = Db();
  // Each LookupTime comes from the fixed clock: the first is on the start day and the other two
  // are one day later. TemplateIndex records the third argument of LookupContacts, here 3.
  EXPECT_EQ(
      db.QueryString(
          "SELECT group_concat(IP || '|' || LookupTime || '|' || TemplateIndex, ';') FROM IPStats"),
      ip + "|2026-12-12 09:30:00|3;" + ip + "|2026-12-13 09:30:00|3;" + ip +
          "|2026-12-13 09:30:00|3");
}

TEST_F(ContactLookupTest, AListIsFreshFor29DaysAndStaleFrom30) {
  Start(23);
  if (!registries_) return;
  FindEverywhere("abuse@isp.example");
  const std::string ip = "130.66.76.222";
  // Creates the row with today's LastUpdate so the following steps can move that date back.
  contact_cache_->LookupContacts(ip, 0, 0);

  // A list dated 29 days before today is still fresh, so the lookup asks no questions at all.
  SetDate(ip, "LastUpdate", Day(Today(), -29));
  registries_->journal.Clear();
  contact_cache_->LookupContacts(ip, 0, 0);
  EXPECT_EQ(Asked(), Questions{});

  // At 30 days the list is stale, so the search runs again and finds the new default answer.
  SetDate(ip, "LastUpdate", Day(Today(), -30));
  registries_->ripe.DefaultAnswer("abuse-mailbox: new@isp.example\n");
  investigation_.ForgetAnswers();  // no answers held, so the whole search runs
  EXPECT_EQ(contact_cache_->LookupContacts(ip, 0, 0), "new@isp.example");
  // The registries are asked again; the abuse-contact service is not, as the address has no
  // reverse name here.
  EXPECT_EQ(Asked().size(), 2u);
  EXPECT_EQ(contact_cache_->FindRow(ip)->LastUpdate, DateText(Today()));

  // A date that cannot be read is never fresh.
  SetDate(ip, "LastUpdate", "garbage");
  contact_cache_->LookupContacts(ip, 0, 0);
  EXPECT_EQ(contact_cache_->FindRow(ip)->LastUpdate, DateText(Today()));
}

TEST_F(ContactLookupTest, AStaleRowWhoseSearchFindsNothingStoresTheEmptyList) {
  Start(24);
  if (!registries_) return;
  FindEverywhere("abuse@isp.example");
  const std::string ip = "130.66.76.222";
  contact_cache_->LookupContacts(ip, 0, 0);
  SetDate(ip, "LastUpdate", Day(Today(), -45));
  investigation_.ForgetAnswers();
  registries_->ripe.DefaultAnswer("nothing here\n");
  // A stale row whose new search finds nothing is overwritten with an empty list and today's date.
  // This differs from a new address, for which no row is stored.
  EXPECT_EQ(contact_cache_->LookupContacts(ip, 0, 0), "");
  auto row = contact_cache_->FindRow(ip);
  EXPECT_EQ(row->EMails, "");
  EXPECT_EQ(row->LastUpdate, DateText(Today()));
  // An empty list is never fresh: the next lookup searches again.
  registries_->journal.Clear();
  contact_cache_->LookupContacts(ip, 0, 0);
  EXPECT_FALSE(Asked().empty());
}

TEST_F(ContactLookupTest, ANewAddressAtLevelTwoFillsTheHarderPairAndNoTemplateIs65535) {
  Start(25);
  if (!registries_) return;
  FindEverywhere("abuse@isp.example");
  const std::string ip = "130.66.76.222";
  // Casting -1 to std::uint16_t wraps to 65535. That value is then stored as the TemplateIndex, as
  // the last check shows.
  EXPECT_EQ(contact_cache_->LookupContacts(ip, 2, static_cast<std::uint16_t>(-1)),
            "abuse@isp.example");
  auto row = contact_cache_->FindRow(ip);
  EXPECT_EQ(row->EMails, "");
  EXPECT_EQ(row->LastUpdate, Day(Today(), -31));
  EXPECT_EQ(row->EMails2, "abuse@isp.example");
  EXPECT_EQ(row->LastUpdate2, DateText(Today()));
  EXPECT_EQ(row->Reports, 1);
  EXPECT_EQ(Db().QueryInt("SELECT TemplateIndex FROM IPStats"), 65535);
}

TEST_F(ContactLookupTest, ANestedLookupDuringTheSearchKeepsItsChanges) {
  Start(26);
  if (!registries_) return;
  FindEverywhere("abuse@isp.example");
  const std::string ip = "130.66.76.222";
  // The level-0 and level-2 lookups fill both pairs of the row. Both dates are then moved 40 days
  // back, so every level is stale.
  contact_cache_->LookupContacts(ip, 0, 0);
  contact_cache_->LookupContacts(ip, 2, 0);
  SetDate(ip, "LastUpdate", Day(Today(), -40));
  SetDate(ip, "LastUpdate2", Day(Today(), -40));
  // With no answers held, the outer lookup must wait on the network, and it is during that wait
  // that AntiFreeze calls the dispatcher.
  investigation_.ForgetAnswers();

  // The user starts a harder lookup of the same address while the normal one waits for its
  // first answer; the nested lookup's own question finds the client busy.
  int nested = 0;
  // The dispatcher runs while the outer lookup waits for an answer. Only its first call starts the
  // nested level-2 lookup (nested++ == 0), so later calls and the nested lookup's own waits do not
  // recurse again.
  AntiFreeze::SetDispatcher([&](PumpAmount) {
    if (nested++ == 0) contact_cache_->LookupContacts(ip, 2, 7);
  });
  registries_->ripe.DefaultAnswer("abuse-mailbox: later@isp.example\n");
  EXPECT_EQ(contact_cache_->LookupContacts(ip, 0, 0), "later@isp.example");
  AntiFreeze::SetDispatcher(nullptr);
  // Proves the dispatcher actually ran, so the row checks below do test a nested lookup.
  ASSERT_GT(nested, 0);

  auto row = contact_cache_->FindRow(ip);
  EXPECT_EQ(row->EMails, "later@isp.example");
  EXPECT_EQ(row->LastUpdate, DateText(Today()));
  EXPECT_EQ(row->LastUpdate2, DateText(Today()));  // the nested lookup's write stands
  // Reports and IPStats both count four lookups: the two setup lookups, the nested one and the
  // outer one.
  EXPECT_EQ(row->Reports, 4);
  EXPECT_EQ(StatsRows(), 4);
}

TEST_F(ContactLookupTest, TwoSpellingsOfOneIPv6AddressShareOneRow) {
  Start(41);
  if (!registries_) return;
  FindEverywhere("abuse@hosting.example");
  EXPECT_EQ(contact_cache_->LookupContacts("2A01:4F8:C17:3AB:0:0:0:20", 0, 1),
            "abuse@hosting.example");
  // The upper-case, expanded spelling is put to both registries in its compressed lower-case form.
  EXPECT_EQ(Asked(), (Questions{"arin: 2a01:4f8:c17:3ab::20", "ripe: -r 2a01:4f8:c17:3ab::20"}));

  registries_->journal.Clear();
  // A zero-padded spelling of the same address is served from the cache without any question.
  EXPECT_EQ(contact_cache_->LookupContacts("2a01:04f8:0c17:03ab::0020", 0, 1),
            "abuse@hosting.example");
  EXPECT_EQ(Asked(), Questions{});
  EXPECT_TRUE(contact_cache_->IsCached("2a01:4f8:c17:3ab:0::20"));
  ASSERT_TRUE(contact_cache_->FindRow("2a01:4f8:c17:3ab::20"));
  EXPECT_EQ(contact_cache_->FindRow("2A01:4F8:C17:3AB::20")->Reports, 2);

  SqliteDb db = Db();
  // Only one IPList row exists, stored under the compressed lower-case form. Both lookups are
  // logged in IPStats under that same form.
  EXPECT_EQ(db.QueryString("SELECT group_concat(IP, ';') FROM IPList"), "2a01:4f8:c17:3ab::20");
  EXPECT_EQ(db.QueryString("SELECT group_concat(IP, ';') FROM IPStats"),
            "2a01:4f8:c17:3ab::20;2a01:4f8:c17:3ab::20");
}

}  // namespace
}  // namespace tattlo
