// Claims by lock files. A file is removed by the run that holds it, so one that is taken
// over is checked to be still the file at its path after the lock is taken.
#include "bulk/message_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/errors.h"
#include "text/sha256.h"

namespace tattlo {

std::string MessageClaim::PathOf(const std::string& source, const std::string& key) const {
  std::string both = source;
  both += '\n';
  both += key;
  return folder_ + Sha256Hex(both);
}

bool MessageClaim::Claim(const std::string& source, const std::string& key) {
  Release();
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
    throw EFileError("Cannot create the folder " + folder_ + ": " + std::strerror(errno));
  }
  const std::string path = PathOf(source, key);
  // A run that releases its claim removes the file it locked; a lock taken on a file that
  // was removed meanwhile holds nothing, so the path is opened again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw EFileError("Cannot create " + path + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return false;
    }
    struct stat held{};
    struct stat named{};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      fd_ = fd;
      path_ = path;
      return true;
    }
    ::close(fd);
  }
  return false;
}

void MessageClaim::Release() {
  if (fd_ < 0) return;
  // Removed while still locked, so no other run locks a file about to go.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

bool MessageClaim::HeldElsewhere(const std::string& source, const std::string& key) const {
  const std::string path = PathOf(source, key);
  if (fd_ >= 0 && path == path_) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace tattlo
