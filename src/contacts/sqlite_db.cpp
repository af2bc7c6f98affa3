// The SQLite wrapper.
#include "contacts/sqlite_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <utility>

namespace tattlo {

namespace {

// Uses the connection's message when there is a connection, and the generic text for `code`
// otherwise. The main database's file name is appended only when SQLite gives a non-empty one.
std::string CacheMessage(sqlite3* db, int code) {
  const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  std::string message = "Contact cache: ";
  message += text != nullptr ? text : sqlite3_errstr(code);
  if (db != nullptr) {
    const char* file = sqlite3_db_filename(db, "main");
    if (file != nullptr && *file != '\0') {
      message += " (";
      message += file;
      message += ")";
    }
  }
  return message;
}

// The file name as an SQLite URI ("file:" and the path with '%', '?' and '#' escaped).
std::string FileUri(const std::string& path) {
  std::string uri = "file:";
  for (const char c : path) {
    // Escapes each of these as %XX, so '#' (0x23) becomes "%23" and is not read as the start of
    // the URI's fragment.
    if (c == '%' || c == '?' || c == '#') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[static_cast<unsigned char>(c) >> 4];
      uri += kHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      uri += c;
    }
  }
  return uri;
}

// A cache file holds copies of what was reported: one this program makes is its owner's
// alone, whatever the umask. An empty file is an empty database to SQLite.
void CreatePrivateFile(const std::string& path) {
  // Names that are not plain paths are left to SQLite: empty, in-memory and URI names.
  if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;
  // O_EXCL fails on an existing file, which then keeps its own mode. That failure is ignored, and
  // sqlite3_open_v2 opens the file as it is.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

bool ECacheError::IsCorruption() const {
  // An extended code holds its primary code in the low byte, so the mask lets one test cover every
  // extended variant.
  const int primary = code_ & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool ECacheError::IsBusy() const {
  const int primary = code_ & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

void ThrowCacheError(sqlite3* db, int code) {
  // Without a connection, only the caller's code is known.
  const int extended = db != nullptr ? sqlite3_extended_errcode(db) : code;
  // The connection's code belongs to its last call; keep the caller's when they differ.
  const int kept = (extended & 0xff) == (code & 0xff) ? extended : code;
  throw ECacheError(kept, CacheMessage(db, code));
}

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    // The constructor throws, so no destructor runs; the handle that prepare may have left is
    // finalized here.
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    ThrowCacheError(db, rc);
  }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

// Finalizes its own statement before taking the other's; a move into itself changes nothing.
SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, std::string_view text) {
  const int rc =
      sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) ThrowCacheError(db_, rc);
  return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) ThrowCacheError(db_, rc);
  return *this;
}

SqliteStatement& SqliteStatement::BindNull(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) ThrowCacheError(db_, rc);
  return *this;
}

bool SqliteStatement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Reset before throwing, so a failed statement is not left in the middle of a run.
  // ThrowCacheError never returns.
  sqlite3_reset(stmt_);
  ThrowCacheError(db_, rc);
}

void SqliteStatement::Run() {
  while (Step()) {
  }
}

void SqliteStatement::Reset() {
  // A default or moved-from statement has no handle to reset. Clearing the bindings sets every
  // parameter back to NULL.
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string SqliteStatement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  // The size is read after sqlite3_column_text, so it counts the bytes of the text form.
  const int size = sqlite3_column_bytes(stmt_, column);
  // A NULL column gives an empty string, the same as an empty text.
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

std::string_view SqliteStatement::TextView(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return std::string_view();
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

std::int64_t SqliteStatement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

bool SqliteStatement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

SqliteDb::SqliteDb(const std::string& path, Mode mode) : path_(path) {
  // kReadOnly keeps these flags unchanged.
  int flags = SQLITE_OPEN_READONLY;
  std::string name = path;
  if (mode == Mode::kReadWriteCreate) {
    CreatePrivateFile(path);
    flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  } else if (mode == Mode::kImmutable) {
    // The immutable flag is only read from a URI. For example, "/a/b?c" becomes
    // "file:/a/b%3Fc?immutable=1".
    name = FileUri(path) + "?immutable=1";
    flags |= SQLITE_OPEN_URI;
  }
  const int rc = sqlite3_open_v2(name.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // The message is built before closing, since it is read from the connection. The open may hand
    // back a handle even on failure, and sqlite3_close_v2 frees it.
    const ECacheError error(rc, CacheMessage(db_, rc) + " (" + path + ")");
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw error;
  }
  // With extended codes on, ECacheError::code() gets the detailed value.
  sqlite3_extended_result_codes(db_, 1);
}

SqliteDb::~SqliteDb() {
  cached_.clear();  // finalized before the connection closes
  sqlite3_close_v2(db_);
}

void SqliteDb::InTransaction(const std::function<void()>& work) {
  // IMMEDIATE takes the write lock at the start, so a busy database fails here, before `work` has
  // changed anything.
  Exec("BEGIN IMMEDIATE");
  try {
    work();
    Exec("COMMIT");
  } catch (...) {
    // A failing rollback is swallowed so that the first error is the one passed on.
    try {
      Exec("ROLLBACK");
    } catch (const ECacheError&) {
    }
    throw;
  }
}

SqliteStatement& SqliteDb::Cached(const std::string& sql) {
  auto found = cached_.find(sql);
  // Keyed by the SQL text; the statement is prepared on first use only and moved into the map.
  if (found == cached_.end()) found = cached_.emplace(sql, Prepare(sql)).first;
  return found->second;
}

void SqliteDb::SetBusyTimeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

void SqliteDb::KeepLogOnClose() {
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void SqliteDb::Exec(std::string_view sql) {
  const std::string text(sql);
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) ThrowCacheError(db_, rc);
}

std::int64_t SqliteDb::QueryInt(std::string_view sql) {
  // Prepared for this call alone and finalized when it returns, unlike Cached.
  SqliteStatement statement = Prepare(sql);
  const std::int64_t value = statement.Step() ? statement.Int(0) : 0;
  statement.Reset();
  return value;
}

std::string SqliteDb::QueryString(std::string_view sql) {
  SqliteStatement statement = Prepare(sql);
  std::string value = statement.Step() ? statement.Text(0) : std::string();
  statement.Reset();
  return value;
}

// Counts the rows of the latest INSERT, UPDATE or DELETE on this connection.
std::int64_t SqliteDb::Changes() const { return sqlite3_changes64(db_); }

}  // namespace tattlo
