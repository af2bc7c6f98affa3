// Running-instance markers and working-set trim.
#include "system/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "text/file_utils.h"

namespace tattlo {

namespace {
void HoldLockFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  fchmod(fd, 0666);  // the umask must not keep other users out
  flock(fd, LOCK_SH | LOCK_NB);
  // The descriptor stays open on purpose: the marker lives as long as the process.
}
}  // namespace

std::string LocalMutexPath(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = (runtime != nullptr && *runtime != '\0') ? runtime : "/tmp";
  return WithTrailingSeparator(folder) + name;
}

std::string GlobalMutexPath(const std::string& name) { return "/tmp/Global\\" + name; }

void CreateRunningMutexes(const std::string& name) {
  HoldLockFile(LocalMutexPath(name));
  HoldLockFile(GlobalMutexPath(name));
}

void TrimWorkingSet() { malloc_trim(0); }

}  // namespace tattlo
