// The contact cache of complaint addresses per relay address, with its
// lookup statistics, kept in the SQLite file "Tattlo.db" of the current directory.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "contacts/clock.h"
#include "text/ip_address.h"

namespace tattlo {

class Investigation;
class SqliteDb;
class UserNotifier;

inline constexpr char kCacheFileName[] = "Tattlo.db";
// The format written by this program, kept in PRAGMA user_version. Format 1 had no harder
// search list and no template index in the statistics; format 2 no registry budget;
// format 3 no report history.
inline constexpr int kCacheFormat = 4;
// How long an operation waits for another program that holds the file locked.
inline constexpr int kCacheBusyTimeoutMs = 5000;
// Days a stored list is served without a new search.
inline constexpr int kFreshDays = 30;

enum class CacheTable { kIPList = 0, kIPStats = 1 };

// One row of IPList as stored.
struct IPListRow {
  std::string IP;
  std::string EMails;
  std::string LastUpdate;
  std::string EMails2;
  std::string LastUpdate2;
  std::int64_t Reports = 0;
};

class ContactCache {
 public:
  // Connects to `database_path` (default: "Tattlo.db" in the current directory, made absolute
  // now so a later change of directory cannot split the file from its journal). Exclusion
  // lists are read from the program folder `app_path`. The tables open on first use.
  ContactCache(std::string app_path, UserNotifier& notifier, Investigation& investigation,
               const Clock& clock = DefaultClock(), std::string database_path = std::string());
  ~ContactCache();
  ContactCache(const ContactCache&) = delete;
  ContactCache& operator=(const ContactCache&) = delete;

  // Opens the table when it is not open, creating it when missing, upgrading an older
  // format and repairing a damaged file (silently, keeping every readable row). Any other
  // failure is shown in an "Error" box and leaves the table closed, so the calling operation
  // fails at its first access.
  void OpenTable(CacheTable table);

  // Rows are keyed by CanonicalAddress: an IPv6 address written in any form finds its row;
  // IPv4 keys are compared exactly as written.
  bool IsCached(const std::string& ip) { return IsCachedKey(CanonicalAddress(ip)); }
  bool IsCached(const IpAddress& ip) { return IsCachedKey(ip.Text()); }

  // True when the registry said within the last kFreshDays days that the address is not
  // reserved; RememberPublic records that it just said so.
  bool IsKnownPublic(const IpAddress& ip);
  void RememberPublic(const IpAddress& ip);

  // The complaint addresses of `ip`: the stored list of the level while fresh, else a new
  // search through the investigation service, which is stored. Counts the lookup in the row
  // and appends one IPStats row. An empty address (no relay) asks nothing, counts nothing
  // and gives an empty list; so does a search that a registry's limit stopped (the row
  // keeps what it had).
  std::string LookupContacts(const std::string& ip, std::uint16_t level,
                             std::uint16_t template_index) {
    return LookupKey(CanonicalAddress(ip), level, template_index);
  }
  std::string LookupContacts(const IpAddress& ip, std::uint16_t level,
                             std::uint16_t template_index) {
    return LookupKey(ip.Text(), level, template_index);
  }

  // Removes the address (trimmed, lower-cased) from every normal-search list, as text.
  void PurgeAddress(const std::string& address);
  // Purges every line of the program folder's black- and blocklist files.
  void ApplyBlacklists();

  // The row of `ip`, or nothing.
  std::optional<IPListRow> FindRow(const std::string& ip) {
    return FindRowKey(CanonicalAddress(ip));
  }

  enum class CheckResult { kSound, kRepaired };
  // Runs SQLite's integrity check on the file (the quick check when `quick`), which also
  // finds damage that no lookup meets, and repairs a file that fails it, keeping every
  // readable row. Raises ECacheError when the file cannot be opened, or repaired soundly.
  CheckResult CheckAndRepair(bool quick);

