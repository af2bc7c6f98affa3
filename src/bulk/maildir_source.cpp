// The Maildir source. The claim is the folder run's: an exclusive lock on the message file
// itself, which a rename (a flag change, new/ to cur/, the move to the reported folder) does
// not end.
#include "bulk/maildir_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "bulk/source_progress.h"
#include "config/mailbox_accounts.h"
#include "report/message_file.h"
#include "text/errors.h"

namespace tattlo {

namespace {

constexpr const char* kFolders[] = {"new", "cur"};

// The unique name of a message file: its name before the flags (":2,S").
std::string UniqueOf(const std::string& file_name) {
  return file_name.substr(0, file_name.find(':'));
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file at `path` as ClaimedFile::Key gives it, to see whether it is the file that was read.
std::string KeyOfPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
  const auto nanoseconds = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL +
                           static_cast<long long>(st.st_mtim.tv_nsec);
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino)) + ":" +
         std::to_string(static_cast<long long>(st.st_size)) + ":" + std::to_string(nanoseconds);
}

// Makes the Maildir with its three folders where it is missing, and marks a Maildir++
// subfolder as one, as mail servers do.
void MakeMaildir(const std::string& path) {
  for (const std::string& folder : {path, path + "/cur", path + "/new", path + "/tmp"}) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      throw EFileError("Cannot create the folder " + folder + ": " + std::strerror(errno));
    }
  }
  const std::string base = path.substr(path.rfind('/') + 1);
  if (base.starts_with('.')) {
    const int fd = ::open((path + "/maildirfolder").c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
  }
}

// Renames without ever replacing a file at the target; errno as rename(2) sets it.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: the Maildir way, a link that fails on a name
  // taken, then the old name removed.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

}  // namespace

std::string ReportedMaildir(const std::string& maildir, const std::string& named) {
  if (named.starts_with('/')) {
    std::string path = named;
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    return path;
  }
  std::string child = named.empty() ? std::string(kDefaultReportedMaildir) : named;
  // Built by appending: GCC 12 at -O3 takes an insert at the front for an overlapping copy.
  if (!child.starts_with('.')) child = std::string(".").append(child);
  const size_t slash = maildir.rfind('/');
  const std::string base = maildir.substr(slash + 1);
  if (base.starts_with('.') && slash != std::string::npos) return maildir + child;
  return maildir + "/" + child;
}

MaildirSource::MaildirSource(std::string path, SourceProgress& progress,
                             std::string reported_folder, std::uintmax_t read_limit)
    : path_(std::move(path)),
      progress_(progress),
      reported_named_(std::move(reported_folder)),
      read_limit_(read_limit) {}

size_t MaildirSource::Open() {
  char* real = ::realpath(path_.c_str(), nullptr);
  if (real == nullptr) {
    throw TattloError("Cannot open the Maildir " + path_ + ": " + std::strerror(errno));
  }
  path_ = real;
  std::free(real);
  if (!IsFolder(path_ + "/new") || !IsFolder(path_ + "/cur")) {
    throw TattloError(path_ + " is no Maildir: it has no folders cur/ and new/");
  }
  reported_ = ReportedMaildir(path_, reported_named_);
  entries_ = List();
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return IsRegularFile(path_ + "/" + e.folder + "/" + e.name);
  }));
}

std::vector<MaildirSource::Entry> MaildirSource::List() const {
  std::vector<Entry> entries;
  for (const char* folder : kFolders) {
    const std::string path = path_ + "/" + folder;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) throw TattloError("Cannot read the folder " + path + ": " + std::strerror(errno));
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
      if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());
    for (std::string& name : names) entries.push_back({folder, std::move(name)});
  }
  return entries;
}

std::string MaildirSource::Find(const std::string& unique) const {
  for (const char* folder : kFolders) {
    const std::string path = path_ + "/" + folder;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (!name.starts_with('.') && UniqueOf(name) == unique) return path + "/" + name;
    }
  }
  return std::string();
}

