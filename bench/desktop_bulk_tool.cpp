// The desktop program's bulk run, timed: the report window, the investigation window's host
// and the contact cache wired as the program wires them (offscreen), a run started on
// FOLDER as if the user had chosen it, and the program's resident size before and after.
// Run it from the current directory that holds the cache, as the program runs.
// Usage: QT_QPA_PLATFORM=offscreen bench_desktop_bulk_tool PROGRAM_DIR FOLDER [PNG]
// With PNG, a picture of the window is taken when half the files are done.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "qt/qt_platform.h"
#include "net/anti_freeze.h"
#include "report/report_window.h"

namespace {

// A figure of /proc/self/status in KiB (VmRSS now, VmHWM the peak).
long StatusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tattlo;
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s PROGRAM_DIR FOLDER [PNG]\n", argv[0]);
    return 2;
  }
  const std::string program = std::string(argv[1]) + "/";
  const std::string folder = argv[2];
  QApplication app(argc, argv);
  AntiFreeze::SetMainThread(std::this_thread::get_id());
  AntiFreeze::SetDispatcher([](PumpAmount) { DispatchPendingEvents(); });
  auto window = std::make_unique<ReportWindow>(program);
  window->show();

  long rss_start = 0;
  std::chrono::steady_clock::time_point start;
  QTimer::singleShot(0, [&] {
    rss_start = StatusKiB("VmRSS");
    start = std::chrono::steady_clock::now();
    window->Bulk().Start(folder);
  });
  QTimer watch;
  bool grabbed = argc != 4;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!window->Bulk().Active()) QCoreApplication::quit();
    if (!grabbed && window->Bulk().FilesDone() * 2 >= window->Bulk().FilesFound()) {
      grabbed = true;
      window->grab().save(QString::fromLocal8Bit(argv[3]));
    }
  });
  watch.start(5);
  QApplication::exec();

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const size_t files = window->Bulk().FilesDone();
  std::printf(
      "%zu files in %.2f s: %.0f per second; resident %ld KiB at the start, %ld KiB "
      "at the end, peak %ld KiB; status \"%s\"\n",
      files, seconds, static_cast<double>(files) / seconds, rss_start, StatusKiB("VmRSS"),
      StatusKiB("VmHWM"), window->StatusText().c_str());
  window.reset();
  return 0;
}
