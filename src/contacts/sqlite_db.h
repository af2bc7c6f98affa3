// A small RAII wrapper of the SQLite C API: one connection, prepared statements, and errors
// raised as exceptions that keep the engine's result code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "text/errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tattlo {

// An error of the contact cache's storage; `code` is SQLite's extended result code.
class ECacheError : public TattloError {
 public:
  ECacheError(int code, const std::string& message) : TattloError(message), code_(code) {}
  int code() const { return code_; }
  // The file is damaged or is no database: the conditions that call for a repair.
  bool IsCorruption() const;
  // Another connection holds a lock that outlasted the busy time-out.
  bool IsBusy() const;

 private:
  int code_;
};

class SqliteStatement {
 public:
  SqliteStatement() = default;
  SqliteStatement(sqlite3* db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  bool Prepared() const { return stmt_ != nullptr; }

  // Binds parameters from 1; text is copied.
  SqliteStatement& Bind(int index, std::string_view text);
  SqliteStatement& Bind(int index, std::int64_t value);
  SqliteStatement& BindNull(int index);

  // True while a row is ready; raises ECacheError on failure (and resets).
  bool Step();
  // Steps to the end; for statements that return no rows.
  void Run();
  // Ready for another run with new bindings; always call after the last Step.
  void Reset();

  std::string Text(int column) const;
  // The same without a copy, valid until the statement steps or is reset.
  std::string_view TextView(int column) const;
  std::int64_t Int(int column) const;
  bool IsNull(int column) const;

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Resets a statement at the end of a scope, so no read stays open across other work.
class StatementUse {
 public:
  explicit StatementUse(SqliteStatement& statement) : statement_(statement) {}
  ~StatementUse() { statement_.Reset(); }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  SqliteStatement* operator->() { return &statement_; }

 private:
  SqliteStatement& statement_;
};

class SqliteDb {
 public:
  // kReadWriteCreate makes a missing file readable and writable by its owner alone (SQLite
  // gives its log files the same mode). kImmutable reads a file that cannot be written, nor
  // its folder, without the write-ahead log's shared memory: what the log holds is not seen.
  enum class Mode { kReadWriteCreate, kReadOnly, kImmutable };
  // Opens (and with kReadWriteCreate creates) the file; raises ECacheError.
  SqliteDb(const std::string& path, Mode mode);
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  sqlite3* handle() const { return db_; }
  const std::string& path() const { return path_; }
  void SetBusyTimeout(int milliseconds);
  // Leaves the write-ahead log to the next connection instead of copying it back (and
  // syncing) when the connection closes.
  void KeepLogOnClose();
  void Exec(std::string_view sql);
  SqliteStatement Prepare(std::string_view sql) { return SqliteStatement(db_, sql); }
  // A statement prepared once for this connection and kept with it: for the statements of
  // every report, which would otherwise be parsed at each use. Reset it after use
  // (StatementUse); it lives as long as the connection.
  SqliteStatement& Cached(const std::string& sql);
  // The first column of the first row (0 or empty when there is none).
  std::int64_t QueryInt(std::string_view sql);
  std::string QueryString(std::string_view sql);
  std::int64_t Changes() const;
  // Runs `work` in one write transaction (BEGIN IMMEDIATE): committed when it returns, rolled
  // back when it raises, and the error passed on.
  void InTransaction(const std::function<void()>& work);

 private:
  sqlite3* db_ = nullptr;
  std::string path_;
  std::unordered_map<std::string, SqliteStatement> cached_;
};

// Raises the error of the connection's last failed call, with `code` as its result code.
[[noreturn]] void ThrowCacheError(sqlite3* db, int code);

}  // namespace tattlo