TakeResult MaildirSource::Take(SourceMessage& message, std::string& why) {
  if (in_hand_) Done(MessageFate::kLeft);
  while (next_ < entries_.size()) {
    const Entry& entry = entries_[next_++];
    const std::string unique = UniqueOf(entry.name);
    // Named by the file's name alone: the name also names the copy a run keeps.
    const std::string& shown = entry.name;
    std::string path = path_ + "/" + entry.folder + "/" + entry.name;
    ClaimResult claimed = ClaimResult::kGone;
    // A mail program may rename the file meanwhile (a flag changed, read: new/ to cur/).
    for (int look = 0; look < 3 && claimed == ClaimResult::kGone && !path.empty(); ++look) {
      claimed = claim_.Claim(path, why);
      if (claimed == ClaimResult::kGone) path = Find(unique);
    }
    switch (claimed) {
      case ClaimResult::kGone:
        continue;
      case ClaimResult::kTaken:
        continue;
      case ClaimResult::kNotMessage:
        skipped_.insert(unique);
        message.name = shown;
        return TakeResult::kSkipped;
      case ClaimResult::kClaimed:
        break;
    }
    try {
      // Looked at only now that the claim is held: a run that kept it notes so first.
      if (progress_.Fate(Name(), Name() + ":" + unique) == kProgressKept) {
        claim_.Release();
        ++passed_over_;
        continue;
      }
      if (claim_.LargerThan(read_limit_)) {
        // Measured before it is read: a huge file is never loaded.
        claim_.Release();
        skipped_.insert(unique);
        message.name = shown;
        why = MessageFaultWords(MessageFault::kTooLarge, read_limit_);
        return TakeResult::kSkipped;
      }
      auto bytes = std::make_shared<std::string>(claim_.Read(read_limit_));
      in_hand_ = true;
      unique_ = unique;
      name_ = path.substr(path.rfind('/') + 1);
      message.name = name_;
      message.key = Name() + ":" + unique;
      message.bytes = std::move(bytes);
      return TakeResult::kMessage;
    } catch (const EFileError& e) {
      claim_.Release();
      skipped_.insert(unique);
      message.name = shown;
      why = e.what();
      return TakeResult::kSkipped;
    } catch (const std::exception& e) {
      claim_.Release();
      why = e.what();
      return TakeResult::kError;
    }
  }
  return TakeResult::kEnd;
}

std::string MaildirSource::MoveToReported() {
  const std::string read_as = claim_.Key();
  std::string path = claim_.Path();
  for (int look = 0; look < 3 && !path.empty(); ++look) {
    const std::string now = KeyOfPath(path);
    if (now.empty()) {  // renamed by a mail program meanwhile
      path = Find(unique_);
      continue;
    }
    if (now != read_as) {
      return name_ + ": reported, but not moved to " + reported_ +
             ": the file was changed since it was read, and stays where it is";
    }
    // "new/name" or "cur/name:2,S": the same place in the reported folder.
    const std::string target = reported_ + path.substr(path_.size());
    try {
      MakeMaildir(reported_);
    } catch (const std::exception& e) {
      return name_ + ": reported, but not moved: " + e.what();
    }
    if (RenameNoReplace(path, target)) return std::string();
    if (errno == ENOENT) {
      path = Find(unique_);
      continue;
    }
    if (errno == EEXIST) {
      return name_ + ": reported, but not moved to " + reported_ +
             ": a message of the same name is there already";
    }
    if (errno == EXDEV) {
      return name_ + ": reported, but not moved: " + reported_ +
             " is on another file system than the Maildir";
    }
    return name_ + ": reported, but not moved to " + reported_ + ": " + std::strerror(errno);
  }
  return name_ +
         ": reported, but no longer in the Maildir to be moved (another program "
         "moved or deleted it)";
}

std::string MaildirSource::Done(MessageFate fate) {
  if (!in_hand_) return std::string();
  in_hand_ = false;
  std::string line;
  switch (fate) {
    case MessageFate::kReported:
      line = MoveToReported();
      if (!line.empty()) ++not_moved_;
      done_.insert(unique_);
      break;
    case MessageFate::kKept:
      try {
        progress_.Record(Name(), Name() + ":" + unique_, kProgressKept);
      } catch (const std::exception& e) {
        line =
            name_ + ": kept, but not noted as kept, so a later run may take it again: " + e.what();
      }
      done_.insert(unique_);
      break;
    case MessageFate::kLeft:
      break;
    case MessageFate::kSkipped:
      skipped_.insert(unique_);
      break;
  }
  claim_.Release();
  return line;
}

SourceLeft MaildirSource::CountLeft() {
  SourceLeft result;
  std::vector<Entry> entries;
  try {
    entries = List();
  } catch (const std::exception&) {
    return result;
  }
  for (const Entry& entry : entries) {
    const std::string path = path_ + "/" + entry.folder + "/" + entry.name;
    const std::string unique = UniqueOf(entry.name);
    if (!IsRegularFile(path)) continue;
    if (in_hand_ && unique == unique_) {
      ++result.left;
      continue;
    }
    if (done_.contains(unique) || skipped_.contains(unique)) continue;
    if (HeldByAnotherRun(path)) {
      ++result.taken;
      continue;
    }
    try {
      if (progress_.Fate(Name(), Name() + ":" + unique) == kProgressKept) continue;
    } catch (const std::exception&) {
    }
    ++result.left;
  }
  return result;
}

}  // namespace tattlo
