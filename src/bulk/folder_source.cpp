// The folder of files: listing, claims, reading within the limit, deleting what was read.
#include "bulk/folder_source.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "report/message_file.h"
#include "text/errors.h"

namespace tattlo {

namespace {

// A file replaced while the folder is read is looked for in a new listing, this many times.
constexpr int kListingPasses = 8;

// Folders are not entries of the run; a link to a folder is (it is skipped and named).
bool IsFolder(const std::string& folder, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::lstat((folder + entry.d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsDots(std::string_view name) { return name == "." || name == ".."; }

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

FolderSource::FolderSource(std::string folder, std::uintmax_t limit)
    : folder_(std::move(folder)), limit_(limit) {}

size_t FolderSource::Open() {
  size_t count = 0;
  DIR* dir = ::opendir(folder_.c_str());
  if (dir == nullptr) return 0;  // said by the first Take
  while (const dirent* entry = ::readdir(dir)) {
    if (IsDots(entry->d_name)) continue;
    if (entry->d_type == DT_REG ||
        (entry->d_type == DT_UNKNOWN && IsRegularFile(folder_ + entry->d_name))) {
      ++count;
    }
  }
  ::closedir(dir);
  return count;
}

bool FolderSource::ListFolder(std::string& why) {
  DIR* dir = ::opendir(folder_.c_str());
  if (dir == nullptr) {
    why = std::string("Cannot open folder ") + folder_ + ": " + std::strerror(errno);
    return false;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (IsDots(name) || passed_over_.count(name) != 0 || IsFolder(folder_, *entry)) continue;
    listed_.push_back(name);
  }
  ::closedir(dir);
  return true;
}

TakeResult FolderSource::Take(SourceMessage& message, std::string& why) {
  claim_.Release();
  // The folder is listed once and worked through; files that came meanwhile, or were
  // replaced while it was read, are in the next listing, made when this one is done. A
  // listing that gives nothing to claim ends the run, unless a file in it was replaced
  // while it was read (then it is looked at again, a few times at most).
  for (;;) {
    if (listed_.empty()) {
      if (fruitless_listings_ > 0 && !replaced_) return TakeResult::kEnd;
      if (fruitless_listings_ >= kListingPasses) return TakeResult::kEnd;
      replaced_ = false;
      if (!ListFolder(why)) return TakeResult::kError;
      ++fruitless_listings_;
    }
    while (!listed_.empty()) {
      const std::string name = std::move(listed_.front());
      listed_.pop_front();
      if (passed_over_.count(name) != 0) continue;
      switch (claim_.Claim(folder_ + name, why)) {
        case ClaimResult::kClaimed:
          break;
        case ClaimResult::kNotMessage:
          passed_over_.insert(name);
          skipped_names_.insert(name);
          message.name = name;
          return TakeResult::kSkipped;
        case ClaimResult::kTaken:
          passed_over_.insert(name);
          continue;
        case ClaimResult::kGone:
          replaced_ = true;
          continue;
      }
      fruitless_listings_ = 0;
      message.name = name;
      // Measured before it is read: a huge file is never loaded.
      if (claim_.LargerThan(limit_)) {
        why = MessageFaultWords(MessageFault::kTooLarge, limit_);
      } else {
        try {
          message.bytes = std::make_shared<const std::string>(claim_.Read(limit_));
          message.key = claim_.Key();
          return TakeResult::kMessage;
        } catch (const EFileError& e) {
          // Like a file that cannot be opened: named in the counts, left where it is.
          why = std::string("cannot be read (") + e.what() + ")";
        }
      }
      passed_over_.insert(name);
      skipped_names_.insert(name);
      claim_.Release();
      return TakeResult::kSkipped;
    }
  }
}

std::string FolderSource::Done(MessageFate fate) {
  if (!claim_.Held()) return "";
  const std::string name = BaseName(claim_.Path());
  switch (fate) {
    case MessageFate::kReported:
    case MessageFate::kKept:
      // A file changed or replaced since it was read holds a text not yet reported: it
      // stays for the next run. So does one that cannot be deleted.
      if (!claim_.DeleteIfUnchanged()) passed_over_.insert(name);
      break;
    case MessageFate::kSkipped:
      skipped_names_.insert(name);
      [[fallthrough]];
    case MessageFate::kLeft:
      passed_over_.insert(name);
      break;
  }
  claim_.Release();
  return "";
}

SourceLeft FolderSource::CountLeft() {
  SourceLeft counts;
  DIR* dir = ::opendir(folder_.c_str());
  if (dir == nullptr) return counts;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (IsDots(name) || own_kept_.count(name) != 0 || skipped_names_.count(name) != 0) continue;
    if (!IsRegularFile(folder_ + name)) continue;
    ++(HeldByAnotherRun(folder_ + name) ? counts.taken : counts.left);
  }
  ::closedir(dir);
  return counts;
}

void FolderSource::KeptAt(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return;
  // Only a kept file in this very folder is the run's own.
  struct stat here {};
  struct stat there {};
  if (::stat(folder_.c_str(), &here) != 0 ||
      ::stat(path.substr(0, slash + 1).c_str(), &there) != 0 || here.st_dev != there.st_dev ||
      here.st_ino != there.st_ino) {
    return;
  }
  passed_over_.insert(path.substr(slash + 1));
  own_kept_.insert(path.substr(slash + 1));
}

}  // namespace tattlo
