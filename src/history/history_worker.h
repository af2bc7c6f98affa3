// A thread that reads the report history over a connection of its own to the cache file, so
// that counting a long history, searching it or writing it out never holds up a window.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tattlo {

class Clock;
class Investigation;
class ReportHistory;

// The cache file the worker reads and what its connection needs.
struct HistoryFiles {
  std::string app_path;
  std::string cache_path;        // empty for "Tattlo.db" in the current folder
  Investigation& investigation;  // never asked: the worker only reads the history
  const Clock& clock;            // dates "today" for the counted ranges
};

class HistoryWorker {
 public:
  // Runs a call on the owner's thread (a window's event loop, a test's queue).
  using Post = std::function<void(std::function<void()>)>;
  using Job = std::function<void(ReportHistory&)>;

  // `files` outlives the worker. `job_done` is posted after every job, for an owner that
  // waits until the worker is idle.
  HistoryWorker(HistoryFiles files, Post post, std::function<void()> job_done = {});
  // Drops the jobs not yet started and waits for the one on its way.
  ~HistoryWorker();
  HistoryWorker(const HistoryWorker&) = delete;
  HistoryWorker& operator=(const HistoryWorker&) = delete;

  // Queues a job for the worker's thread, where it runs with the worker's own history; a
  // job posts its results with PostResult. An error that escapes a job is lost, so a job
  // catches its own.
  void Run(Job job);
  // Runs `call` on the owner's thread.
  void PostResult(std::function<void()> call) const { post_(std::move(call)); }
  // Drops the jobs not yet started.
  void DropPending();
  // True while a job runs or waits.
  bool Busy() const;

 private:
  void Loop();

  HistoryFiles files_;
  Post post_;
  std::function<void()> job_done_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool running_job_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: started once everything it reads is set
};

}  // namespace tattlo
