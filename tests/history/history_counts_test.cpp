// The statistics of a history of known content in a real cache file: the 7-day, 30-day and
// whole ranges with their edges at UTC midnight, days without reports, IPv4 and IPv6
// prefixes, recipient lists with several and repeated domains, failures with SMTP codes and
// with socket errors.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "config/settings.h"
#include "contacts/clock.h"
#include "contacts/contact_cache.h"
#include "history/report_history.h"
#include "investigate/investigation.h"
#include "support/recording_notifier.h"
#include "support/status_recorder.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using namespace std::chrono;
using Counts = std::map<std::string, std::int64_t>;

// A clock whose local time is UTC.
class UtcClock : public Clock {
 public:
  // floor<days> picks the UTC day, and the rest is the time of day: the default now gives
  // 2026-12-13 and 10:00:00.
  LocalDateTime Now() const override {
    const sys_days day = floor<days>(now);
    return {year_month_day(day), hh_mm_ss<seconds>(now - day)};
  }
  // Now and Instant share one field, so the test's day and instant always agree.
  std::chrono::sys_seconds Instant() const override { return now; }
  // With today 2026-12-13, the 7-day range begins 7 December and the 30-day range 14 November.
  sys_seconds now = sys_days(2026y / December / 13d) + hours(10);
};

// Seconds since the epoch of a UTC day and time; At(13 Dec, 9, 59, 59) is one second before now.
std::int64_t At(year_month_day day, int h = 0, int m = 0, int s = 0) {
  return (sys_seconds(sys_days(day)) + hours(h) + minutes(m) + seconds(s))
      .time_since_epoch()
      .count();
}

// The names and counts of a top list, which must come most counted first (ties in any
// order).
Counts Named(const std::vector<CountedName>& names) {
  // Checks the order and collects the names, so lists compare without depending on how ties are
  // ordered.
  Counts counts;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      EXPECT_GE(names[i - 1].count, names[i].count) << names[i].name;
    }
    counts[names[i].name] = names[i].count;
  }
  // The map keeps one entry per name, so a smaller size means a duplicate.
  EXPECT_EQ(counts.size(), names.size()) << "a name listed twice";
  return counts;
}

class HistoryCountsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so each one exists before a later member's constructor
  // takes it.
  HistoryCountsTest()
      : investigation_(config_, status_),
        cache_(dir_.Path(), notifier_, investigation_, clock_, dir_.File(kCacheFileName)),
        history_(cache_, clock_) {}

  // The subject is derived from the relay, and the reply defaults to a success line.
  void Add(std::int64_t sent_at, HistoryOutcome outcome, const std::string& relay,
           const std::string& registry, const std::string& recipients,
           const std::string& reply = "250 2.0.0 Ok") {
    HistoryEntry e;
    e.sent_at = sent_at;
    e.outcome = outcome;
    e.relay = relay;
    e.registry = registry;
    e.recipients = recipients;
    e.reply = reply;
    e.subject = "Spam from " + relay;
    e.origin = "cli";
    history_.Record(e);
  }

  // The history every test counts: today is 2026-12-13 (10:00 UTC).
  void AddKnownHistory() {
    using O = HistoryOutcome;
    // The last 7 days begin at 2026-12-07T00:00:00Z; 8 and 9 December have no report.
    Add(At(2026y / December / 7d), O::kAccepted, "192.0.2.10", "RIPE",
        "abuse@a.example,noc@A.example");
    // Unknown and pending entries have an empty reply.
    Add(At(2026y / December / 10d, 8), O::kUnknown, "203.0.113.9", "APNIC",
        "abuse@apnic-net.example", "");
    Add(At(2026y / December / 11d, 12), O::kFailed, "203.0.113.9", "APNIC",
        "abuse@apnic-net.example", "Socket Error # 10060\r\nConnection timed out.");
    Add(At(2026y / December / 12d, 12), O::kPending, "192.0.2.10", "RIPE", "abuse@a.example", "");
    Add(At(2026y / December / 13d, 1), O::kFailed, "192.0.2.77", "RIPE", "abuse@a.example",
        "550 5.7.1 Message rejected as spam\r\n");
    Add(At(2026y / December / 13d, 9, 59, 59), O::kHandedOver, "198.51.100.7", "LACNIC",
        "abuse@a.example", "Handed over to the mail program");
    // One second before the 7 days; the first second of the 30 days (from 14 November).
    Add(At(2026y / December / 6d, 23, 59, 59), O::kAccepted, "192.0.2.200", "RIPE",
        "abuse@a.example");
    // Mixed separators and b.example named twice in different case.
    Add(At(2026y / November / 14d), O::kFailed, "2001:db8:1:2::5", "ARIN",
        "abuse@b.example, abuse@c.example; Abuse <x@B.EXAMPLE>",
        "550 5.7.1 <abuse@b.example>: Recipient address rejected");
    // Before the 30 days.
    Add(At(2026y / November / 13d, 23, 59, 59), O::kFailed, "2001:db8:1:ffff::1", "",
        "abuse@d.example", "Socket Error # 10061\r\nConnection refused.");
    // The earliest entry, which sets the start of the whole range.
    Add(At(2025y / June / 1d, 18), O::kAccepted, "192.0.2.10", "RIPE", "abuse@a.example");
  }

  testing::TempDir dir_;
  Settings config_{dir_.Path()};
  testing::StatusRecorder status_;
  testing::RecordingNotifier notifier_;
  UtcClock clock_;
  Investigation investigation_;
  ContactCache cache_;
  ReportHistory history_;
};

