// The statistics window over a long history, timed: the report window wired as the program
// wires it (offscreen), the "Statistics" command triggered, and the time until the window is
// shown with its figures and first rows; then "All" counted, with the longest pause of the
// event loop meanwhile (the window must stay live). The history is the cache file of the
// current directory; --seed N first fills it with N reports spread over two years.
// Usage: QT_QPA_PLATFORM=offscreen bench_desktop_statistics_tool PROGRAM_DIR [--seed N] [RUNS]
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "contacts/contact_cache.h"
#include "history/report_history.h"
#include "contacts/sqlite_db.h"
#include "net/anti_freeze.h"
#include "qt/qt_platform.h"
#include "report/report_window.h"
#include "history/statistics_window.h"

namespace {

using Steady = std::chrono::steady_clock;

double MsSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// `rows` reports over the last 730 days, in one transaction: relays of 4,000 networks,
// complaint addresses of 3,000 domains, five registries, one in twenty failed.
void Seed(tattlo::ReportHistory& history, std::int64_t rows) {
  static const char* const kRegistries[] = {"ARIN", "RIPE", "APNIC", "LACNIC", ""};
  static const char* const kFailures[] = {"550 5.7.1 Relaying denied", "421 4.7.0 Try later",
                                          "554 5.7.1 Blocked", "Connection refused (10061)"};
  const std::int64_t now = history.Now();
  const std::int64_t span = 730LL * 86400;
  std::uint64_t random = 88172645463325252ULL;
  auto next = [&random] {
    random ^= random << 13;
    random ^= random >> 7;
    random ^= random << 17;
    return random;
  };
  const auto start = Steady::now();
  history.Cache().WithFile([&](tattlo::SqliteDb& db) { db.Exec("BEGIN"); });
  for (std::int64_t i = 0; i < rows; ++i) {
    tattlo::HistoryEntry entry;
    entry.sent_at = now - span + (span * i) / rows;
    const std::uint64_t network = next() % 4000;
    entry.relay = std::to_string(10 + network / 250) + "." + std::to_string(network % 250) + ".7." +
                  std::to_string(next() % 250 + 1);
    entry.registry = kRegistries[network % 5];
    entry.recipients = "abuse@isp" + std::to_string(next() % 3000) + ".example";
    entry.template_name = "SpamReport.txt";
    entry.format = "plain report";
    entry.subject = "Spam report: " + entry.relay;
    const bool failed = next() % 20 == 0;
    entry.outcome = failed ? tattlo::HistoryOutcome::kFailed : tattlo::HistoryOutcome::kAccepted;
    entry.reply = failed ? kFailures[next() % 4] : "250 2.0.0 Ok: queued";
    entry.origin = "bulk";
    history.Record(std::move(entry));
  }
  history.Cache().WithFile([&](tattlo::SqliteDb& db) { db.Exec("COMMIT"); });
  std::printf("seeded %lld reports in %.1f s\n", static_cast<long long>(rows),
              MsSince(start) / 1000);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tattlo;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM_DIR [--seed N] [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string program = std::string(argv[1]) + "/";
  std::int64_t seed = 0;
  int runs = 5;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = std::stoll(argv[++i]);
    } else {
      runs = std::stoi(argv[i]);
    }
  }
  QApplication app(argc, argv);
  AntiFreeze::SetMainThread(std::this_thread::get_id());
  AntiFreeze::SetDispatcher([](PumpAmount) { DispatchPendingEvents(); });
  auto window = std::make_unique<ReportWindow>(program);
  window->show();
  if (seed > 0) {
    ReportHistory history(window->Session().Cache(), ContactCache::DefaultClock());
    Seed(history, seed);
  }
  auto* command = window->findChild<QAction*>("Statistics1");

  // Waits for `done` while the event loop runs; gives the longest gap between two ticks of
  // a 5 ms timer, the longest the window was unresponsive.
  auto wait_for = [](const std::function<bool()>& done) {
    double longest = 0;
    auto last = Steady::now();
    QTimer tick;
    QEventLoop loop;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      longest = std::max(longest, MsSince(last));
      last = Steady::now();
      if (done()) loop.quit();
    });
    tick.start(5);
    loop.exec();
    return longest;
  };

  for (int run = 0; run < runs; ++run) {
    const auto start = Steady::now();
    command->trigger();
    StatisticsWindow* statistics = window->Statistics();
    wait_for([&] {
      return statistics->isVisible() && statistics->Form().Statistics() &&
             !statistics->Form().Counting() && !statistics->Form().Fetching();
    });
    const double open_ms = MsSince(start);
    const auto month_reports = static_cast<long long>(statistics->Form().Statistics()->reports);
    const auto all_start = Steady::now();
    statistics->findChild<QComboBox*>("cboRange")->setCurrentText("All");
    const double pause_ms =
        wait_for([&] { return !statistics->Form().Counting() && !statistics->Form().Fetching(); });
    std::printf(
        "run %d: opened with 30 days counted (%lld reports) and %zu rows in %.1f ms; \"All\" "
        "(%lld reports) counted in %.1f ms, the event loop never paused longer than %.1f ms\n",
        run + 1, month_reports, statistics->Form().Rows().size(), open_ms,
        static_cast<long long>(statistics->Form().Statistics()->reports), MsSince(all_start),
        pause_ms);
    QPointer<StatisticsWindow> closing = statistics;
    statistics->close();
    wait_for([&] { return closing.isNull(); });
  }
  window.reset();
  return 0;
}
