// The statistics window's logic: each count and each page is a job of a worker; its result
// comes back through the worker's post and is dropped when a newer question replaced it.
#include "history/statistics_form.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <sstream>
#include <utility>

#include "history/history_text.h"
#include "text/errors.h"
#include "ui/text_outputs.h"

namespace tattlo {

namespace {

// One UTC day in seconds; the ranges and pages here count days in UTC, never local time.
constexpr std::int64_t kSecondsPerDay = 86400;

// ExportCsv shows this instead of starting a second export while `exporting_` is still set.
constexpr char kTextExportBusy[] = "An export is still being written; try again when it is done.";

// The first second of the earliest day of a range of `days` days ending today (UTC).
std::int64_t RangeStart(std::int64_t now, int days) {
  // The double modulo keeps the remainder non-negative for times before the epoch, where C++ `%`
  // gives a negative result. For example, now 1000000 gives 1000000 % 86400 = 49600, so today
  // starts at 950400, and 7 days start at 950400 - 6 * 86400 = 432000.
  std::int64_t today = now - ((now % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay;
  return today - static_cast<std::int64_t>(days - 1) * kSecondsPerDay;
}

// May only be called inside a catch handler: it rethrows the exception in flight to read its
// message, and a bare `throw;` with no exception calls std::terminate.
std::string ErrorText(const char* what) {
  try {
    throw;
  } catch (const std::exception& e) {
    return std::string(what) + ": " + e.what();
  } catch (...) {
    return std::string(what) + ": unknown error";
  }
}

// Writes the file beside its place and renames it there once whole, so no half-written
// file ever stands under the name chosen.
class WholeFile {
 public:
  // mkstemp replaces the XXXXXX in place and creates the file beside `path_`, so the later rename
  // stays on one file system. The descriptor is closed at once and the file reopened as a stream.
  explicit WholeFile(std::string path) : path_(std::move(path)), temp_(path_ + ".XXXXXX") {
    const int fd = mkstemp(temp_.data());
    if (fd < 0) throw EFileError("Cannot write file " + path_ + ": " + std::strerror(errno));
    close(fd);
    out_.open(temp_, std::ios::binary | std::ios::trunc);
    if (!out_) Fail(errno);
  }
  // Removes the temporary whenever Commit did not finish, including when an exception leaves the
  // export midway.
  ~WholeFile() {
    if (!done_) std::remove(temp_.c_str());
  }
  std::ostream& Out() { return out_; }
  void Commit() {
    // Flushing and checking before close makes a failed write throw before the rename, so a short
    // file never takes the name.
    out_.flush();
    if (!out_) Fail(errno);
    out_.close();
    // A file the user names gets the usual mode, not the temporary file's 0600.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(temp_.c_str(), 0666 & ~mask);
    // rename replaces any file already at `path_` in one step.
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) Fail(errno);
    done_ = true;
  }

 private:
  [[noreturn]] void Fail(int error) {
    // A stream can fail without setting errno; EIO is reported then rather than "Success".
    throw EFileError("Cannot write file " + path_ + ": " + std::strerror(error ? error : EIO));
  }

  std::string path_;
  std::string temp_;
  std::ofstream out_;
  bool done_ = false;
};

}  // namespace

std::optional<int> RangeDays(StatisticsRange range) {
  switch (range) {
    case StatisticsRange::kWeek:
      return 7;
    case StatisticsRange::kMonth:
      return 30;
    case StatisticsRange::kAll:
      // The whole history: nothing reaches CountHistory, and the listings get no `since`.
      break;
  }
  return std::nullopt;
}

std::string UtcDateTimeText(std::int64_t seconds_since_epoch) {
  const std::time_t moment = static_cast<std::time_t>(seconds_since_epoch);
  std::tm utc{};
  // gmtime_r fills the caller's `utc` rather than a shared static, so workers and the window can
  // call this at once.
  gmtime_r(&moment, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

// The case numbers follow the order of kHistoryColumnNames.
std::string HistoryCell(const HistoryEntry& entry, int column) {
  switch (column) {
    case 0:
      return UtcDateTimeText(entry.sent_at);
    case 1:
      return HistoryOutcomeName(entry.outcome);
    case 2:
      return entry.relay;
    case 3:
      return entry.registry;
    case 4:
      return entry.recipients;
    case 5:
      return entry.subject;
    case 6:
      return entry.reply;
    case 7:
      return entry.template_name;
    default:
      return {};
  }
}

std::vector<ChartBar> ChartBars(const HistoryStats& stats) {
  // Over 62 days the label is the "YYYY-MM" prefix. Because per_day runs oldest first, a month's
  // days sit together and each month gets one bar.
  const bool by_month = stats.per_day.size() > kMostDailyBars;
  std::vector<ChartBar> bars;
  for (const DayCount& day : stats.per_day) {
    const std::string label = by_month ? day.day.substr(0, 7) : day.day;
    if (bars.empty() || bars.back().label != label) bars.push_back({label, 0, 0});
    // Anything not failed (accepted, handed over, pending, unknown) goes into `other`.
    bars.back().other += day.reports - day.failed;
    bars.back().failed += day.failed;
  }
  return bars;
}

std::string ChartTitle(const HistoryStats& stats) {
  // Uses the same test as ChartBars, so the title always matches the bars.
  return stats.per_day.size() > kMostDailyBars ? "Reports per month" : "Reports per day";
}

CopiedRows CopyRows(const std::vector<const HistoryEntry*>& rows) {
  std::ostringstream text;
  std::ostringstream csv;
  const std::unique_ptr<HistoryWriter> text_writer = MakeHistoryWriter(HistoryFormat::kText, text);
  const std::unique_ptr<HistoryWriter> csv_writer = MakeHistoryWriter(HistoryFormat::kCsv, csv);
  for (const HistoryEntry* row : rows) {
    text_writer->Write(*row);
    csv_writer->Write(*row);
  }
  // Finish comes before str() so anything a writer holds back reaches the text.
  text_writer->Finish();
  csv_writer->Finish();
  return {text.str(), csv.str()};
}

StatisticsForm::StatisticsForm(WorkerFactory make_worker, StatisticsView& view, StatusLine& status)
    : make_worker_(std::move(make_worker)), view_(view), status_(status) {}

// The workers go before the token of the form's life (they are members declared after it),
// so no worker thread reads it while it goes.
StatisticsForm::~StatisticsForm() { Stop(); }

std::function<void()> StatisticsForm::Guard(std::function<void()> call) const {
  // Only a weak_ptr to `alive_` is kept. Once the form is destroyed the lock fails and the call is
  // skipped.
  return [alive = std::weak_ptr<int>(alive_), call = std::move(call)] {
    if (alive.lock()) call();
  };
}

StatisticsForm::Reply StatisticsForm::ReplyThrough(HistoryWorker* worker) const {
  return [worker, alive = std::weak_ptr<int>(alive_)](std::function<void()> call) {
    // The worker pointer is used only to post; the liveness check runs when the posted call runs.
    worker->PostResult([alive, call = std::move(call)] {
      if (alive.lock()) call();
    });
  };
}

bool StatisticsForm::Busy() const {
  for (const HistoryWorker* worker : {counter_.get(), lister_.get(), exporter_.get()}) {
    if (worker && worker->Busy()) return true;
  }
  // Superseded jobs count too, so a closing window waits for them.
  for (const auto& worker : retired_) {
    if (worker->Busy()) return true;
  }
  return false;
}

void StatisticsForm::Stop() {
  // Only jobs not yet started are dropped. Running jobs and retired workers finish on their own.
  for (HistoryWorker* worker : {counter_.get(), lister_.get(), exporter_.get()}) {
    if (worker) worker->DropPending();
  }
}

void StatisticsForm::ReleaseIdleWorkers() {
  // Destroys the retired workers that have no job left. Each worker gets this through the Guard
  // passed when it is made.
  std::erase_if(retired_, [](const auto& worker) { return !worker->Busy(); });
}

void StatisticsForm::Refresh() {
  Count();
  ListFirstPage();
}

void StatisticsForm::SetRange(StatisticsRange range) {
  if (range == range_) return;
  range_ = range;
  Refresh();
}

void StatisticsForm::SetSearch(const std::string& text) {
  if (text == search_) return;
  search_ = text;
  // Only the listing changes: CountHistory takes no search, so the figures stay as they are.
  ListFirstPage();
}

HistoryQuery StatisticsForm::Query() const {
  HistoryQuery query;
  // `since` is left to the job, which takes it from history.Now() when it runs.
  query.search = search_;
  return query;
}

void StatisticsForm::Count() {
  // A count of the range before that is still on its way is left to finish on its own
  // worker, its result dropped: the new count need not wait for it.
  if (counter_ && counter_->Busy()) retired_.push_back(std::move(counter_));
  // A new worker is made the first time, or after a busy one was retired above.
  if (!counter_) counter_ = make_worker_(Guard([this] { ReleaseIdleWorkers(); }));
  // Each count raises the generation; a result whose generation is no longer current is dropped.
  const std::uint64_t generation = ++count_generation_;
  counting_ = true;
  view_.ShowCounting(range_);
  counter_->Run([this, reply = ReplyThrough(counter_.get()), generation,
                 days = RangeDays(range_)](ReportHistory& history) {
    std::function<void()> result;
    try {
      auto stats = std::make_shared<HistoryStats>(CountHistory(history, days));
      result = [this, generation, stats] {
        if (generation != count_generation_) return;
        counting_ = false;
        stats_ = std::move(*stats);
        view_.ShowStatistics(*stats_);
      };
    } catch (...) {
      // Called inside catch(...), as ErrorText requires.
      result = [this, generation, error = ErrorText("The history could not be counted")] {
        if (generation != count_generation_) return;
        counting_ = false;
        status_.SetStatus(error);
      };
    }
    reply(std::move(result));
  });
}

void StatisticsForm::ListFirstPage() {
  if (lister_ && lister_->Busy()) retired_.push_back(std::move(lister_));
  // Raising the generation drops any earlier page still on its way, including one of a retired
  // lister.
  ++list_generation_;
  rows_.clear();
  more_ = false;
  view_.RowsReset();
  ListPage(std::nullopt);
}

void StatisticsForm::FetchMore() {
  // Nothing happens while a page is on its way, when the last page said there is no more, or when
  // no rows are listed. The next page starts after the last row's sent_at and id.
  if (!CanFetchMore() || rows_.empty()) return;
  ListPage(std::make_pair(rows_.back().sent_at, rows_.back().id));
}

void StatisticsForm::ListPage(std::optional<std::pair<std::int64_t, std::int64_t>> after) {
  if (!lister_) lister_ = make_worker_(Guard([this] { ReleaseIdleWorkers(); }));
  fetching_ = true;
  HistoryQuery query = Query();
  query.after = after;
  // One row more than shown tells whether there are more.
  query.limit = kHistoryPageRows + 1;
  // Pages fetched with FetchMore share the first page's generation, so only a new first page
  // discards them.
  const std::uint64_t generation = list_generation_;
  lister_->Run([this, reply = ReplyThrough(lister_.get()), generation, query,
                days = RangeDays(range_)](ReportHistory& history) mutable {
    std::function<void()> result;
    try {
      if (days) query.since = RangeStart(history.Now(), *days);
      auto page = std::make_shared<std::vector<HistoryEntry>>(history.Entries(query));
      result = [this, generation, page] {
        if (generation != list_generation_) return;
        fetching_ = false;
        // For example, 201 rows mean more exist and the 201st is dropped; 150 rows end the
        // listing.
        more_ = page->size() > static_cast<std::size_t>(kHistoryPageRows);
        if (more_) page->pop_back();
        // The index where the new rows begin, for the view.
        const std::size_t first = rows_.size();
        rows_.insert(rows_.end(), std::make_move_iterator(page->begin()),
                     std::make_move_iterator(page->end()));
        view_.RowsAppended(first, page->size());
      };
    } catch (...) {
      result = [this, generation, error = ErrorText("The history could not be read")] {
        if (generation != list_generation_) return;
        fetching_ = false;
        status_.SetStatus(error);
      };
    }
    reply(std::move(result));
  });
}

void StatisticsForm::ExportCsv(const std::string& path) {
  if (exporting_) {
    status_.SetStatus(kTextExportBusy);
    return;
  }
  if (!exporter_) exporter_ = make_worker_(Guard([this] { ReleaseIdleWorkers(); }));
  exporting_ = true;
  status_.SetStatus("Exporting to " + path + "...");
  // The search and range are taken now, so changing them later does not change a running export.
  exporter_->Run([this, reply = ReplyThrough(exporter_.get()), path, query = Query(),
                  days = RangeDays(range_)](ReportHistory& history) mutable {
    std::string outcome;
    try {
      if (days) query.since = RangeStart(history.Now(), *days);
      WholeFile file(path);
      const std::unique_ptr<HistoryWriter> writer =
          MakeHistoryWriter(HistoryFormat::kCsv, file.Out());
      std::int64_t rows = 0;
      // Rows are written as they are read, so a long history is never held in memory.
      history.ForEach(query, [&](const HistoryEntry& entry) {
        writer->Write(entry);
        ++rows;
      });
      writer->Finish();
      // The file gets its name only after the writer has finished. On any throw, WholeFile's
      // destructor removes the temporary.
      file.Commit();
      outcome = "Exported " + std::to_string(rows) + (rows == 1 ? " report" : " reports") + " to " +
                path + ".";
    } catch (...) {
      outcome = ErrorText("The history could not be exported");
    }
    // No generation check here: every export's outcome reaches the status line and clears
    // `exporting_`.
    reply([this, outcome] {
      exporting_ = false;
      status_.SetStatus(outcome);
    });
  });
}

}  // namespace tattlo
