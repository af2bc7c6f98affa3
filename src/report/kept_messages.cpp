// Creating "_TL" files: a unique name taken with O_EXCL, the text flushed before success.
#include "report/kept_messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include "text/errors.h"
#include "text/file_utils.h"

namespace tattlo {

namespace {

std::string HexName(unsigned long long number) {
  char name[32];
  std::snprintf(name, sizeof name, "_TL%llX.TMP", number);
  return name;
}

// Opens a new file of that name; -1 when the name is taken.
int CreateNew(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno != EEXIST) throw EFileError::CannotOpen(path);
  return fd;
}

void WriteAll(int fd, const std::string& path, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) throw EFileError("Cannot write file " + path);
    done += static_cast<size_t>(wrote);
  }
  // The message file it replaces is deleted next: its text must be on the disk first.
  if (::fdatasync(fd) != 0) throw EFileError("Cannot write file " + path);
}

}  // namespace

std::string KeptMessagesFolder(const std::string& app_path) {
  const std::string folder = app_path + kUnprocessableFolderName;
  const std::string cannot = "Cannot create the folder of kept messages " + folder + ": ";
  if (ForceDirectories(folder)) return folder;
  const int error = errno;
  if (error == EEXIST || error == ENOTDIR) {
    throw EFileError(cannot + "a file of that name is in its place.");
  }
  throw EFileError(cannot + std::strerror(error) + ".");
}

std::string KeepMessage(const std::string& folder, const std::string& text, unsigned short_names) {
  // Successive calls continue where the last one found a free name.
  static unsigned next = static_cast<unsigned>(std::time(nullptr));
  std::string path;
  int fd = -1;
  for (unsigned tried = 0; fd < 0 && tried < short_names; ++tried) {
    next = next % short_names + 1;
    path = folder + HexName(next);
    fd = CreateNew(path);
  }
  if (fd < 0) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    while (fd < 0) {
      path = folder + HexName(random() | (1ULL << 60));
      fd = CreateNew(path);
    }
  }
  try {
    WriteAll(fd, path, text);
  } catch (...) {
    ::close(fd);
    ::unlink(path.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    ::unlink(path.c_str());
    throw EFileError("Cannot write file " + path);
  }
  return path;
}

}  // namespace tattlo
