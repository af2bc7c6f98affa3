// The history worker's thread: one connection, one job at a time, in the order given.
#include "history/history_worker.h"

#include <optional>
#include <utility>

#include "contacts/contact_cache.h"
#include "history/report_history.h"
#include "ui/user_notifier.h"

namespace tattlo {

namespace {

// The worker's cache must not open message boxes from its thread: a file it cannot open
// also fails the job's first read, whose error the job hands to its window.
class SilentNotifier : public UserNotifier {
 public:
  MessageResult MessageBox(const std::string&, const std::string&, MessageIcon,
                           MessageButtons) override {
    return MessageResult::kCancel;
  }
  std::optional<std::string> InputBox(const std::string&, const std::string&,
                                      const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> OpenFileDialog(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> FolderDialog(const std::string&, const std::string&) override {
    return std::nullopt;
  }
};

}  // namespace

HistoryWorker::HistoryWorker(HistoryFiles files, Post post, std::function<void()> job_done)
    : files_(std::move(files)),
      post_(std::move(post)),
      job_done_(std::move(job_done)),
      thread_([this] { Loop(); }) {}

HistoryWorker::~HistoryWorker() {
  {
    std::lock_guard lock(mutex_);
    jobs_.clear();
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void HistoryWorker::Run(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void HistoryWorker::DropPending() {
  std::lock_guard lock(mutex_);
  jobs_.clear();
}

bool HistoryWorker::Busy() const {
  std::lock_guard lock(mutex_);
  return running_job_ || !jobs_.empty();
}

void HistoryWorker::Loop() {
  SilentNotifier notifier;
  // Made on this thread: an SQLite connection stays with the thread that uses it.
  ContactCache cache(files_.app_path, notifier, files_.investigation, files_.clock,
                     files_.cache_path);
  // The windows only read the history: a damaged file is left for "cache check" to repair,
  // and a missing one is not made.
  cache.ReadOnly();
  ReportHistory history(cache, files_.clock);
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      running_job_ = true;
    }
    try {
      job(history);
    } catch (...) {
      // A job hands its own errors to its window; one that escapes is dropped here rather
      // than ending the program.
    }
    {
      std::lock_guard lock(mutex_);
      running_job_ = false;
    }
    if (job_done_) post_(job_done_);
  }
}

}  // namespace tattlo
