// The statistics window's logic against a real cache file read by real worker threads: the
// ranges' figures, the table's pages and search, Copy's text and the CSV export.
#include "history/statistics_form.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "contacts/contact_cache.h"
#include "investigate/investigation.h"
#include "history/history_text.h"
#include "support/history_fixture.h"
#include "support/recording_notifier.h"
#include "support/status_recorder.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::kKnownReports;
using testing::PostedCalls;
using testing::StillClock;

// Records what the form asks its view to show, so a test can compare it with the form's own
// Statistics() and Rows().
class RecordingView : public StatisticsView {
 public:
  void ShowCounting(StatisticsRange) override { ++counting; }
  void ShowStatistics(const HistoryStats& stats) override { shown.push_back(stats); }
  void RowsReset() override {
    ++resets;
    rows = 0;
  }
  // Each append must start where the table ends, so two pages that overlap or leave a gap fail
  // here. rows follows the table length across resets and appends.
  void RowsAppended(std::size_t first, std::size_t count) override {
    EXPECT_EQ(first, rows);
    rows = first + count;
  }
  int counting = 0;
  std::vector<HistoryStats> shown;
  int resets = 0;
  std::size_t rows = 0;
};

class StatisticsFormTest : public ::testing::Test {
 protected:
  // The members are built in declaration order, each from those above it. The history writes to
  // the cache file in dir_, and the form's workers read that same file.
  StatisticsFormTest()
      : config_(dir_.Path()),
        investigation_(config_, status_),
        cache_(dir_.Path(), notifier_, investigation_, clock_, dir_.File(kCacheFileName)),
        history_(cache_, clock_) {}

  // The form over the cache file, its workers posting to the test's queue.
  std::unique_ptr<StatisticsForm> MakeForm() {
    // The form builds its workers through this factory. Each worker reads the cache file on its
    // own and posts its results to posted_, whose calls run only inside RunUntil on the test's
    // thread. job_done is the form's callback handed to the worker.
    auto make_worker = [this](std::function<void()> job_done) {
      return std::make_unique<HistoryWorker>(
          HistoryFiles{dir_.Path(), dir_.File(kCacheFileName), investigation_, clock_},
          posted_.Poster(), std::move(job_done));
    };
    return std::make_unique<StatisticsForm>(make_worker, view_, form_status_);
  }
  // Opens the form and waits for its figures and first page.
  std::unique_ptr<StatisticsForm> OpenForm() {
    auto form = MakeForm();
    form->Refresh();
    Settle(*form);
    return form;
  }
  void Settle(StatisticsForm& form) {
    // Runs posted calls until neither the count nor a page fetch is under way, and fails the test
    // if RunUntil gives up first.
    ASSERT_TRUE(posted_.RunUntil([&] { return !form.Counting() && !form.Fetching(); }));
  }
  // Rows recorded at one moment, `count` of them, relay 192.0.2.<n % 250>.
  void RecordMany(int count, std::int64_t sent_at) {
    // i % 250 keeps the last octet in 0..249, so rows 0 and 250 share 192.0.2.0. Every row shares
    // one sent_at, which puts page ends among rows sent in the same second.
    for (int i = 0; i < count; ++i) {
      HistoryEntry entry;
      entry.sent_at = sent_at;
      entry.relay = "192.0.2." + std::to_string(i % 250);
      entry.recipients = "abuse@many.example";
      entry.subject = "Report " + std::to_string(i);
      entry.outcome = HistoryOutcome::kAccepted;
      history_.Record(entry);
    }
  }

  testing::TempDir dir_;
  StillClock clock_;
  Settings config_;
  testing::StatusRecorder status_;
  testing::RecordingNotifier notifier_;
  Investigation investigation_;
  ContactCache cache_;
  ReportHistory history_;
  PostedCalls posted_;
  RecordingView view_;
  testing::StatusRecorder form_status_;
};