TEST_F(HistoryCountsTest, TheLastSevenDaysStartAtMidnightSixDaysAgo) {
  AddKnownHistory();
  // Six entries fall between 7 Dec 00:00 and now. Unknown and pending count as unsettled. relays
  // counts the distinct relay addresses: .10, .9, .77 and 100.7 make 4.
  const HistoryStats s = CountHistory(history_, 7);
  EXPECT_EQ(s.from, At(2026y / December / 7d));
  EXPECT_EQ(s.reports, 6);
  EXPECT_EQ(s.accepted, 1);
  EXPECT_EQ(s.handed_over, 1);
  EXPECT_EQ(s.failed, 2);
  EXPECT_EQ(s.unsettled, 2);
  EXPECT_EQ(s.relays, 4);

  std::vector<std::string> days;
  std::vector<std::int64_t> reports, failed;
  for (const DayCount& d : s.per_day) {
    days.push_back(d.day);
    reports.push_back(d.reports);
    failed.push_back(d.failed);
  }
  EXPECT_EQ(days, (std::vector<std::string>{"2026-12-07", "2026-12-08", "2026-12-09", "2026-12-10",
                                            "2026-12-11", "2026-12-12", "2026-12-13"}));
  // 13 December holds the 01:00 entry and the 09:59:59 entry.
  EXPECT_EQ(reports, (std::vector<std::int64_t>{1, 0, 0, 1, 1, 1, 2}));
  EXPECT_EQ(failed, (std::vector<std::int64_t>{0, 0, 0, 0, 1, 0, 1}));

  EXPECT_EQ(Named(s.top_prefixes),
            (Counts{{"192.0.2.0/24", 3}, {"203.0.113.0/24", 2}, {"198.51.100.0/24", 1}}));
  // A report counts a domain once, whatever the letter case and however often it is named.
  EXPECT_EQ(Named(s.top_domains), (Counts{{"a.example", 4}, {"apnic-net.example", 2}}));
  EXPECT_EQ(Named(s.registries), (Counts{{"RIPE", 3}, {"APNIC", 2}, {"LACNIC", 1}}));
  // A reason is the SMTP code pair or the first line of a socket error.
  EXPECT_EQ(Named(s.failure_reasons), (Counts{{"550 5.7.1", 1}, {"Socket Error # 10060", 1}}));
}

TEST_F(HistoryCountsTest, TheLastThirtyDaysStartAtMidnightTwentyNineDaysAgo) {
  AddKnownHistory();
  const HistoryStats s = CountHistory(history_, 30);
  // Compared with the week, this adds the 6 Dec 23:59:59 accepted entry and the 14 Nov failed IPv6
  // entry.
  EXPECT_EQ(s.from, At(2026y / November / 14d));
  EXPECT_EQ(s.reports, 8);
  EXPECT_EQ(s.accepted, 2);
  EXPECT_EQ(s.handed_over, 1);
  EXPECT_EQ(s.failed, 3);
  EXPECT_EQ(s.unsettled, 2);
  EXPECT_EQ(s.relays, 6);
  ASSERT_EQ(s.per_day.size(), 30u);
  EXPECT_EQ(s.per_day.front().day, "2026-11-14");
  EXPECT_EQ(s.per_day.front().reports, 1);
  EXPECT_EQ(s.per_day.front().failed, 1);
  // 14 November plus 22 days is 6 December.
  EXPECT_EQ(s.per_day[22].day, "2026-12-06");
  EXPECT_EQ(s.per_day[22].reports, 1);
  EXPECT_EQ(s.per_day.back().day, "2026-12-13");
  std::int64_t total = 0;
  for (const DayCount& d : s.per_day) total += d.reports;
  EXPECT_EQ(total, s.reports);

  // An IPv6 relay is counted under its /48, here 2001:db8:1::/48.
  EXPECT_EQ(Named(s.top_prefixes), (Counts{{"192.0.2.0/24", 4},
                                           {"203.0.113.0/24", 2},
                                           {"198.51.100.0/24", 1},
                                           {"2001:db8:1::/48", 1}}));
  EXPECT_EQ(
      Named(s.top_domains),
      (Counts{{"a.example", 5}, {"apnic-net.example", 2}, {"b.example", 1}, {"c.example", 1}}));
  EXPECT_EQ(Named(s.registries), (Counts{{"RIPE", 4}, {"APNIC", 2}, {"LACNIC", 1}, {"ARIN", 1}}));
  EXPECT_EQ(Named(s.failure_reasons), (Counts{{"550 5.7.1", 2}, {"Socket Error # 10060", 1}}));
}

