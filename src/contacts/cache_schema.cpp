// The layout of the contact cache file.
#include "contacts/cache_schema.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contacts/contact_cache.h"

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

// What each registry was asked and what it answered, one row per question or answer, kept
// for a day; and the registries resting after a refusal. Times are seconds since the epoch.
constexpr char kCreateRegistryUse[] =
    "CREATE TABLE IF NOT EXISTS RegistryUse ("
    "Registry TEXT NOT NULL, "
    "At INTEGER NOT NULL, "
    "Questions INTEGER NOT NULL DEFAULT 0, "
    "Personal INTEGER NOT NULL DEFAULT 0)";
constexpr char kCreateRegistryUseIndex[] =
    "CREATE INDEX IF NOT EXISTS RegistryUseAt ON RegistryUse (Registry, At)";
constexpr char kCreateRegistryRest[] =
    "CREATE TABLE IF NOT EXISTS RegistryRest ("
    "Registry TEXT NOT NULL PRIMARY KEY, "
    "Until INTEGER NOT NULL, "
    "Reason TEXT NOT NULL DEFAULT '')";

// The reports sent, one row each, never aged out. SentAt is seconds since the epoch (UTC);
// Prefix and Domains are the relay's network and the recipients' domains, kept with the
// row so the statistics count them without taking every row apart.
constexpr char kCreateReportHistory[] =
    "CREATE TABLE IF NOT EXISTS ReportHistory ("
    "Id INTEGER PRIMARY KEY, "
    "SentAt INTEGER NOT NULL, "
    "Relay TEXT NOT NULL DEFAULT '', "
    "Prefix TEXT NOT NULL DEFAULT '', "
    "Registry TEXT NOT NULL DEFAULT '', "
    "Recipients TEXT NOT NULL DEFAULT '', "
    "Domains TEXT NOT NULL DEFAULT '', "
    "Template TEXT NOT NULL DEFAULT '', "
    "Format TEXT NOT NULL DEFAULT '', "
    "Subject TEXT NOT NULL DEFAULT '', "
    "Outcome TEXT NOT NULL DEFAULT 'pending', "
    "Reply TEXT NOT NULL DEFAULT '', "
    "MessageId TEXT NOT NULL DEFAULT '', "
    "MessageDate TEXT NOT NULL DEFAULT '', "
    "Sha256 TEXT NOT NULL DEFAULT '', "
    "Origin TEXT NOT NULL DEFAULT '', "
    "FileKey TEXT NOT NULL DEFAULT '')";
constexpr const char* kCreateReportHistoryIndexes[] = {
    "CREATE INDEX IF NOT EXISTS ReportHistorySentAt ON ReportHistory (SentAt)",
    "CREATE INDEX IF NOT EXISTS ReportHistoryRelay ON ReportHistory (Relay, SentAt)",
    "CREATE INDEX IF NOT EXISTS ReportHistorySha256 ON ReportHistory (Sha256)",
    ("CREATE INDEX IF NOT EXISTS ReportHistoryMessageId ON ReportHistory (MessageId) "
     "WHERE MessageId <> ''"),
};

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
constexpr Column kRegistryUseColumns[] = {
    {"Registry", "NULL"}, {"At", "NULL"}, {"Questions", "0"}, {"Personal", "0"}};
constexpr Column kRegistryRestColumns[] = {{"Registry", "NULL"}, {"Until", "0"}, {"Reason", "''"}};
constexpr Column kReportHistoryColumns[] = {
    {"Id", "NULL"},      {"SentAt", "NULL"},    {"Relay", "''"},   {"Prefix", "''"},
    {"Registry", "''"},  {"Recipients", "''"},  {"Domains", "''"}, {"Template", "''"},
    {"Format", "''"},    {"Subject", "''"},     {"Outcome", "''"}, {"Reply", "''"},
    {"MessageId", "''"}, {"MessageDate", "''"}, {"Sha256", "''"},  {"Origin", "''"},
    {"FileKey", "''"}};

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