// The 30 days are checked twice, once as shown on opening and again after the other ranges, so
// returning to a range must give the same figures again.
TEST_F(StatisticsFormTest, EachRangeShowsItsOwnFigures) {
  testing::RecordKnownReports(history_, clock_);
  auto form = OpenForm();
  const struct {
    StatisticsRange range;
    std::int64_t reports, accepted, handed_over, failed, relays;
    std::size_t rows;
  } cases[] = {
      // Shown first: the 30 days.
      {StatisticsRange::kMonth, 5, 2, 1, 2, 5, 5},
      {StatisticsRange::kWeek, 3, 1, 1, 1, 3, 3},
      {StatisticsRange::kAll, 7, 4, 1, 2, 7, 7},
      {StatisticsRange::kMonth, 5, 2, 1, 2, 5, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kStatisticsRangeNames[static_cast<int>(c.range)]);
    form->SetRange(c.range);
    Settle(*form);
    ASSERT_TRUE(form->Statistics());
    const HistoryStats& stats = *form->Statistics();
    EXPECT_EQ(stats.reports, c.reports);
    EXPECT_EQ(stats.accepted, c.accepted);
    EXPECT_EQ(stats.handed_over, c.handed_over);
    EXPECT_EQ(stats.failed, c.failed);
    EXPECT_EQ(stats.relays, c.relays);
    // The table lists the same range, newest first.
    ASSERT_EQ(form->Rows().size(), c.rows);
    EXPECT_EQ(view_.rows, c.rows);
    // In every range the newest report is the one from 192.0.2.10.
    EXPECT_EQ(form->Rows().front().relay, "192.0.2.10");
    for (std::size_t i = 1; i < form->Rows().size(); ++i) {
      EXPECT_GT(form->Rows()[i - 1].sent_at, form->Rows()[i].sent_at);
    }
    EXPECT_FALSE(form->CanFetchMore());
    // The window shows exactly what the core counts for the command line.
    const HistoryStats direct = CountHistory(history_, RangeDays(c.range));
    EXPECT_EQ(view_.shown.back().reports, direct.reports);
    EXPECT_EQ(view_.shown.back().per_day.size(), direct.per_day.size());
  }
  // An empty status line means no range ran into an error.
  EXPECT_EQ(form_status_.Last(), "");
}

// A refresh counts and lists the reports sent since the window opened.
TEST_F(StatisticsFormTest, ARefreshTakesInReportsSentSinceTheWindowOpened) {
  testing::RecordKnownReports(history_, clock_);
  auto form = OpenForm();
  ASSERT_EQ(form->Rows().size(), 5u);
  // Both rows fall 5 seconds before the still clock, so they are in every range and now lead the
  // 30 days' seven rows. They share one second, so the one recorded later, "Report 1", comes
  // first.
  RecordMany(2, clock_.Seconds() - 5);
  form->Refresh();
  Settle(*form);
  EXPECT_EQ(form->Statistics()->reports, 7);
  ASSERT_EQ(form->Rows().size(), 7u);
  EXPECT_EQ(form->Rows()[0].subject, "Report 1");
}

