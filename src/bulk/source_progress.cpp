// The mailbox runs' memory: two small tables made on first use.
#include "bulk/source_progress.h"

#include "contacts/contact_cache.h"
#include "contacts/sqlite_db.h"

namespace tattlo {

namespace {

// Run before every query with IF NOT EXISTS, so each method works on a file that never held the
// tables. The primary keys keep one fate per message of a source and one UIDVALIDITY per source,
// which INSERT OR REPLACE overwrites.
void CreateTables(SqliteDb& db) {
  db.Exec(
      "CREATE TABLE IF NOT EXISTS SourceMessages (Source TEXT NOT NULL, Message TEXT NOT NULL, "
      "Fate TEXT NOT NULL, PRIMARY KEY (Source, Message))");
  db.Exec(
      "CREATE TABLE IF NOT EXISTS SourceState (Source TEXT NOT NULL PRIMARY KEY, "
      "UidValidity INTEGER NOT NULL)");
}

}  // namespace

// Empty when no row matches; the primary key allows at most one.
std::string SourceProgress::Fate(const std::string& source, const std::string& message) {
  std::string fate;
  cache_.WithFile([&](SqliteDb& db) {
    CreateTables(db);
    SqliteStatement query =
        db.Prepare("SELECT Fate FROM SourceMessages WHERE Source = ?1 AND Message = ?2");
    StatementUse use(query);
    use->Bind(1, source).Bind(2, message);
    if (use->Step()) fate = query.Text(0);
  });
  return fate;
}

void SourceProgress::Record(const std::string& source, const std::string& message,
                            const std::string& fate) {
  cache_.WithFile([&](SqliteDb& db) {
    CreateTables(db);
    SqliteStatement insert = db.Prepare(
        "INSERT OR REPLACE INTO SourceMessages (Source, Message, Fate) VALUES (?1, ?2, ?3)");
    insert.Bind(1, source).Bind(2, message).Bind(3, fate);
    insert.Run();
    insert.Reset();
  });
}

// Only the messages' fates go; the source's UIDVALIDITY row stays until SetUidValidity replaces
// it.
void SourceProgress::Forget(const std::string& source) {
  cache_.WithFile([&](SqliteDb& db) {
    CreateTables(db);
    SqliteStatement remove = db.Prepare("DELETE FROM SourceMessages WHERE Source = ?1");
    remove.Bind(1, source);
    remove.Run();
    remove.Reset();
  });
}

std::optional<std::uint32_t> SourceProgress::UidValidity(const std::string& source) {
  std::optional<std::uint32_t> value;
  cache_.WithFile([&](SqliteDb& db) {
    CreateTables(db);
    SqliteStatement query = db.Prepare("SELECT UidValidity FROM SourceState WHERE Source = ?1");
    StatementUse use(query);
    use->Bind(1, source);
    // Stored as a 64-bit integer, so the cast back gives the full unsigned value.
    if (use->Step()) value = static_cast<std::uint32_t>(query.Int(0));
  });
  return value;
}

void SourceProgress::SetUidValidity(const std::string& source, std::uint32_t value) {
  cache_.WithFile([&](SqliteDb& db) {
    CreateTables(db);
    SqliteStatement insert = db.Prepare(
        "INSERT OR REPLACE INTO SourceState (Source, UidValidity) VALUES (?1, ?2)");
    // Widened to 64 bits so a value above 2147483647, such as 4294967295, is stored as itself
    // rather than as a negative number.
    insert.Bind(1, source).Bind(2, static_cast<std::int64_t>(value));
    insert.Run();
    insert.Reset();
  });
}

}  // namespace tattlo