// Copies the readable rows of one table of a damaged file, in rowid order. The position
// read next only ever grows, so the copy ends; where a damaged page stops the reading, the
// next position whose page can be read is searched for exactly, position by position, as
// long as the file's size could account for rows there (rows are dense in files this
// program writes); past that budget the search bisects, which may pass over a readable
// page between two damaged ones but ends after a few dozen reads.
class TableSalvage {
 public:
  TableSalvage(SqliteDb& damaged, SqliteDb& fresh, const std::string& table,
               const std::string& select_list, std::size_t columns, const std::string& insert_sql,
               std::int64_t probe_budget)
      : columns_(columns),
        budget_(probe_budget),
        read_(damaged.Prepare("SELECT rowid, " + select_list + " FROM " + table +
                              " WHERE rowid >= ?1 ORDER BY rowid")),
        read_one_(damaged.Prepare("SELECT rowid, " + select_list + " FROM " + table +
                                  " WHERE rowid = ?1")),
        probe_(damaged.Prepare("SELECT rowid FROM " + table +
                               " WHERE rowid >= ?1 ORDER BY rowid LIMIT 1")),
        insert_(fresh.Prepare(insert_sql)) {
    try {
      SqliteStatement last = damaged.Prepare("SELECT max(rowid) FROM " + table);
      if (last.Step() && !last.IsNull(0)) last_ = last.Int(0);
      last.Reset();
    } catch (const ECacheError& e) {
      if (!e.IsCorruption()) throw;
    }
  }

  void Run(SalvageCount& count) {
    std::int64_t next = kFirst;
    for (;;) {
      const ReadEnd end = ReadFrom(next, count);
      if (end == ReadEnd::kDone) return;
      // The reading broke off at `next`: either its page cannot be read, or the row found
      // there has damaged data (or could not be stepped to).
      const Probe at = ProbeAt(next);
      if (at.kind == ProbeKind::kEnd) return;
      if (at.kind == ProbeKind::kRow) {
        if (!KeepSingle(at.rowid, count)) ++count.lost;
        if (at.rowid == kLast) return;
        next = at.rowid + 1;
        continue;
      }
      // Rows are numbered from 1: the numbers skipped are the rows lost.
      const std::int64_t first_missing = std::max<std::int64_t>(next, 1);
      const std::optional<std::int64_t> resume = NextReadable(next);
      if (!resume) {
        if (last_) {
          count.lost += std::max<std::int64_t>(*last_ - first_missing + 1, 1);
        } else {
          count.loss_unknown = true;
        }
        return;
      }
      count.lost += std::max<std::int64_t>(*resume - first_missing, 0);
      next = *resume;
    }
  }

 private:
  static constexpr std::int64_t kFirst = std::numeric_limits<std::int64_t>::min();
  static constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();

  enum class ReadEnd { kDone, kBroken };
  enum class ProbeKind { kRow, kEnd, kDamaged };
  struct Probe {
    ProbeKind kind;
    std::int64_t rowid;
  };

  // Reads and keeps rows from `next` on; advances `next` past every row kept.
  ReadEnd ReadFrom(std::int64_t& next, SalvageCount& count) {
    try {
      StatementUse read(read_);
      read->Bind(1, next);
      while (read->Step()) {
        const std::int64_t rowid = read->Int(0);
        // A tree that hands back a row it has passed is damaged: never go back.
        if (rowid < next) return ReadEnd::kBroken;
        if (Keep(read_)) ++count.kept;
        if (rowid == kLast) return ReadEnd::kDone;
        next = rowid + 1;
      }
      return ReadEnd::kDone;
    } catch (const ECacheError& e) {
      insert_.Reset();
      if (!e.IsCorruption()) throw;
      return ReadEnd::kBroken;
    }
  }

  // False for a row without its key, which cannot be kept.
  bool Keep(SqliteStatement& row) {
    if (row.IsNull(1)) return false;
    for (int i = 0; i < static_cast<int>(columns_); ++i) {
      if (row.IsNull(i + 1)) {
        insert_.BindNull(i + 1);
      } else {
        insert_.Bind(i + 1, row.Text(i + 1));
      }
    }
    insert_.Run();
    insert_.Reset();
    return true;
  }