TEST_F(StatisticsFormTest, SearchFiltersTheTableNotTheFigures) {
  testing::RecordKnownReports(history_, clock_);
  auto form = OpenForm();
  const struct {
    const char* search;
    std::vector<std::string> relays;
  } cases[] = {
      {"net-b", {"198.51.100.7", "198.51.100.8"}},      // a recipient's domain
      {"NET-A.EXAMPLE", {"192.0.2.10", "192.0.2.11"}},  // any letter case
      {"203.0.113", {"203.0.113.5"}},                   // the relay; the 30 days only
      {"Spam from 192.0.2.11", {"192.0.2.11"}},         // the subject
      {"nothing like it", {}},
      {"", {"192.0.2.10", "192.0.2.11", "198.51.100.7", "198.51.100.8", "203.0.113.5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    form->SetSearch(c.search);
    Settle(*form);
    std::vector<std::string> relays;
    for (const HistoryEntry& row : form->Rows()) relays.push_back(row.relay);
    EXPECT_EQ(relays, c.relays);
    // A search narrows only the rows; the range's figures stay at its 5 reports.
    EXPECT_EQ(form->Statistics()->reports, 5);
  }
}

// The table never holds more than it was scrolled to, and paging neither loses nor repeats
// a row, even where a page ends among rows sent in the same second.
TEST_F(StatisticsFormTest, PagesFollowOneAnotherWithoutGapsOrRepeats) {
  // Two full pages and 50 more rows, all in one second, so every page boundary falls among rows
  // whose sent_at ties.
  RecordMany(2 * static_cast<int>(kHistoryPageRows) + 50, clock_.Seconds() - 60);
  auto form = OpenForm();
  EXPECT_EQ(form->Rows().size(), static_cast<std::size_t>(kHistoryPageRows));
  EXPECT_TRUE(form->CanFetchMore());
  while (form->CanFetchMore()) {
    form->FetchMore();
    // While a page is on its way CanFetchMore is false, so no second fetch can overlap it.
    EXPECT_FALSE(form->CanFetchMore());  // one page at a time
    Settle(*form);
  }
  ASSERT_EQ(form->Rows().size(), static_cast<std::size_t>(2 * kHistoryPageRows + 50));
  EXPECT_EQ(view_.rows, form->Rows().size());
  std::vector<std::int64_t> ids;
  for (const HistoryEntry& row : form->Rows()) ids.push_back(row.id);
  // Ids that strictly fall across the whole table prove no row repeats. A total of 2 *
  // kHistoryPageRows + 50 proves none was lost.
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i - 1], ids[i]);
}

// A newer question replaces one on its way: only the last range's figures and the last
// search's rows are shown.
TEST_F(StatisticsFormTest, ALaterQuestionWinsOverOneOnItsWay) {
  testing::RecordKnownReports(history_, clock_);
  // MakeForm rather than OpenForm, so every request is issued before any result has been run. The
  // week with "net-b" gives 3 reports and a single row.
  auto form = MakeForm();
  form->Refresh();
  form->SetRange(StatisticsRange::kAll);
  form->SetRange(StatisticsRange::kWeek);
  form->SetSearch("net-a");
  form->SetSearch("net-b");
  Settle(*form);
  ASSERT_FALSE(view_.shown.empty());
  EXPECT_EQ(view_.shown.back().reports, 3);
  EXPECT_EQ(form->Statistics()->reports, 3);
  ASSERT_EQ(form->Rows().size(), 1u);
  EXPECT_EQ(form->Rows()[0].relay, "198.51.100.7");
  // The superseded workers go once their reads end.
  ASSERT_TRUE(posted_.RunUntil([&] { return !form->Busy(); }));
}

TEST_F(StatisticsFormTest, ExportWritesEveryRowOfTheRangeAndSearchNotOnlyThoseFetched) {
  // kHistoryPageRows + 30 matching rows are more than one page, so the table fetches fewer rows
  // than the export must write.
  RecordMany(static_cast<int>(kHistoryPageRows) + 30, clock_.Seconds() - 60);
  testing::RecordKnownReports(history_, clock_);
  auto form = OpenForm();
  form->SetRange(StatisticsRange::kAll);
  form->SetSearch("many.example");
  Settle(*form);
  ASSERT_LT(form->Rows().size(), static_cast<std::size_t>(kHistoryPageRows + 30));

  const std::string path = dir_.File("history.csv");
  form->ExportCsv(path);
  ASSERT_TRUE(posted_.RunUntil([&] { return !form->Exporting(); }));
  EXPECT_EQ(form_status_.Last(),
            "Exported " + std::to_string(kHistoryPageRows + 30) + " reports to " + path + ".");
  // The expected file is written straight from the history with the same search, so the export
  // must hold every matching row, not only those shown.
  HistoryQuery query;
  query.search = "many.example";
  std::ostringstream expected;
  auto writer = MakeHistoryWriter(HistoryFormat::kCsv, expected);
  history_.ForEach(query, [&](const HistoryEntry& entry) { writer->Write(entry); });
  writer->Finish();
  EXPECT_EQ(dir_.Read("history.csv"), expected.str());
  struct stat file {};
  ASSERT_EQ(stat(path.c_str(), &file), 0);
  // 0044 masks the group and other read bits.
  EXPECT_NE(file.st_mode & 0044, 0u);  // readable as any file the user writes, not 0600
}