TEST_F(HistoryCountsTest, TheWholeHistoryStartsOnTheFirstReportsDay) {
  AddKnownHistory();
  const HistoryStats s = CountHistory(history_, std::nullopt);
  EXPECT_EQ(s.from, At(2025y / June / 1d));
  // Adds the 13 November failure and the June 2025 acceptance, whose empty registry counts as
  // "unknown".
  EXPECT_EQ(s.reports, 10);
  EXPECT_EQ(s.accepted, 3);
  EXPECT_EQ(s.failed, 4);
  EXPECT_EQ(s.relays, 7);
  // 1 June 2025 to 13 December 2026, both included.
  ASSERT_EQ(s.per_day.size(), 561u);
  EXPECT_EQ(s.per_day.front().day, "2025-06-01");
  EXPECT_EQ(s.per_day.front().reports, 1);
  // The two IPv6 relays share their /48.
  EXPECT_EQ(Named(s.top_prefixes), (Counts{{"192.0.2.0/24", 5},
                                           {"203.0.113.0/24", 2},
                                           {"2001:db8:1::/48", 2},
                                           {"198.51.100.0/24", 1}}));
  EXPECT_EQ(Named(s.registries),
            (Counts{{"RIPE", 5}, {"APNIC", 2}, {"LACNIC", 1}, {"ARIN", 1}, {"unknown", 1}}));
  EXPECT_EQ(Named(s.failure_reasons),
            (Counts{{"550 5.7.1", 2}, {"Socket Error # 10060", 1}, {"Socket Error # 10061", 1}}));
}

TEST_F(HistoryCountsTest, AnEmptyHistoryCountsZeroOnEveryDay) {
  // Every day of the range is listed even with no reports.
  const HistoryStats week = CountHistory(history_, 7);
  EXPECT_EQ(week.reports, 0);
  EXPECT_EQ(week.relays, 0);
  ASSERT_EQ(week.per_day.size(), 7u);
  for (const DayCount& d : week.per_day) EXPECT_EQ(d.reports, 0) << d.day;
  EXPECT_TRUE(week.top_prefixes.empty());
  EXPECT_TRUE(week.failure_reasons.empty());
  EXPECT_EQ(CountHistory(history_, std::nullopt).reports, 0);
}

// The recipients field separates addresses by commas, semicolons, blanks or line breaks, and
// takes "Name <address>": every domain of such a list counts, once per report.
TEST_F(HistoryCountsTest, EveryDomainOfARecipientListCounts) {
  // W.example is counted lowercased, and x.example, named twice, counts once.
  Add(At(2026y / December / 12d), HistoryOutcome::kAccepted, "192.0.2.1", "RIPE",
      "abuse@x.example abuse@y.example\r\nnoc@z.example;Abuse Desk <abuse@W.example>, "
      "security@x.example");
  EXPECT_EQ(Named(CountHistory(history_, 7).top_domains),
            (Counts{{"x.example", 1}, {"y.example", 1}, {"z.example", 1}, {"w.example", 1}}));
}

TEST_F(HistoryCountsTest, TopListsKeepTheMostCountedNames) {
  // Network n (1..12) sends n reports.
  for (int n = 1; n <= 12; ++n) {
    for (int k = 0; k < n; ++k) {
      Add(At(2026y / December / 12d, k), HistoryOutcome::kAccepted,
          "198.18." + std::to_string(n) + "." + std::to_string(k + 1), "RIPE",
          "abuse@net" + std::to_string(n) + ".example");
    }
  }
  const HistoryStats s = CountHistory(history_, 7);
  // Counts run from 12 down to 3 here, so the cap keeps ten names.
  ASSERT_EQ(s.top_prefixes.size(), kTopNames);
  EXPECT_EQ(s.top_prefixes.front().name, "198.18.12.0/24");
  EXPECT_EQ(s.top_prefixes.front().count, 12);
  EXPECT_EQ(s.top_prefixes.back().name, "198.18.3.0/24");
  ASSERT_EQ(s.top_domains.size(), kTopNames);
  EXPECT_EQ(s.top_domains.back().name, "net3.example");
  EXPECT_EQ(s.relays, 78);
}

}  // namespace
}  // namespace tattlo