  // What a repair did: where the damaged file is kept and how many rows the rebuilt file
  // holds and lost (counted by the rows' numbers missing around the damaged parts; unknown
  // where nothing tells how many rows a damaged part held).
  struct RepairSummary {
    std::string kept_as;
    std::int64_t rows_kept = 0;
    std::int64_t rows_lost = 0;
    bool loss_unknown = false;
    // A repair that a killed program left half done, finished by this one at its start.
    bool finished_earlier = false;
    bool Whole() const { return rows_lost == 0 && !loss_unknown; }
  };
  // The last repair this object made or finished; nothing when it made none.
  const std::optional<RepairSummary>& LastRepair() const { return last_repair_; }
  // What the last repair did, in a sentence or two for the user: every row kept, or how
  // many were kept and lost, and where the damaged file is; empty when there was none.
  std::string LastRepairText() const;
  // Hears of every repair this object makes or finishes, on the thread that made it, with
  // LastRepairText() and whether every row was kept: a file repaired on the way to a lookup or
  // a history row is said to the user as a check's repair is.
  using RepairListener = std::function<void(const std::string& text, bool whole)>;
  void SetRepairListener(RepairListener listener) { repair_listener_ = std::move(listener); }

  // Makes this object a reader that never changes the file (call it before the first use):
  // the file is opened read-only, neither created, upgraded nor repaired; a missing file or
  // table reads as empty, and a damaged file raises an error that points to the repair by
  // "tattlo-cli cache check". A file that cannot be written, or whose folder cannot, is read
  // as it is (without the rows its log holds when SQLite cannot share the log with writers).
  void ReadOnly() { read_only_ = true; }
  // For a reader: why the file is only read (it or its folder cannot be written), once it
  // has been opened; empty otherwise.
  const std::string& ReadingNote() const { return reading_note_; }

  // Copies the write-ahead log (Tattlo.db-wal) back into the file and empties it, so that
  // the file alone holds every row, for whoever copies or backs it up. Runs at the desktop
  // program's exit, after a bulk run and in "cache check"; a missing file stays missing.
  // False when another program's reading kept part of the log (it is copied back later).
  bool Checkpoint();

  // Runs `step` on the open file (created, upgraded or repaired as for the tables); a step
  // that finds the file damaged repairs it and runs once more. For the other keepers of the
  // file's tables (the registries' budget).
  void WithFile(const std::function<void(SqliteDb&)>& step);

  void SetBusyTimeout(int milliseconds);
  const std::string& DatabasePath() const { return path_; }

  static const Clock& DefaultClock();

 private:
  struct Statements;

  // The same, for a key already in its canonical form.
  bool IsCachedKey(const std::string& key);
  std::optional<IPListRow> FindRowKey(const std::string& key);
  std::string LookupKey(const std::string& key, std::uint16_t level, std::uint16_t template_index);

  void OpenTableOnce(CacheTable table);
  void PreparePublicAddresses();
  void EnsureSchema();
  void OpenForReading();
  void Require(CacheTable table) const;
  void Repair();
  void CloseConnection();
  void CountReport(const std::string& ip);
  void StoreList(const std::string& ip, bool harder, const std::string& list, int extra_reports);
  void AppendStats(const std::string& ip, std::uint16_t template_index);

  // Runs one step against a table; a step that finds the file damaged repairs it and runs
  // once more.
  void Guarded(CacheTable table, const std::function<void()>& step);
  // Keeps what a repair did and tells the listener.
  void Repaired(const RepairSummary& summary);

  std::string app_path_;
  UserNotifier& notifier_;
  Investigation& investigation_;
  const Clock& clock_;
  std::string path_;
  int busy_timeout_ms_ = kCacheBusyTimeoutMs;
  std::unique_ptr<SqliteDb> db_;
  std::unique_ptr<Statements> statements_;
  bool schema_ready_ = false;
  std::array<bool, 2> open_{};
  bool read_only_ = false;
  std::string reading_note_;
  // The file the connection opened (device and inode), to tell whether another program
  // replaced it since.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> opened_file_;
  std::optional<RepairSummary> last_repair_;
  RepairListener repair_listener_;
};

// True when the list is non-empty and dated later than `today` minus kFreshDays.
bool IsFreshList(const std::string& list, const std::string& date_text,
                 std::chrono::year_month_day today);

}  // namespace tattlo
