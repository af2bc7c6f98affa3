// The quick check of the contact cache on a thread of its own.
#include "contacts/background_check.h"

#include <sqlite3.h>
#include <unistd.h>

#include "contacts/cache_schema.h"
#include "contacts/sqlite_db.h"

namespace tattlo {

BackgroundCacheCheck::BackgroundCacheCheck(std::string path, std::function<void()> on_damaged)
    : thread_([this, path = std::move(path), on_damaged = std::move(on_damaged)] {
        Run(path, on_damaged);
      }) {}

BackgroundCacheCheck::~BackgroundCacheCheck() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    if (running_ != nullptr) sqlite3_interrupt(running_);
  }
  Wait();
}

void BackgroundCacheCheck::Wait() {
  if (thread_.joinable()) thread_.join();
}

void BackgroundCacheCheck::Run(const std::string& path, const std::function<void()>& on_damaged) {
  // A missing file is made by the first lookup; there is nothing to check yet.
  if (access(path.c_str(), F_OK) != 0) return;
  bool damaged = false;
  try {
    SqliteDb db(path, SqliteDb::Mode::kReadOnly);
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stopping_) return;
      running_ = db.handle();
    }
    try {
      damaged = !CacheFilePasses(db, true);
    } catch (const ECacheError&) {
      // Interrupted, locked or unreadable: not a finding about the file's state.
    }
    std::lock_guard<std::mutex> hold(lock_);
    running_ = nullptr;
    if (stopping_) return;
  } catch (const ECacheError& e) {
    damaged = e.IsCorruption();
  }
  if (damaged) on_damaged();
}

}  // namespace tattlo
