// The statistics window's logic without the window: the range counted, the figures, and the
// history table, read page by page on worker threads so a long history never stops a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/report_history.h"
#include "history/history_worker.h"

namespace tattlo {

class StatusLine;

// The ranges the window counts; the 30 days are shown first.
enum class StatisticsRange { kWeek = 0, kMonth = 1, kAll = 2 };
inline constexpr const char* kStatisticsRangeNames[] = {"7 days", "30 days", "All"};
inline constexpr StatisticsRange kDefaultStatisticsRange = StatisticsRange::kMonth;
// Days counted, nothing for the whole history.
std::optional<int> RangeDays(StatisticsRange range);

// Shown while the figures are counted anew.
inline constexpr char kTextCounting[] = "Counting...";

// Rows fetched at a time as the table is scrolled.
inline constexpr std::int64_t kHistoryPageRows = 200;

// The table's columns.
inline constexpr const char* kHistoryColumnNames[] = {"Sent (UTC)", "Outcome", "Relay", "Registry",
                                                      "Recipients", "Subject", "Reply", "Template"};
inline constexpr int kHistoryColumns = 8;
// The text of a cell; an unknown column is empty.
std::string HistoryCell(const HistoryEntry& entry, int column);
// "YYYY-MM-DD HH:MM:SS" in UTC.
std::string UtcDateTimeText(std::int64_t seconds_since_epoch);

// One bar of the chart: the reports of a day (or of a month, over a long range).
struct ChartBar {
  std::string label;
  std::int64_t other = 0;  // every report that did not fail
  std::int64_t failed = 0;
};
// The ranges of more days than this are charted by month, so the bars stay readable.
inline constexpr std::size_t kMostDailyBars = 62;
std::vector<ChartBar> ChartBars(const HistoryStats& stats);
// "Reports per day" or "Reports per month", as ChartBars groups them.
std::string ChartTitle(const HistoryStats& stats);

// What the clipboard gets for rows: tab-separated lines for pasting anywhere and CSV.
struct CopiedRows {
  std::string text;
  std::string csv;
};
CopiedRows CopyRows(const std::vector<const HistoryEntry*>& rows);

// The window as the form sees it.
class StatisticsView {
 public:
  virtual ~StatisticsView() = default;
  // The figures are being counted anew; those shown are of the range before.
  virtual void ShowCounting(StatisticsRange range) = 0;
  virtual void ShowStatistics(const HistoryStats& stats) = 0;
  // The table's rows were replaced (a new range or search), or `count` rows were added at
  // `first`.
  virtual void RowsReset() = 0;
  virtual void RowsAppended(std::size_t first, std::size_t count) = 0;
};

class StatisticsForm {
 public:
  // Makes a worker for the form (two at a time, more while superseded counts finish).
  using WorkerFactory = std::function<std::unique_ptr<HistoryWorker>(std::function<void()>)>;

  StatisticsForm(WorkerFactory make_worker, StatisticsView& view, StatusLine& status);
  ~StatisticsForm();
  StatisticsForm(const StatisticsForm&) = delete;
  StatisticsForm& operator=(const StatisticsForm&) = delete;

  // Counts the range shown and lists its first rows (the window's opening, and a refresh).
  void Refresh();
  void SetRange(StatisticsRange range);
  StatisticsRange Range() const { return range_; }
  // Lists the rows whose relay, recipients or subject hold the text.
  void SetSearch(const std::string& text);
  const std::string& Search() const { return search_; }

  // The table's rows, newest first; more are fetched as the table is scrolled.
  const std::vector<HistoryEntry>& Rows() const { return rows_; }
  bool CanFetchMore() const { return more_ && !fetching_; }
  void FetchMore();

  // The figures of the range shown, once counted.
  const std::optional<HistoryStats>& Statistics() const { return stats_; }
  bool Counting() const { return counting_; }
  bool Fetching() const { return fetching_; }
  bool Exporting() const { return exporting_; }
  // True while any worker still works (a closed window waits for this to end).
  bool Busy() const;

  // Writes every row of the range and search (not only those fetched) to `path` as CSV,
  // on a worker; the status line says when it is done or why it failed. The file appears
  // whole or not at all.
  void ExportCsv(const std::string& path);
  // Drops every job not yet started (the window is closing).
  void Stop();

 private:
  HistoryQuery Query() const;
  void Count();
  void ListFirstPage();
  void ListPage(std::optional<std::pair<std::int64_t, std::int64_t>> after);
  void ReleaseIdleWorkers();
  // A call for the form's thread that does nothing once the form is gone.
  std::function<void()> Guard(std::function<void()> call) const;
  // How a job on `worker` hands its result to the form: made on the form's thread, posted
  // by the worker's, run on the form's while the form lives.
  using Reply = std::function<void(std::function<void()>)>;
  Reply ReplyThrough(HistoryWorker* worker) const;

  WorkerFactory make_worker_;
  StatisticsView& view_;
  StatusLine& status_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::unique_ptr<HistoryWorker> counter_;
  std::unique_ptr<HistoryWorker> lister_;
  std::unique_ptr<HistoryWorker> exporter_;
  // Workers whose job was superseded: destroyed once it ends.
  std::vector<std::unique_ptr<HistoryWorker>> retired_;

  StatisticsRange range_ = kDefaultStatisticsRange;
  std::string search_;
  std::optional<HistoryStats> stats_;
  bool counting_ = false;
  std::uint64_t count_generation_ = 0;
  std::vector<HistoryEntry> rows_;
  bool more_ = false;
  bool fetching_ = false;
  std::uint64_t list_generation_ = 0;
  bool exporting_ = false;
};

}  // namespace tattlo
