// Creating "_TL" files: a unique name taken with O_EXCL, the text flushed before success.
#include "bulk/kept_messages.h"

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

// Long enough for "_TL", 16 hex digits and the separator, within the 255 bytes of a name.
constexpr size_t kOwnNameRoom = 255 - 20;

// "_TL1A2B.TMP", or with the kept file's own name "_TL1A2B-spam42.eml".
std::string HexName(unsigned long long number, const std::string& own_name) {
  char name[32];
  std::snprintf(name, sizeof name, own_name.empty() ? "_TL%llX.TMP" : "_TL%llX-", number);
  return name + own_name;
}

// The file's own name, cut to the room left, never inside a UTF-8 sequence.
std::string OwnNamePart(const std::string& file_name) {
  if (file_name.size() <= kOwnNameRoom) return file_name;
  size_t end = kOwnNameRoom;
  while (end > 0 && (static_cast<unsigned char>(file_name[end]) & 0xC0) == 0x80) --end;
  return file_name.substr(0, end);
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

std::string KeepUnder(const std::string& folder, const std::string& text,
                      const std::string& own_name, unsigned short_names) {
  // Successive calls continue where the last one found a free name.
  static unsigned next = static_cast<unsigned>(std::time(nullptr));
  std::string path;
  int fd = -1;
  for (unsigned tried = 0; fd < 0 && tried < short_names; ++tried) {
    next = next % short_names + 1;
    path = folder + HexName(next, own_name);
    fd = CreateNew(path);
  }
  if (fd < 0) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    while (fd < 0) {
      path = folder + HexName(random() | (1ULL << 60), own_name);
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
  return KeepUnder(folder, text, "", short_names);
}

std::string KeepMessageFile(const std::string& folder, const std::string& bytes,
                            const std::string& file_name) {
  return KeepUnder(folder, bytes, OwnNamePart(file_name), kShortKeptNames);
}

}  // namespace tattlo
