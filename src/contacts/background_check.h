// The quick check of the contact cache that the desktop program runs once after start, on
// a thread of its own so that a large file never holds up the window.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace tattlo {

class BackgroundCacheCheck {
 public:
  // Starts the quick check of the file at `path` with a read-only connection of its own.
  // `on_damaged` runs on the checking thread when the file fails the check; a file that
  // is missing, locked or cannot be read for another reason is left to the lookups.
  BackgroundCacheCheck(std::string path, std::function<void()> on_damaged);
  // Interrupts a check still running and waits for the thread.
  ~BackgroundCacheCheck();
  BackgroundCacheCheck(const BackgroundCacheCheck&) = delete;
  BackgroundCacheCheck& operator=(const BackgroundCacheCheck&) = delete;

  // Waits for the check to end (for tests).
  void Wait();

 private:
  void Run(const std::string& path, const std::function<void()>& on_damaged);

  std::mutex lock_;
  sqlite3* running_ = nullptr;  // the connection while the check runs
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tattlo
