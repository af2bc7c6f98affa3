// The layout of the contact cache file: creating the tables, upgrading an older format and
// salvaging the readable rows of a damaged file.
#pragma once

#include "contacts/sqlite_db.h"

namespace tattlo {

// Creates the tables and indexes that are missing.
void CreateCacheTables(SqliteDb& db);

// Brings the file to kCacheFormat: marks a current layout without a mark, upgrades format
// 1 in place (in one transaction) and refuses a newer format with an error.
void EnsureCacheFormat(SqliteDb& db);

// Copies every row of `damaged` that can still be read into `fresh`, which has the current
// tables; unreadable parts are stepped over.
void SalvageCacheRows(SqliteDb& damaged, SqliteDb& fresh);

}  // namespace tattlo
