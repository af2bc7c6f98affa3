// The contact cache: opening, repairing and purging it.
#include "contacts/contact_cache.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "analysis/harvest.h"
#include "config/folders.h"
#include "contacts/cache_repair.h"
#include "contacts/cache_schema.h"
#include "contacts/sqlite_db.h"
#include "text/file_utils.h"
#include "text/ip_address.h"
#include "text/text.h"
#include "ui/user_notifier.h"

namespace tattlo {

struct ContactCache::Statements {
  SqliteStatement find;
  SqliteStatement exists;
  SqliteStatement count;
  SqliteStatement store_normal;
  SqliteStatement store_harder;
  SqliteStatement purge_select;
  SqliteStatement purge_update;
  SqliteStatement stats;
  SqliteStatement public_checked;
  SqliteStatement public_store;
  bool public_ready = false;
};

namespace {

constexpr const char* kTableNames[] = {"IPList", "IPStats"};

// A row is found again by its key when it is written, so a lookup that ran nested inside
// this one's network wait cannot make it overwrite the wrong row.
constexpr char kStoreNormal[] =
    "INSERT INTO IPList (IP, EMails, LastUpdate, EMails2, LastUpdate2, Reports) "
    "VALUES (?1, ?2, ?3, '', ?4, 1) "
    "ON CONFLICT(IP) DO UPDATE SET EMails = excluded.EMails, "
    "LastUpdate = excluded.LastUpdate, Reports = Reports + ?5";
constexpr char kStoreHarder[] =
    "INSERT INTO IPList (IP, EMails, LastUpdate, EMails2, LastUpdate2, Reports) "
    "VALUES (?1, '', ?4, ?2, ?3, 1) "
    "ON CONFLICT(IP) DO UPDATE SET EMails2 = excluded.EMails2, "
    "LastUpdate2 = excluded.LastUpdate2, Reports = Reports + ?5";

// Every non-overlapping occurrence, scanning left to right.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out += to;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// A reader's answer to a damaged file: the repair is the user's to start.
ECacheError DamagedError(const std::string& path) {
  return ECacheError(SQLITE_CORRUPT, "Contact cache " + path +
                                         " is damaged. \"tattlo-cli cache check\" repairs it, "
                                         "keeping every row that can still be read.");
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

bool Writable(const std::string& path) {
  return access(path.c_str(), W_OK) == 0 && access(FolderOf(path).c_str(), W_OK) == 0;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> FileIdentity(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::make_pair(static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino));
}

bool RealFile(const std::string& path) {
  return !path.empty() && path != ":memory:" && path.rfind("file:", 0) != 0;
}

// How long a checkpoint waits for readers of the log before it copies what it can.
constexpr int kCheckpointWaitMs = 500;

}  // namespace

const Clock& ContactCache::DefaultClock() {
  static const SystemClock clock;
  return clock;
}

ContactCache::ContactCache(std::string app_path, UserNotifier& notifier,
                           Investigation& investigation, const Clock& clock,
                           std::string database_path)
    : app_path_(WithTrailingSeparator(std::move(app_path))),
      notifier_(notifier),
      investigation_(investigation),
      clock_(clock),
      path_(database_path.empty() ? CurrentFolder() + kCacheFileName : std::move(database_path)) {}

ContactCache::~ContactCache() = default;

void ContactCache::SetBusyTimeout(int milliseconds) {
  busy_timeout_ms_ = milliseconds;
  if (db_) db_->SetBusyTimeout(milliseconds);
}

void ContactCache::CloseConnection() {
  statements_.reset();
  db_.reset();
  schema_ready_ = false;
  open_ = {};
}

void ContactCache::OpenForReading() {
  statements_ = std::make_unique<Statements>();
  if (!RealFile(path_) || (!FileExists(path_) && DirectoryExists(FolderOf(path_)))) {
    // Nothing to read yet: an empty cache in memory stands in, and no file is made.
    db_ = std::make_unique<SqliteDb>(":memory:", SqliteDb::Mode::kReadWriteCreate);
    CreateCacheTables(*db_);
    schema_ready_ = true;
    return;
  }
  const bool writable = Writable(path_);
  const auto open = [this](SqliteDb::Mode mode) {
    db_.reset();
    db_ = std::make_unique<SqliteDb>(path_, mode);
    db_->SetBusyTimeout(busy_timeout_ms_);
    // The first read finds a file that is no database, and a log that cannot be shared.
    db_->QueryInt("SELECT count(*) FROM sqlite_master");
  };
  bool whole = true;
  try {
    try {
      open(SqliteDb::Mode::kReadOnly);
    } catch (const ECacheError& e) {
      if (e.IsCorruption() || e.IsBusy() || writable) throw;
      // SQLite shares the log through a file beside the cache, which it cannot make here.
      open(SqliteDb::Mode::kImmutable);
      std::error_code error;
      whole = std::filesystem::file_size(path_ + "-wal", error) == 0 || error;
    }
  } catch (const ECacheError& e) {
    db_.reset();
    if (e.IsCorruption()) throw DamagedError(path_);
    throw;
  }
  if (!writable) {
    reading_note_ =
        "The contact cache " + path_ + " cannot be written (it or its folder is " +
        "read-only); it is only read" +
        (whole ? std::string(".") : ", without the reports still in its log " + path_ + "-wal.");
  }
  const std::int64_t format = db_->QueryInt("PRAGMA user_version");
  if (format > kCacheFormat) {
    throw ECacheError(SQLITE_CANTOPEN, "Contact cache " + path_ + " has format " +
                                           std::to_string(format) +
                                           ", which is newer than this program's format " +
                                           std::to_string(kCacheFormat) + ".");
  }
  AddMissingTablesForReading(*db_);
  schema_ready_ = true;
}

void ContactCache::EnsureSchema() {
  if (read_only_) {
    if (!schema_ready_) {
      db_.reset();
      OpenForReading();
    }
    return;
  }
  if (!db_) {
    // A repair that a killed program left half done is finished (or undone) first.
    if (RealFile(path_)) {
      if (std::optional<std::string> kept = SettleInterruptedRepair(path_)) {
        Repaired(RepairSummary{*kept, 0, 0, false, true});
      }
    }
    db_ = std::make_unique<SqliteDb>(path_, SqliteDb::Mode::kReadWriteCreate);
    db_->SetBusyTimeout(busy_timeout_ms_);
    statements_ = std::make_unique<Statements>();
    opened_file_ = FileIdentity(path_);
  }
  if (schema_ready_) return;
  EnsureCacheFormat(*db_);
  CreateCacheTables(*db_);
  // Readers never wait for a writer, and a commit is one append to the log, which is what
  // keeps a cached lookup well under a millisecond.
  SqliteStatement mode = db_->Prepare("PRAGMA journal_mode");
  const bool wal = mode.Step() && EqualsIgnoringCase(mode.Text(0), "wal");
  mode.Reset();
  if (!wal) db_->Exec("PRAGMA journal_mode = WAL");
  db_->Exec("PRAGMA synchronous = NORMAL");
  // A short-lived process (tattlo-cli find in a mail filter) would otherwise pay two disk
  // syncs at every exit; the log is copied back once it has grown, as usual.
  db_->KeepLogOnClose();
  schema_ready_ = true;
}

void ContactCache::OpenTableOnce(CacheTable table) {
  EnsureSchema();
  Statements& s = *statements_;
  if (table == CacheTable::kIPList) {
    s.find = db_->Prepare(
        "SELECT EMails, LastUpdate, EMails2, LastUpdate2, Reports FROM IPList WHERE IP = ?1");
    s.exists = db_->Prepare("SELECT 1 FROM IPList WHERE IP = ?1");
    s.count = db_->Prepare("UPDATE IPList SET Reports = Reports + 1 WHERE IP = ?1");
    s.store_normal = db_->Prepare(kStoreNormal);
    s.store_harder = db_->Prepare(kStoreHarder);
    s.purge_select = db_->Prepare("SELECT rowid, EMails FROM IPList WHERE instr(EMails, ?1) > 0");
    s.purge_update = db_->Prepare("UPDATE IPList SET EMails = ?2 WHERE rowid = ?1");
  } else {
    s.stats =
        db_->Prepare("INSERT INTO IPStats (IP, LookupTime, TemplateIndex) VALUES (?1, ?2, ?3)");
  }
  open_[static_cast<size_t>(table)] = true;
}

void ContactCache::OpenTable(CacheTable table) {
  if (open_[static_cast<size_t>(table)]) return;
  try {
    OpenTableOnce(table);
    return;
  } catch (const ECacheError& e) {
    if (!e.IsCorruption()) {
      notifier_.MessageBox("Error", e.what(), MessageIcon::kError, MessageButtons::kOk);
      return;
    }
  }
  // Errors of the repair and of the second opening go to the caller.
  Repair();
  OpenTableOnce(table);
}

void ContactCache::Require(CacheTable table) const {
  if (!open_[static_cast<size_t>(table)]) {
    throw ECacheError(SQLITE_MISUSE, std::string("Contact cache: the table ") +
                                         kTableNames[static_cast<size_t>(table)] +
                                         " is not open (" + path_ + ")");
  }
}

void ContactCache::Guarded(CacheTable table, const std::function<void()>& step) {
  OpenTable(table);
  Require(table);
  try {
    step();
    return;
  } catch (const ECacheError& e) {
    if (!e.IsCorruption()) throw;
  }
  Repair();
  OpenTable(table);
  Require(table);
  step();
}

void ContactCache::WithFile(const std::function<void(SqliteDb&)>& step) {
  try {
    EnsureSchema();
    step(*db_);
    return;
  } catch (const ECacheError& e) {
    if (!e.IsCorruption()) throw;
  }
  Repair();
  EnsureSchema();
  step(*db_);
}

bool ContactCache::Checkpoint() {
  if (!db_ && !FileExists(path_)) return true;
  bool whole = false;
  WithFile([this, &whole](SqliteDb& db) {
    // A reader (the statistics window's threads, another run) is waited for only briefly:
    // what it holds is copied back by a later checkpoint, and the window is not held up.
    db.SetBusyTimeout(kCheckpointWaitMs);
    SqliteStatement checkpoint = db.Prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    try {
      // The row: busy (1 when a reader or writer kept it from ending), log pages, copied.
      whole = checkpoint.Step() && checkpoint.Int(0) == 0;
      checkpoint.Reset();
    } catch (...) {
      db.SetBusyTimeout(busy_timeout_ms_);
      throw;
    }
    db.SetBusyTimeout(busy_timeout_ms_);
  });
  return whole;
}

void ContactCache::Repair() {
  if (read_only_) throw DamagedError(path_);
  // Only a damaged file gets here: locks and read-only files report their own errors.
  if (access(path_.c_str(), W_OK) != 0 && errno != ENOENT) {
    throw ECacheError(SQLITE_READONLY, "Contact cache: " + path_ +
                                           " is damaged and cannot be repaired because "
                                           "it cannot be written");
  }
  const auto opened = opened_file_;
  CloseConnection();
  // One repair at a time: another program's may be on its way, and once it is done the file
  // this one found damaged is no longer the cache.
  const RepairLock lock(path_, true);
  if (opened && FileIdentity(path_) != opened) return;
  if (std::optional<std::string> kept = SettleInterruptedRepair(path_, true)) {
    // The rebuilt file of a repair cut short is in place now; it is tried before another.
    Repaired(RepairSummary{*kept, 0, 0, false, true});
    return;
  }
  const std::string rebuilt = RebuiltCacheName(path_);
  const std::string header_copy = HeaderCopyName(path_);
  std::error_code size_error;
  const std::uintmax_t size = std::filesystem::file_size(path_, size_error);
  SalvageCount count;
  try {
    {
      SqliteDb fresh(rebuilt, SqliteDb::Mode::kReadWriteCreate);
      CreateCacheTables(fresh);
      fresh.Exec("PRAGMA user_version = " + std::to_string(kCacheFormat));
      KillHereForTest("building");
      fresh.Exec("BEGIN");
      // A file whose header is damaged is read through a copy with the header rebuilt.
      std::string source = path_;
      if (const std::optional<std::string> header = RebuiltHeader(path_)) {
        CopyWithHeader(path_, header_copy, *header);
        source = header_copy;
      }
      try {
        SqliteDb damaged(source, SqliteDb::Mode::kReadOnly);
        // Lets a file shorter than its header says still show the pages it has left.
        damaged.Exec("PRAGMA writable_schema = ON");
        count = SalvageCacheRows(damaged, fresh, size_error ? 0 : size);
      } catch (const ECacheError& e) {
        // A file that is no database at all has nothing to salvage.
        if (!e.IsCorruption() && (e.code() & 0xff) != SQLITE_CANTOPEN) throw;
        count.loss_unknown = true;
      }
      fresh.Exec("COMMIT");
      fresh.Exec("PRAGMA journal_mode = WAL");
    }
    RemoveDatabaseFiles(header_copy);
  } catch (...) {
    // A half-made copy is never left for the next repair to mistake for anything.
    RemoveDatabaseFiles(rebuilt);
    RemoveDatabaseFiles(header_copy);
    throw;
  }
  // The damaged file is kept beside the cache for whoever wants to look at what was lost.
  const std::string kept = ReplaceWithRebuilt(path_);
  Repaired(RepairSummary{kept, count.kept, count.lost, count.loss_unknown, false});
}

ContactCache::CheckResult ContactCache::CheckAndRepair(bool quick) {
  try {
    EnsureSchema();
    if (CacheFilePasses(*db_, quick)) return CheckResult::kSound;
  } catch (const ECacheError& e) {
    if (!e.IsCorruption()) throw;
  }
  Repair();
  EnsureSchema();
  if (!CacheFilePasses(*db_, quick)) {
    throw ECacheError(SQLITE_CORRUPT,
                      "Contact cache: " + path_ + " is still damaged after its repair");
  }
  return CheckResult::kRepaired;
}

bool ContactCache::IsCachedKey(const std::string& key) {
  bool cached = false;
  Guarded(CacheTable::kIPList, [&] {
    StatementUse use(statements_->exists);
    use->Bind(1, key);
    cached = use->Step();
  });
  return cached;
}

void ContactCache::PreparePublicAddresses() {
  Statements& s = *statements_;
  if (s.public_ready) return;
  CreatePublicAddressTable(*db_);
  s.public_checked = db_->Prepare("SELECT Checked FROM PublicIP WHERE IP = ?1");
  s.public_store = db_->Prepare(
      "INSERT INTO PublicIP (IP, Checked) VALUES (?1, ?2) "
      "ON CONFLICT(IP) DO UPDATE SET Checked = excluded.Checked");
  s.public_ready = true;
}

bool ContactCache::IsKnownPublic(const IpAddress& ip) {
  std::string checked;
  Guarded(CacheTable::kIPList, [&] {
    PreparePublicAddresses();
    checked.clear();
    StatementUse use(statements_->public_checked);
    use->Bind(1, ip.Text());
    if (use->Step()) checked = use->Text(0);
  });
  std::chrono::year_month_day date;
  if (!ParseDate(checked, date)) return false;
  const std::chrono::year_month_day today = clock_.Now().date;
  return std::chrono::sys_days(date) > std::chrono::sys_days(AddDays(today, -kFreshDays)) &&
         std::chrono::sys_days(date) <= std::chrono::sys_days(today);
}

void ContactCache::RememberPublic(const IpAddress& ip) {
  Guarded(CacheTable::kIPList, [&] {
    PreparePublicAddresses();
    StatementUse use(statements_->public_store);
    use->Bind(1, ip.Text());
    use->Bind(2, DateText(clock_.Now().date));
    use->Step();
  });
}

std::optional<IPListRow> ContactCache::FindRowKey(const std::string& key) {
  std::optional<IPListRow> row;
  Guarded(CacheTable::kIPList, [&] {
    row.reset();
    StatementUse use(statements_->find);
    use->Bind(1, key);
    if (!use->Step()) return;
    row = IPListRow{key, use->Text(0), use->Text(1), use->Text(2), use->Text(3), use->Int(4)};
  });
  return row;
}

void ContactCache::PurgeAddress(const std::string& address) {
  const std::string a = LowerCased(Trimmed(address));
  if (a.empty()) return;
  Guarded(CacheTable::kIPList, [&] {
    std::vector<std::pair<std::int64_t, std::string>> rows;
    {
      StatementUse select(statements_->purge_select);
      select->Bind(1, a);
      while (select->Step()) rows.emplace_back(select->Int(0), select->Text(1));
    }
    if (rows.empty()) return;
    db_->InTransaction([&] {
      for (auto& [rowid, emails] : rows) {
        std::string purged = ReplaceAll(emails, "," + a, "");
        purged = ReplaceAll(purged, a, "");
        purged = ReplaceAll(purged, ",,", ",");
        StatementUse update(statements_->purge_update);
        update->Bind(1, rowid).Bind(2, purged);
        update->Run();
      }
    });
  });
}

void ContactCache::ApplyBlacklists() {
  OpenTable(CacheTable::kIPList);
  Require(CacheTable::kIPList);
  for (const char* name : {kBlacklistFileName, kBlocklistFileName}) {
    const std::string path = app_path_ + name;
    if (!FileExists(path)) continue;
    for (const std::string& line : LoadLines(path)) PurgeAddress(line);
  }
}

void ContactCache::CountReport(const std::string& ip) {
  Guarded(CacheTable::kIPList, [&] {
    StatementUse count(statements_->count);
    count->Bind(1, ip);
    count->Run();
  });
}

void ContactCache::StoreList(const std::string& ip, bool harder, const std::string& list,
                             int extra_reports) {
  const LocalDateTime now = clock_.Now();
  Guarded(CacheTable::kIPList, [&] {
    StatementUse store(harder ? statements_->store_harder : statements_->store_normal);
    store->Bind(1, ip)
        .Bind(2, list)
        .Bind(3, DateText(now.date))
        .Bind(4, DateText(AddDays(now.date, -(kFreshDays + 1))))
        .Bind(5, std::int64_t{extra_reports});
    store->Run();
  });
}

void ContactCache::AppendStats(const std::string& ip, std::uint16_t template_index) {
  const LocalDateTime now = clock_.Now();
  Guarded(CacheTable::kIPStats, [&] {
    StatementUse stats(statements_->stats);
    stats->Bind(1, ip).Bind(2, DateTimeText(now)).Bind(3, std::int64_t{template_index});
    stats->Run();
  });
}

bool IsFreshList(const std::string& list, const std::string& date_text,
                 std::chrono::year_month_day today) {
  std::chrono::year_month_day date;
  if (list.empty() || !ParseDate(date_text, date)) return false;
  return std::chrono::sys_days(date) > std::chrono::sys_days(today) - std::chrono::days(kFreshDays);
}

void ContactCache::Repaired(const RepairSummary& summary) {
  last_repair_ = summary;
  if (repair_listener_) repair_listener_(LastRepairText(), summary.Whole());
}

std::string ContactCache::LastRepairText() const {
  if (!last_repair_) return "";
  const RepairSummary& repair = *last_repair_;
  const std::string& path = DatabasePath();
  if (repair.finished_earlier) {
    return "A repair of " + path + " that was cut short has been finished; the damaged file " +
           "is kept as " + repair.kept_as + ".";
  }
  std::string text = "Contact cache ";
  text.append(path);
  if (repair.Whole()) {
    text.append(" was damaged and has been repaired: every row was kept (")
        .append(std::to_string(repair.rows_kept))
        .append(").");
  } else {
    text.append(" was damaged and has been rebuilt from the rows that could still be read: ")
        .append(std::to_string(repair.rows_kept))
        .append(" kept, ");
    if (repair.loss_unknown) {
      text.append("an unknown number lost");
      if (repair.rows_lost > 0) {
        text.append(" (at least ").append(std::to_string(repair.rows_lost)).append(")");
      }
    } else {
      text.append("about ").append(std::to_string(repair.rows_lost)).append(" lost");
    }
    text.append(".");
  }
  return text.append(" The damaged file is kept as ").append(repair.kept_as).append(".");
}

}  // namespace tattlo
