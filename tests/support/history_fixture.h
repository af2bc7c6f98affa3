// A report history of known content in a temporary cache file, for the statistics tests:
// seven reports over a year and a half, dated by a fixed clock (2026-12-13 10:00 UTC).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "contacts/clock.h"
#include "history/report_history.h"
#include "history/history_worker.h"

namespace tattlo::testing {

// A clock that stands still at 2026-12-13 10:00, counted as UTC.
class StillClock : public Clock {
 public:
  LocalDateTime Now() const override {
    using namespace std::chrono;
    const sys_days day = floor<days>(now);
    return {year_month_day(day), hh_mm_ss<seconds>(now - day)};
  }
  std::int64_t Seconds() const { return now.time_since_epoch().count(); }
  std::chrono::sys_seconds now =
      std::chrono::sys_days(std::chrono::year(2026) / 12 / 13) + std::chrono::hours(10);
};

// The known rows, `days_ago` before the clock's moment.
struct KnownReport {
  int days_ago;
  const char* relay;
  const char* registry;
  const char* recipients;
  HistoryOutcome outcome;
  const char* reply;
};
inline constexpr KnownReport kKnownReports[] = {
    {0, "192.0.2.10", "ARIN", "abuse@net-a.example", HistoryOutcome::kAccepted, "250 2.0.0 Ok"},
    {1, "192.0.2.11", "ARIN", "abuse@net-a.example", HistoryOutcome::kFailed,
     "550 5.7.1 Relaying denied"},
    {3, "198.51.100.7", "RIPE", "abuse@net-b.example, noc@net-b.example",
     HistoryOutcome::kHandedOver, "Handed over to the mail program"},
    {10, "198.51.100.8", "RIPE", "abuse@net-b.example", HistoryOutcome::kAccepted, "250 Ok"},
    {20, "203.0.113.5", "APNIC", "abuse@net-c.example", HistoryOutcome::kFailed,
     "421 4.7.0 Try again later"},
    {100, "203.0.113.6", "APNIC", "abuse@net-c.example", HistoryOutcome::kAccepted, "250 Ok"},
    {400, "2001:db8::25", "", "abuse@net-d.example", HistoryOutcome::kAccepted, "250 Ok"},
};

// Writes the known rows (subject "Spam from <relay>", template VirusReport.txt).
inline void RecordKnownReports(ReportHistory& history, const StillClock& clock) {
  for (const KnownReport& known : kKnownReports) {
    HistoryEntry entry;
    entry.sent_at = clock.Seconds() - static_cast<std::int64_t>(known.days_ago) * 86400 - 3600;
    entry.relay = known.relay;
    entry.registry = known.registry;
    entry.recipients = known.recipients;
    entry.template_name = "VirusReport.txt";
    entry.format = "plain report";
    entry.subject = std::string("Spam from ") + known.relay;
    entry.outcome = known.outcome;
    entry.reply = known.reply;
    entry.origin = "window";
    history.Record(entry);
  }
}

// Calls posted by history workers, run on the test's thread when it waits for them.
class PostedCalls {
 public:
  HistoryWorker::Post Poster() {
    return [this](std::function<void()> call) {
      {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
      }
      posted_.notify_all();
    };
  }
  // Runs posted calls until `done` holds; false when it does not within ten seconds.
  bool RunUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      std::function<void()> call;
      {
        std::unique_lock lock(mutex_);
        if (!posted_.wait_until(lock, end, [this] { return !calls_.empty(); })) return false;
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      call();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> calls_;
};

}  // namespace tattlo::testing
