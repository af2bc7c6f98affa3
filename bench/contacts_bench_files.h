// Helpers of the contact cache benchmarks: a scratch folder and a cache filled with fresh
// rows, written straight through SQLite.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "config/settings.h"
#include "contacts/clock.h"
#include "contacts/contact_cache.h"
#include "contacts/sqlite_db.h"
#include "investigate/investigation.h"
#include "support/temp_dir.h"
#include "ui/text_outputs.h"

namespace tattlo::bench {

// A scratch folder removed at the end: the tests' temporary folder.
using ScratchDir = testing::TempDir;

// The dotted address of row number n.
inline std::string RowAddress(int n) {
  return "10." + std::to_string((n >> 16) & 255) + "." + std::to_string((n >> 8) & 255) + "." +
         std::to_string(n & 255);
}

// A cache file with `rows` rows dated today, in the current format.
inline void FillCache(const std::string& path, int rows) {
  SqliteDb db(path, SqliteDb::Mode::kReadWriteCreate);
  db.Exec(
      "CREATE TABLE IF NOT EXISTS IPList (IP TEXT NOT NULL PRIMARY KEY, EMails TEXT NOT NULL "
      "DEFAULT '', LastUpdate TEXT, EMails2 TEXT NOT NULL DEFAULT '', LastUpdate2 TEXT, "
      "Reports INTEGER NOT NULL DEFAULT 0)");
  db.Exec(
      "CREATE TABLE IF NOT EXISTS IPStats (IP TEXT NOT NULL, LookupTime TEXT NOT NULL, "
      "TemplateIndex INTEGER NOT NULL DEFAULT 65535)");
  db.Exec("PRAGMA user_version = " + std::to_string(kCacheFormat));
  const std::string today = DateText(SystemClock().Now().date);
  db.Exec("BEGIN");
  SqliteStatement insert = db.Prepare("INSERT INTO IPList VALUES (?1, ?2, ?3, '', ?3, 1)");
  for (int n = 0; n < rows; ++n) {
    insert.Bind(1, RowAddress(n))
        .Bind(2, "abuse@net" + std::to_string(n) + ".example")
        .Bind(3, today);
    insert.Run();
    insert.Reset();
  }
  db.Exec("COMMIT");
}

// The cache's search service. Fresh rows never search; a search would make the figures
// meaningless, so every whois server is one where nothing listens: a search fails at once.
class UnusedSearch {
 public:
  explicit UnusedSearch(const std::string& folder) : config_(folder) {
    for (std::string* host :
         {&config_.DefaultWhoisHost, &config_.RipeWhoisHost, &config_.ApnicWhoisHost,
          &config_.JpnicWhoisHost, &config_.LacnicWhoisHost, &config_.BrazilWhoisHost,
          &config_.AbuseWhoisHost}) {
      *host = "127.0.0.1";
    }
  }
  Investigation& Service() { return investigation_; }

 private:
  class Quiet : public StatusLine {
   public:
    void SetStatus(const std::string&) override {}
  };
  Settings config_;
  Quiet status_;
  Investigation investigation_{config_, status_};
};

}  // namespace tattlo::bench
