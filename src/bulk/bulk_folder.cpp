// Claims on bulk message files: an exclusive lock taken without waiting, checked against the
// path afterwards, so a file another run has just finished is never taken again.
#include "bulk/bulk_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "text/errors.h"

namespace tattlo {

namespace {

constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool Unchanged(const struct stat& now, const struct stat& then) {
  return SameFile(now, then) && now.st_size == then.st_size &&
         now.st_mtim.tv_sec == then.st_mtim.tv_sec && now.st_mtim.tv_nsec == then.st_mtim.tv_nsec;
}

// Not a message: the entry's kind, looked at without following a link.
const char* KindOf(const struct stat& st) {
  return S_ISLNK(st.st_mode) ? "a symbolic link" : "not a regular file";
}

}  // namespace

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

ClaimResult ClaimedFile::Claim(const std::string& path, std::string& why) {
  Release();
  struct stat listed {};
  if (::lstat(path.c_str(), &listed) != 0) {
    if (errno == ENOENT) return ClaimResult::kGone;
    why = std::strerror(errno);
    return ClaimResult::kNotMessage;
  }
  // Looked at first, so that a device or a FIFO is never opened at all.
  if (!S_ISREG(listed.st_mode)) {
    why = KindOf(listed);
    return ClaimResult::kNotMessage;
  }
  const int fd = ::open(path.c_str(), kOpenFlags);
  if (fd < 0) {
    if (errno == ENOENT) return ClaimResult::kGone;
    why = errno == ELOOP ? "a symbolic link" : std::strerror(errno);
    return ClaimResult::kNotMessage;
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    why = "not a regular file";
    ::close(fd);
    return ClaimResult::kNotMessage;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return ClaimResult::kTaken;
    why = std::strerror(error);
    return ClaimResult::kNotMessage;
  }
  // The run that held the lock before may have deleted the file or the path may name
  // another file by now: the claim counts only for the file the path still names.
  struct stat now {};
  if (::fstat(fd, &opened) != 0 || opened.st_nlink == 0 || ::lstat(path.c_str(), &now) != 0 ||
      !SameFile(now, opened)) {
    ::close(fd);
    return ClaimResult::kGone;
  }
  fd_ = fd;
  path_ = path;
  return ClaimResult::kClaimed;
}

bool ClaimedFile::LargerThan(std::uintmax_t bytes) const {
  struct stat now {};
  return fd_ >= 0 && ::fstat(fd_, &now) == 0 && static_cast<std::uintmax_t>(now.st_size) > bytes;
}

std::string ClaimedFile::Read(std::uintmax_t limit) {
  if (fd_ < 0 || ::fstat(fd_, &read_) != 0) throw EFileError::CannotOpen(path_);
  was_read_ = true;
  std::string text;
  // Read in place into a string of the file's size: a long message is held once.
  const std::uintmax_t most = limit + 1;
  text.resize(static_cast<size_t>(std::min<std::uintmax_t>(read_.st_size, most)));
  size_t done = 0;
  while (done < most) {
    if (done == text.size()) {  // the file grew
      text.resize(static_cast<size_t>(std::min<std::uintmax_t>(text.size() + 65536, most)));
    }
    const ssize_t got =
        ::pread(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EFileError("Cannot read file " + path_ + ": " + std::strerror(errno));
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  text.resize(done);
  return text;
}

bool ClaimedFile::DeleteIfUnchanged() {
  struct stat now {};
  if (fd_ < 0 || !was_read_ || ::lstat(path_.c_str(), &now) != 0 || !Unchanged(now, read_)) {
    return false;
  }
  return ::unlink(path_.c_str()) == 0;
}

std::string ClaimedFile::Key() const {
  if (fd_ < 0 || !was_read_) return std::string();
  const auto nanoseconds = static_cast<long long>(read_.st_mtim.tv_sec) * 1000000000LL +
                           static_cast<long long>(read_.st_mtim.tv_nsec);
  return std::to_string(static_cast<unsigned long long>(read_.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(read_.st_ino)) + ":" +
         std::to_string(static_cast<long long>(read_.st_size)) + ":" +
         std::to_string(nanoseconds);
}

void ClaimedFile::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
  was_read_ = false;
}

bool HeldByAnotherRun(const std::string& path) {
  if (!IsRegularFile(path)) return false;
  const int fd = ::open(path.c_str(), kOpenFlags);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace tattlo
