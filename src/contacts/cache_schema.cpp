// The layout of the contact cache file.
#include "contacts/cache_schema.h"

#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "contacts/tdm.h"

namespace tattlo {

namespace {

constexpr char kCreateIPList[] =
    "CREATE TABLE IF NOT EXISTS IPList ("
    "IP TEXT NOT NULL PRIMARY KEY, "
    "EMails TEXT NOT NULL DEFAULT '', "
    "LastUpdate TEXT, "
    "EMails2 TEXT NOT NULL DEFAULT '', "
    "LastUpdate2 TEXT, "
    "Reports INTEGER NOT NULL DEFAULT 0)";

constexpr char kCreateIPStats[] =
    "CREATE TABLE IF NOT EXISTS IPStats ("
    "IP TEXT NOT NULL, "
    "LookupTime TEXT NOT NULL, "
    "TemplateIndex INTEGER NOT NULL DEFAULT 65535)";

// Current columns with the value a row takes when an older table lacks the column.
struct Column {
  const char* name;
  const char* fallback;
};
constexpr Column kIPListColumns[] = {{"IP", "NULL"},          {"EMails", "''"},
                                     {"LastUpdate", "NULL"},  {"EMails2", "''"},
                                     {"LastUpdate2", "NULL"}, {"Reports", "0"}};
constexpr Column kIPStatsColumns[] = {
    {"IP", "NULL"}, {"LookupTime", "''"}, {"TemplateIndex", "65535"}};

std::set<std::string> ColumnsOf(SqliteDb& db, const std::string& table) {
  std::set<std::string> names;
  SqliteStatement info = db.Prepare("SELECT name FROM pragma_table_info(?1)");
  info.Bind(1, table);
  while (info.Step()) names.insert(info.Text(0));
  info.Reset();
  return names;
}

// The select list that reads a table of any known format in the current column order.
template <size_t N>
std::string SelectList(const std::set<std::string>& present, const Column (&columns)[N]) {
  std::string list;
  for (const Column& column : columns) {
    if (!list.empty()) list += ", ";
    list += present.count(column.name) ? column.name : column.fallback;
  }
  return list;
}

bool HasEveryColumn(const std::set<std::string>& present, const auto& columns) {
  for (const Column& column : columns) {
    if (!present.count(column.name)) return false;
  }
  return true;
}

void Upgrade(SqliteDb& db) {
  const std::set<std::string> iplist = ColumnsOf(db, "IPList");
  const std::set<std::string> ipstats = ColumnsOf(db, "IPStats");
  if (!iplist.empty() && !HasEveryColumn(iplist, kIPListColumns)) {
    // Rebuilt rather than altered so the columns keep the order rows are written in.
    db.Exec("ALTER TABLE IPList RENAME TO IPList_old");
    db.Exec(kCreateIPList);
    db.Exec("INSERT OR IGNORE INTO IPList SELECT " + SelectList(iplist, kIPListColumns) +
            " FROM IPList_old WHERE IP IS NOT NULL");
    db.Exec("DROP TABLE IPList_old");
  }
  if (!ipstats.empty() && !HasEveryColumn(ipstats, kIPStatsColumns)) {
    db.Exec("ALTER TABLE IPStats RENAME TO IPStats_old");
    db.Exec(kCreateIPStats);
    db.Exec("INSERT INTO IPStats SELECT " + SelectList(ipstats, kIPStatsColumns) +
            " FROM IPStats_old WHERE IP IS NOT NULL");
    db.Exec("DROP TABLE IPStats_old");
  }
  CreateCacheTables(db);
  db.Exec("PRAGMA user_version = " + std::to_string(kCacheFormat));
}

// Inserts the rows of one table from `damaged` in rowid order. A read that meets a damaged
// page is retried further on, with a growing step, until the last rowid is passed.
template <size_t N>
void SalvageTable(SqliteDb& damaged, SqliteDb& fresh, const std::string& table,
                  const Column (&columns)[N], const std::string& insert_sql) {
  std::set<std::string> present;
  try {
    present = ColumnsOf(damaged, table);
  } catch (const ECacheError&) {
    return;
  }
  if (present.empty()) return;
  std::int64_t last = std::numeric_limits<std::int64_t>::max() / 2;
  try {
    last = damaged.QueryInt("SELECT max(rowid) FROM " + table);
  } catch (const ECacheError&) {
  }
  SqliteStatement read = damaged.Prepare("SELECT rowid, " + SelectList(present, columns) +
                                         " FROM " + table + " WHERE rowid >= ?1 ORDER BY rowid");
  SqliteStatement insert = fresh.Prepare(insert_sql);
  std::int64_t next = std::numeric_limits<std::int64_t>::min();
  std::int64_t step = 1;
  while (next <= last) {
    try {
      read.Bind(1, next);
      while (read.Step()) {
        next = read.Int(0) + 1;
        step = 1;
        if (read.IsNull(1)) continue;
        for (int i = 0; i < static_cast<int>(N); ++i) {
          if (read.IsNull(i + 1)) {
            insert.BindNull(i + 1);
          } else {
            insert.Bind(i + 1, read.Text(i + 1));
          }
        }
        insert.Run();
        insert.Reset();
      }
      read.Reset();
      return;
    } catch (const ECacheError& e) {
      read.Reset();
      insert.Reset();
      if (!e.IsCorruption()) throw;
      if (next == std::numeric_limits<std::int64_t>::min()) next = 0;
      if (next > last - step) return;
      next += step;
      step *= 2;
    }
  }
}

}  // namespace

void CreateCacheTables(SqliteDb& db) {
  db.Exec(kCreateIPList);
  db.Exec(kCreateIPStats);
}

void EnsureCacheFormat(SqliteDb& db) {
  std::int64_t format = db.QueryInt("PRAGMA user_version");
  if (format == kCacheFormat) return;
  if (format > kCacheFormat) {
    throw ECacheError(SQLITE_CANTOPEN, "Contact cache " + db.path() + " has format " +
                                           std::to_string(format) +
                                           ", which is newer than this program's format " +
                                           std::to_string(kCacheFormat) + ".");
  }
  db.Exec("BEGIN IMMEDIATE");
  try {
    // Another program may have upgraded the file while this one waited for the lock.
    format = db.QueryInt("PRAGMA user_version");
    if (format < kCacheFormat) Upgrade(db);
    db.Exec("COMMIT");
  } catch (...) {
    try {
      db.Exec("ROLLBACK");
    } catch (const ECacheError&) {
    }
    throw;
  }
}

void SalvageCacheRows(SqliteDb& damaged, SqliteDb& fresh) {
  SalvageTable(damaged, fresh, "IPList", kIPListColumns,
               "INSERT OR IGNORE INTO IPList (IP, EMails, LastUpdate, EMails2, LastUpdate2, "
               "Reports) VALUES (?1, ifnull(?2, ''), ?3, ifnull(?4, ''), ?5, ifnull(?6, 0))");
  SalvageTable(damaged, fresh, "IPStats", kIPStatsColumns,
               "INSERT INTO IPStats (IP, LookupTime, TemplateIndex) "
               "VALUES (?1, ifnull(?2, ''), ifnull(?3, 65535))");
}

}  // namespace tattlo
