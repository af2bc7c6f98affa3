// The files of a bulk folder: which entries are messages, the claim that keeps runs at once
// from reporting one file twice, and deleting only the file that was read.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace tattlo {

// What claiming an entry of the folder gave.
enum class ClaimResult {
  kClaimed,     // a regular file, now held by this run
  kNotMessage,  // a link, a special file, or a file that cannot be opened: skipped
  kTaken,       // another run holds it
  kGone,        // deleted or replaced since it was listed
};

// One message file held by this run. The claim is an exclusive lock on the open file, so the
// system ends it however the run ends, a killed run included, and the next run takes the
// file over. Only regular files are claimed: a file is opened without following a link and
// without waiting on a special file, and what was opened is checked before it is read.
class ClaimedFile {
 public:
  ClaimedFile() = default;
  ~ClaimedFile() { Release(); }
  ClaimedFile(const ClaimedFile&) = delete;
  ClaimedFile& operator=(const ClaimedFile&) = delete;

  // Ends any claim held, then claims the entry at the path. For kNotMessage, `why` says
  // what the entry is ("a symbolic link", "not a regular file", or the system's error).
  ClaimResult Claim(const std::string& path, std::string& why);
  // True when the claimed file has more than `bytes` bytes now (looked at before reading).
  bool LargerThan(std::uintmax_t bytes) const;
  // The whole text of the claimed file, read through the claim, but never more than
  // `limit` + 1 bytes (a file that grew since it was measured); raises EFileError.
  std::string Read(std::uintmax_t limit = SIZE_MAX - 1);
  // Deletes the file when its path still names the file that was read (device and inode)
  // with the size and modification time it had then. Returns false, leaving the file, when
  // it was changed or replaced since, or cannot be deleted.
  bool DeleteIfUnchanged();
  // The file as it was read: "device:inode:size:modification time in nanoseconds"; empty
  // before it was read. A file left behind by a run that ended is known again by it.
  std::string Key() const;
  // Ends the claim; the file stays where it is.
  void Release();

  bool Held() const { return fd_ >= 0; }
  // The claimed file's path; empty when none is held.
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
  struct stat read_ {};  // the file as it was when it was read
  bool was_read_ = false;
};

// True when the entry is a regular file that another run holds at this moment.
bool HeldByAnotherRun(const std::string& path);

// True when the entry is a regular file (a link is not followed).
bool IsRegularFile(const std::string& path);

}  // namespace tattlo
