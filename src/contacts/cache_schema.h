// The layout of the contact cache file: creating the tables, upgrading an older format and
// salvaging the readable rows of a damaged file.
#pragma once

#include <cstdint>

#include "contacts/sqlite_db.h"

namespace tattlo {

// Creates the tables and indexes that are missing: the contact lists, the lookup statistics,
// the registries' budget and the report history.
void CreateCacheTables(SqliteDb& db);

// Creates, when missing, the table of addresses the registry said are not reserved, with
// the date it said so: a memo that spares relay discovery the same question for a while.
// It is made on first use only, and not salvaged on repair: losing it costs questions.
void CreatePublicAddressTable(SqliteDb& db);

// Brings the file to kCacheFormat: marks a current layout without a mark, upgrades formats
// 1 to 3 in place (in one transaction) and refuses a newer format with an error.
void EnsureCacheFormat(SqliteDb& db);

// True when SQLite's integrity check (the quick one when `quick`) finds nothing wrong.
// Raises ECacheError when the check cannot run; damage it meets counts as failing.
bool CacheFilePasses(SqliteDb& db, bool quick);

// What a salvage kept and what it could not read. Rows are numbered densely in the tables of
// this program, so the numbers missing around a damaged part count the rows lost there;
// where nothing tells how many rows a damaged part held, the loss is unknown.
struct SalvageCount {
  std::int64_t kept = 0;
  std::int64_t lost = 0;
  bool loss_unknown = false;
  bool Whole() const { return lost == 0 && !loss_unknown; }
};

// Copies every row of `damaged` that can still be read into `fresh`, which has the current
// tables; unreadable parts are stepped over. The work is bounded by `file_size`, the size
// of the damaged file.
SalvageCount SalvageCacheRows(SqliteDb& damaged, SqliteDb& fresh, std::uintmax_t file_size);

// For a reader that may not write the file: each table of the current format that the file
// lacks (a file from before the history) stands in as an empty temporary table.
void AddMissingTablesForReading(SqliteDb& db);

}  // namespace tattlo