TEST_F(StatisticsFormTest, AnExportThatCannotBeWrittenSaysWhyAndLeavesNoFile) {
  testing::RecordKnownReports(history_, clock_);
  auto form = OpenForm();
  const std::string path = dir_.File("no such folder/history.csv");
  form->ExportCsv(path);
  ASSERT_TRUE(posted_.RunUntil([&] { return !form->Exporting(); }));
  EXPECT_EQ(
      form_status_.Last().rfind("The history could not be exported: Cannot write file " + path, 0),
      0u)
      << form_status_.Last();
  // The export does not create a missing folder.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("no such folder")));
  // A folder under the chosen name stays as it was, and no part-written file is left.
  dir_.MakeDir("folder.csv");
  // A path naming a folder must fail the same way without replacing that folder.
  form->ExportCsv(dir_.File("folder.csv"));
  ASSERT_TRUE(posted_.RunUntil([&] { return !form->Exporting(); }));
  EXPECT_NE(form_status_.Last().find("could not be exported"), std::string::npos)
      << form_status_.Last();
  EXPECT_TRUE(std::filesystem::is_directory(dir_.File("folder.csv")));
  // No file whose name begins with "folder.csv." may be left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
    EXPECT_EQ(entry.path().filename().string().rfind("folder.csv.", 0), std::string::npos)
        << entry.path();
  }
}

TEST_F(StatisticsFormTest, ACacheFileThatCannotBeReadIsSaidInTheStatusLine) {
  auto make_worker = [this](std::function<void()> job_done) {
    // The workers are pointed at a file in a folder that does not exist. The form then shows no
    // figures and no rows, only the error.
    return std::make_unique<HistoryWorker>(
        HistoryFiles{dir_.Path(), dir_.File("missing/Tattlo.db"), investigation_, clock_},
        posted_.Poster(), std::move(job_done));
  };
  StatisticsForm form(make_worker, view_, form_status_);
  form.Refresh();
  Settle(form);
  EXPECT_FALSE(form.Statistics());
  EXPECT_TRUE(form.Rows().empty());
  EXPECT_EQ(form_status_.Last().rfind("The history could not be", 0), 0u) << form_status_.Last();
}

// The window only reads the history: a damaged file is said to be so, with the way to
// repair it, and left exactly as it was.
TEST_F(StatisticsFormTest, ADamagedCacheFileIsSaidAndLeftAsItIs) {
  RecordMany(50, clock_.Seconds() - 3600);
  cache_.Checkpoint();
  const std::string path = dir_.File(kCacheFileName);
  {
    // Opening for both in and out writes the first 16 bytes in place without truncating the file.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.write("not a database!!", 16);
  }
  const std::string damaged = testing::ReadFile(path);
  auto form = OpenForm();
  EXPECT_FALSE(form->Statistics());
  EXPECT_TRUE(form->Rows().empty());
  EXPECT_NE(form_status_.Last().find(path + " is damaged. \"tattlo-cli cache check\" repairs it"),
            std::string::npos)
      << form_status_.Last();
  // Destroying the form first ends its workers, so the check sees the file after every reader is
  // gone.
  form.reset();
  EXPECT_EQ(testing::ReadFile(path), damaged);
  // No ".damaged" copy is made beside it either.
  EXPECT_FALSE(std::filesystem::exists(path + ".damaged"));
}

