// The file work of a cache repair: reading a file whose header is damaged, and putting the
// rebuilt file in place of the damaged one so that a program killed at any moment leaves a
// cache behind and loses no row.
//
// A repair builds "Tattlo.db-repair" beside the cache and syncs it. Only then it writes the
// marker "Tattlo.db-repairing", which names the copy the damaged file will be kept as
// (Tattlo.db.damaged, else Tattlo.db.damaged.1, .2, ...: an earlier copy is never
// overwritten). The damaged file is linked (or copied) to that name with its log, its log is
// removed, and the rebuilt file is renamed over it in one step; the marker goes last. A
// program that finds a marker finishes that work; one that finds a rebuilt file without a
// marker removes it, as the damaged file is still in place.
#pragma once

#include <optional>
#include <string>

namespace tattlo {

// The names beside the cache file `path`.
std::string RebuiltCacheName(const std::string& path);
std::string RepairMarkerName(const std::string& path);
// The copy with a rebuilt header that a repair reads a file with a damaged header from.
std::string HeaderCopyName(const std::string& path);

// The first 100 bytes of the file with the header's fixed fields made valid again: the
// "SQLite format 3" text, the page size (the stated one when the file's pages agree with it,
// else the size at which they read as b-tree pages), the format versions, the payload
// fractions, the schema format and the text encoding. Nothing when the header needs no
// change, or the file is shorter than one header.
std::optional<std::string> RebuiltHeader(const std::string& path);

// Copies the file `path` (and its write-ahead log) to `copy` with `header` in place of its
// first bytes, for reading; the copy is its owner's alone. Raises ECacheError.
void CopyWithHeader(const std::string& path, const std::string& copy, const std::string& header);

// Removes the file and the journal, log and shared-memory files SQLite keeps beside it.
void RemoveDatabaseFiles(const std::string& path);

// Puts the rebuilt file (complete and closed) in place of the damaged cache at `path`,
// keeping the damaged file and its log under the first free kept name, which it returns.
// Raises ECacheError when a step fails: the damaged file is then still in place, or the
// marker left behind lets the next start finish.
std::string ReplaceWithRebuilt(const std::string& path);

// Keeps other programs' repairs of the caches of a folder away while it is held: a lock on
// the folder itself (flock), so no file is added for it. Where the file system has no such
// locks, it holds nothing and each program goes its own way.
class RepairLock {
 public:
  // Waits for the lock when `wait`, else takes it only when it is free.
  RepairLock(const std::string& path, bool wait);
  ~RepairLock();
  RepairLock(const RepairLock&) = delete;
  RepairLock& operator=(const RepairLock&) = delete;
  // False when another program holds it (only without `wait`).
  bool Held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = true;
};

// Finishes a repair that a killed program left with its marker written, giving the name of
// the damaged file's copy; removes what a repair left before its marker (its rebuilt file
// was not complete) and gives nothing. A repair that another program is making now is left
// to it, unless `locked`: the caller holds the RepairLock. Raises ECacheError when a step
// fails.
std::optional<std::string> SettleInterruptedRepair(const std::string& path, bool locked = false);

// For the tests of a kill during a repair: ends the program at once (SIGKILL) when the
// environment variable TATTLO_TEST_KILL_REPAIR_AT names `step`.
void KillHereForTest(const char* step);

}  // namespace tattlo