  // True when the row could be read and kept.
  bool KeepSingle(std::int64_t rowid, SalvageCount& count) {
    try {
      StatementUse one(read_one_);
      one->Bind(1, rowid);
      if (!one->Step() || !Keep(read_one_)) return false;
      ++count.kept;
      return true;
    } catch (const ECacheError& e) {
      insert_.Reset();
      if (!e.IsCorruption()) throw;
      return false;
    }
  }

  Probe ProbeAt(std::int64_t position) {
    try {
      StatementUse probe(probe_);
      probe->Bind(1, position);
      if (!probe->Step()) return {ProbeKind::kEnd, 0};
      const std::int64_t rowid = probe->Int(0);
      if (rowid < position) return {ProbeKind::kDamaged, 0};
      return {ProbeKind::kRow, rowid};
    } catch (const ECacheError& e) {
      if (!e.IsCorruption()) throw;
      return {ProbeKind::kDamaged, 0};
    }
  }

  bool Readable(std::int64_t position) { return ProbeAt(position).kind != ProbeKind::kDamaged; }

  // The first position after `from` (a damaged one) whose page can be read, if any.
  std::optional<std::int64_t> NextReadable(std::int64_t from) {
    // This program's rows have positive rowids: nothing is lost before row 1.
    if (from < 0) from = 0;
    if (last_ && from >= *last_) return std::nullopt;
    // Growing steps find a readable position quickly, wherever it is.
    std::int64_t low = from;
    std::int64_t high = from;
    for (std::int64_t step = 1;; step = step > kLast / 2 ? kLast : step * 2) {
      if (low == kLast) return std::nullopt;
      high = low > kLast - step ? kLast : low + step;
      if (Readable(high)) break;
      low = high;
      if (last_ && low >= *last_) return std::nullopt;
    }
    // The steps may have passed over readable pages: look at every position before the
    // one found, while the file's size could account for rows there.
    if (high - from <= budget_) {
      for (std::int64_t position = from + 1; position < high; ++position) {
        --budget_;
        if (Readable(position)) return position;
      }
      return high;
    }
    while (high - low > 1) {
      const std::int64_t middle = low + (high - low) / 2;
      (Readable(middle) ? high : low) = middle;
    }
    return high;
  }

  std::size_t columns_;
  std::int64_t budget_;
  std::optional<std::int64_t> last_;
  SqliteStatement read_;
  SqliteStatement read_one_;
  SqliteStatement probe_;
  SqliteStatement insert_;
};

template <size_t N>
void SalvageTable(SqliteDb& damaged, SqliteDb& fresh, const std::string& table,
                  const Column (&columns)[N], const std::string& insert_sql,
                  std::int64_t probe_budget, SalvageCount& count) {
  std::set<std::string> present;
  try {
    present = ColumnsOf(damaged, table);
  } catch (const ECacheError&) {
    // The list of tables itself cannot be read: what the file held is not known.
    count.loss_unknown = true;
    return;
  }
  if (present.empty()) return;
  TableSalvage(damaged, fresh, table, SelectList(present, columns), N, insert_sql, probe_budget)
      .Run(count);
}

// The temporary twin of a table definition: "CREATE TABLE IF NOT EXISTS" made
// "CREATE TEMP TABLE IF NOT EXISTS".
std::string TemporaryTable(std::string_view definition) {
  constexpr std::string_view kCreate = "CREATE TABLE ";
  return "CREATE TEMP TABLE " + std::string(definition.substr(kCreate.size()));
}

}  // namespace

void CreateCacheTables(SqliteDb& db) {
  db.Exec(kCreateIPList);
  db.Exec(kCreateIPStats);
  db.Exec(kCreateRegistryUse);
  db.Exec(kCreateRegistryUseIndex);
  db.Exec(kCreateRegistryRest);
  db.Exec(kCreateReportHistory);
  for (const char* index : kCreateReportHistoryIndexes) db.Exec(index);
}

void CreatePublicAddressTable(SqliteDb& db) {
  db.Exec(
      "CREATE TABLE IF NOT EXISTS PublicIP ("
      "IP TEXT NOT NULL PRIMARY KEY, "
      "Checked TEXT NOT NULL)");
}