TEST(StatisticsChartTest, ShortRangesAreChartedByDayLongOnesByMonth) {
  // Each day holds 3 reports, 1 of them failed, so each day bar has other 2 and failed 1.
  const auto stats_of = [](int days) {
    HistoryStats stats;
    for (int i = 0; i < days; ++i) {
      const auto day =
          std::chrono::sys_days(std::chrono::year(2026) / 1 / 1) + std::chrono::days(i);
      stats.per_day.push_back({DateText(std::chrono::year_month_day(day)), 3, 1});
    }
    return stats;
  };
  // Up to kMostDailyBars days are charted one bar a day. One day more switches to months, starting
  // with January: 31 days give other 62 and failed 31. The 730 days span 24 months, and no days
  // give no bars.
  const struct {
    int days;
    std::size_t bars;
    const char* title;
    const char* first_label;
    std::int64_t first_other, first_failed;
  } cases[] = {
      {7, 7, "Reports per day", "2026-01-01", 2, 1},
      {30, 30, "Reports per day", "2026-01-01", 2, 1},
      {static_cast<int>(kMostDailyBars), kMostDailyBars, "Reports per day", "2026-01-01", 2, 1},
      {static_cast<int>(kMostDailyBars) + 1, 3, "Reports per month", "2026-01", 62, 31},
      {730, 24, "Reports per month", "2026-01", 62, 31},
      {0, 0, "Reports per day", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    const HistoryStats stats = stats_of(c.days);
    const std::vector<ChartBar> bars = ChartBars(stats);
    EXPECT_EQ(bars.size(), c.bars);
    EXPECT_EQ(ChartTitle(stats), c.title);
    if (bars.empty()) continue;
    EXPECT_EQ(bars[0].label, c.first_label);
    EXPECT_EQ(bars[0].other, c.first_other);
    EXPECT_EQ(bars[0].failed, c.first_failed);
  }
}

TEST(StatisticsCopyTest, RowsAreCopiedAsTabSeparatedLinesAndAsCsv) {
  HistoryEntry first;
  first.id = 7;
  first.sent_at = 1765620000;  // 2025-12-13 10:00:00 UTC
  first.relay = "192.0.2.10";
  first.registry = "ARIN";
  first.recipients = "abuse@net-a.example, noc@net-a.example";
  first.subject = "Spam, \"quoted\"";
  first.outcome = HistoryOutcome::kAccepted;
  HistoryEntry second = first;
  second.id = 8;
  second.relay = "198.51.100.7";
  second.outcome = HistoryOutcome::kFailed;
  // CopyRows must give exactly what the text and CSV history writers give for the same rows.
  const CopiedRows copied = CopyRows({&first, &second});

  std::ostringstream text;
  std::ostringstream csv;
  auto text_writer = MakeHistoryWriter(HistoryFormat::kText, text);
  auto csv_writer = MakeHistoryWriter(HistoryFormat::kCsv, csv);
  for (const HistoryEntry* row : {&first, &second}) {
    text_writer->Write(*row);
    csv_writer->Write(*row);
  }
  text_writer->Finish();
  csv_writer->Finish();
  EXPECT_EQ(copied.text, text.str());
  EXPECT_EQ(copied.csv, csv.str());
  // The text form separates cells by tabs. The CSV quotes a cell that holds a comma and doubles
  // its quotes.
  EXPECT_NE(copied.text.find("192.0.2.10\tARIN\t"), std::string::npos) << copied.text;
  EXPECT_NE(copied.csv.find("\"Spam, \"\"quoted\"\"\""), std::string::npos) << copied.csv;
  EXPECT_EQ(UtcDateTimeText(first.sent_at), "2025-12-13 10:00:00");
  // Column 1 holds the outcome's word.
  EXPECT_EQ(HistoryCell(second, 1), "failed");
}

}  // namespace
}  // namespace tattlo