void EnsureCacheFormat(SqliteDb& db) {
  const std::int64_t format = db.QueryInt("PRAGMA user_version");
  if (format == kCacheFormat) return;
  if (format > kCacheFormat) {
    throw ECacheError(SQLITE_CANTOPEN, "Contact cache " + db.path() + " has format " +
                                           std::to_string(format) +
                                           ", which is newer than this program's format " +
                                           std::to_string(kCacheFormat) + ".");
  }
  db.InTransaction([&db] {
    // Another program may have upgraded the file while this one waited for the lock.
    if (db.QueryInt("PRAGMA user_version") < kCacheFormat) Upgrade(db);
  });
}

bool CacheFilePasses(SqliteDb& db, bool quick) {
  try {
    SqliteStatement check = db.Prepare(quick ? "PRAGMA quick_check" : "PRAGMA integrity_check");
    const bool sound = check.Step() && check.Text(0) == "ok" && !check.Step();
    check.Reset();
    return sound;
  } catch (const ECacheError& e) {
    if (!e.IsCorruption()) throw;
    return false;
  }
}

void AddMissingTablesForReading(SqliteDb& db) {
  const std::pair<const char*, const char*> tables[] = {{"IPList", kCreateIPList},
                                                        {"IPStats", kCreateIPStats},
                                                        {"RegistryUse", kCreateRegistryUse},
                                                        {"RegistryRest", kCreateRegistryRest},
                                                        {"ReportHistory", kCreateReportHistory}};
  for (const auto& [name, definition] : tables) {
    if (ColumnsOf(db, name).empty()) db.Exec(TemporaryTable(definition));
  }
}

SalvageCount SalvageCacheRows(SqliteDb& damaged, SqliteDb& fresh, std::uintmax_t file_size) {
  SalvageCount count;
  // A row takes at least 16 bytes of a page: more positions than that cannot hold rows.
  const auto budget = static_cast<std::int64_t>(
      std::min<std::uintmax_t>(file_size / 16 + 4096, std::numeric_limits<std::int32_t>::max()));
  SalvageTable(damaged, fresh, "IPList", kIPListColumns,
               "INSERT OR IGNORE INTO IPList (IP, EMails, LastUpdate, EMails2, LastUpdate2, "
               "Reports) VALUES (?1, ifnull(?2, ''), ?3, ifnull(?4, ''), ?5, ifnull(?6, 0))",
               budget, count);
  SalvageTable(damaged, fresh, "IPStats", kIPStatsColumns,
               "INSERT INTO IPStats (IP, LookupTime, TemplateIndex) "
               "VALUES (?1, ifnull(?2, ''), ifnull(?3, 65535))",
               budget, count);
  // What the registries were asked: losing it could let a run pass their limits.
  SalvageTable(damaged, fresh, "RegistryUse", kRegistryUseColumns,
               "INSERT INTO RegistryUse (Registry, At, Questions, Personal) "
               "SELECT ?1, ?2, ifnull(?3, 0), ifnull(?4, 0) WHERE ?2 IS NOT NULL",
               budget, count);
  SalvageTable(damaged, fresh, "RegistryRest", kRegistryRestColumns,
               "INSERT OR IGNORE INTO RegistryRest (Registry, Until, Reason) "
               "VALUES (?1, ifnull(?2, 0), ifnull(?3, ''))",
               budget, count);
  // What was sent to whom: the one record of it besides the mail log.
  SalvageTable(damaged, fresh, "ReportHistory", kReportHistoryColumns,
               "INSERT OR IGNORE INTO ReportHistory (Id, SentAt, Relay, Prefix, Registry, "
               "Recipients, Domains, Template, Format, Subject, Outcome, Reply, MessageId, "
               "MessageDate, Sha256, Origin, FileKey) "
               "SELECT ?1, ?2, ifnull(?3, ''), ifnull(?4, ''), ifnull(?5, ''), ifnull(?6, ''), "
               "ifnull(?7, ''), ifnull(?8, ''), ifnull(?9, ''), ifnull(?10, ''), "
               "ifnull(?11, 'unknown'), ifnull(?12, ''), ifnull(?13, ''), ifnull(?14, ''), "
               "ifnull(?15, ''), ifnull(?16, ''), ifnull(?17, '') WHERE ?2 IS NOT NULL",
               budget, count);
  return count;
}

}  // namespace tattlo
