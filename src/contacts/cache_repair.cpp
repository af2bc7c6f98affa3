// The file work of a cache repair.
#include "contacts/cache_repair.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "contacts/sqlite_db.h"

namespace tattlo {

namespace {

constexpr std::size_t kHeaderSize = 100;
constexpr char kMagic[] = "SQLite format 3";  // with its closing NUL, the first 16 bytes
constexpr int kSmallestPage = 512;
constexpr int kLargestPage = 65536;
// Pages looked at for each page size tried.
constexpr int kPagesLooked = 32;
constexpr const char* kBesideFiles[] = {"-journal", "-wal", "-shm"};

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw ECacheError(SQLITE_IOERR,
                    "Contact cache: cannot " + what + " " + path + ": " + std::strerror(error));
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

bool HoldsBytes(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && info.st_size > 0;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) Fail("open", path, errno);
  const bool synced = fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!synced) Fail("sync", path, error);
}

// A rename or removal lasts only once the folder that lists it is synced.
void SyncFolder(const std::string& path) { SyncPath(FolderOf(path), O_RDONLY | O_DIRECTORY); }

void Unlink(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) Fail("remove", path, errno);
}

void Rename(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) Fail("rename " + from + " to", to, errno);
}

// Writes all of `data` at `offset`; false on failure.
bool WriteAll(int fd, const char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t written = pwrite(fd, data, size, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += written;
  }
  return true;
}

// Copies the file `from` to the new file `to` (its owner's alone) and syncs it.
void CopyFile(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) Fail("read", from, errno);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    Fail("create", to, error);
  }
  std::vector<char> buffer(1 << 16);
  off_t offset = 0;
  int error = 0;
  for (;;) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(got), offset)) {
      error = errno != 0 ? errno : EIO;
      break;
    }
    offset += got;
  }
  if (error == 0 && fsync(out) != 0) error = errno;
  ::close(in);
  ::close(out);
  if (error != 0) {
    unlink(to.c_str());
    Fail("copy " + from + " to", to, error);
  }
}

// Keeps `from` under the name `to`: a second name for the same file where the file system
// has them, else a copy made under a temporary name and renamed, so `to` is whole whenever
// it exists. A `to` that exists is such a copy, made before a kill.
void KeepUnder(const std::string& from, const std::string& to) {
  if (Exists(to)) return;
  if (link(from.c_str(), to.c_str()) == 0) return;
  if (errno == EEXIST) return;
  if (errno != EPERM && errno != EXDEV && errno != ENOTSUP && errno != EMLINK && errno != ENOSYS) {
    Fail("keep " + from + " as", to, errno);
  }
  const std::string part = to + ".part";
  CopyFile(from, part);
  Rename(part, to);
}

unsigned Big16(const std::string& data, std::size_t at) {
  return static_cast<unsigned>(static_cast<unsigned char>(data[at])) << 8 |
         static_cast<unsigned char>(data[at + 1]);
}

std::uint32_t Big32(const std::string& data, std::size_t at) {
  return static_cast<std::uint32_t>(Big16(data, at)) << 16 | Big16(data, at + 2);
}

void PutBig32(std::string& data, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) data[at + i] = static_cast<char>(value >> (24 - 8 * i) & 0xff);
}

bool ValidPageSize(int size) {
  return size >= kSmallestPage && size <= kLargestPage && (size & (size - 1)) == 0;
}

// True when the bytes at `start` (the page's b-tree header; `page` is where the page itself
// starts) read as a b-tree page of `page_size` bytes: its kind, its cell count and its cell
// pointers agree with one another.
bool ReadsAsTreePage(const std::string& data, std::size_t page, std::size_t start,
                     std::size_t page_size) {
  if (start + 12 > data.size()) return false;
  const auto kind = static_cast<unsigned char>(data[start]);
  if (kind != 2 && kind != 5 && kind != 10 && kind != 13) return false;
  const std::size_t header = kind == 2 || kind == 5 ? 12 : 8;
  const std::size_t cells = Big16(data, start + 3);
  std::size_t content = Big16(data, start + 5);
  if (content == 0) content = 65536;
  const std::size_t pointers_end = start - page + header + 2 * cells;
  if (pointers_end > page_size || content > page_size) return false;
  if (cells > 0 && content < pointers_end) return false;
  if (static_cast<unsigned char>(data[start + 7]) > 60) return false;  // fragmented bytes
  if (start + header + 2 * cells > data.size()) return false;
  for (std::size_t i = 0; i < cells; ++i) {
    const std::size_t cell = Big16(data, start + header + 2 * i);
    if (cell < content || cell >= page_size) return false;
  }
  return true;
}

// The share of the pages looked at that read as b-tree pages of `page_size`; below 0 when
// the file has no page to look at but the first.
double TreePageShare(const std::string& data, std::uintmax_t file_size, int page_size) {
  const std::size_t size = static_cast<std::size_t>(page_size);
  const std::uintmax_t pages = file_size / size;
  int looked = 0;
  int trees = 0;
  for (std::uintmax_t page = 2; page <= pages && looked < kPagesLooked; ++page) {
    const std::size_t at = static_cast<std::size_t>(page - 1) * size;
    if (at + size > data.size()) break;
    ++looked;
    if (ReadsAsTreePage(data, at, at, size)) ++trees;
  }
  if (looked == 0) return -1;
  // The first page's tree (the list of tables) counts too.
  return (trees + (ReadsAsTreePage(data, 0, kHeaderSize, size) ? 1 : 0)) /
         static_cast<double>(looked + 1);
}

int ChoosePageSize(const std::string& data, std::uintmax_t file_size, int stated) {
  double best = -1;
  for (int size = kSmallestPage; size <= kLargestPage; size *= 2) {
    best = std::max(best, TreePageShare(data, file_size, size));
  }
  if (best <= 0) {
    // A file of one page: the page holds it all.
    if (ValidPageSize(stated) && file_size <= static_cast<std::uintmax_t>(stated)) return stated;
    int size = 4096;
    while (size < kLargestPage && static_cast<std::uintmax_t>(size) < file_size) size *= 2;
    return size;
  }
  // A multiple of the true size also finds pages where it looks (at every second page, or
  // fourth), while half of it looks into the middle of every second page: the smallest size
  // that reads nearly as well as the best is the file's.
  int smallest = 4096;
  for (int size = kLargestPage; size >= kSmallestPage; size /= 2) {
    if (TreePageShare(data, file_size, size) >= best * 0.75) smallest = size;
  }
  // The stated size stands unless a smaller one reads as well or it reads badly itself.
  if (ValidPageSize(stated) && stated <= smallest &&
      TreePageShare(data, file_size, stated) >= best * 0.5) {
    return stated;
  }
  return smallest;
}

std::string ReadStart(const std::string& path, std::size_t limit) {
  std::string data;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  data.resize(limit);
  std::size_t have = 0;
  while (have < limit) {
    const ssize_t got = pread(fd, data.data() + have, limit - have, static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  ::close(fd);
  data.resize(have);
  return data;
}

std::string ReadMarker(const std::string& path) {
  std::string text = ReadStart(path, 4096);
  const std::size_t end = text.find('\n');
  // A marker without its line end was cut short: it names nothing.
  return end == std::string::npos ? std::string() : text.substr(0, end);
}

void WriteMarker(const std::string& path, const std::string& kept) {
  const std::string marker = RepairMarkerName(path);
  const std::string part = marker + ".part";
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("create", part, errno);
  const std::string text = kept + "\n";
  const bool written = WriteAll(fd, text.data(), text.size(), 0) && fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!written) Fail("write", part, error);
  Rename(part, marker);
  SyncFolder(path);
}

// The first name of path.damaged, path.damaged.1, ... that neither a file nor its logs use.
std::string FreeKeptName(const std::string& path) {
  for (int number = 0;; ++number) {
    std::string name = path + ".damaged";
    // Appended rather than "." + a temporary: GCC 12 at -O3 warns falsely (-Wrestrict) there.
    if (number > 0) name.append(".").append(std::to_string(number));
    bool free = !Exists(name);
    for (const char* suffix : kBesideFiles) free = free && !Exists(name + suffix);
    if (free) return name;
  }
}

// The steps after the marker; each may have been done already by a program killed later.
void FinishReplacing(const std::string& path, const std::string& kept) {
  const std::string rebuilt = RebuiltCacheName(path);
  if (Exists(path)) {
    KeepUnder(path, kept);
    for (const char* suffix : {"-journal", "-wal"}) {
      if (HoldsBytes(path + suffix)) KeepUnder(path + suffix, kept + suffix);
    }
    SyncFolder(path);
  }
  KillHereForTest("kept");
  // The damaged file's log (kept with its copy) must not be read into the rebuilt file.
  for (const char* suffix : kBesideFiles) Unlink(path + suffix);
  KillHereForTest("cleared");
  Rename(rebuilt, path);
  SyncFolder(path);
  KillHereForTest("replaced");
  for (const char* suffix : kBesideFiles) Unlink(rebuilt + suffix);
  Unlink(RepairMarkerName(path));
  SyncFolder(path);
}

}  // namespace

std::string RebuiltCacheName(const std::string& path) { return path + "-repair"; }
std::string RepairMarkerName(const std::string& path) { return path + "-repairing"; }
std::string HeaderCopyName(const std::string& path) { return path + "-header"; }

std::optional<std::string> RebuiltHeader(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || info.st_size < static_cast<off_t>(kHeaderSize)) {
    return std::nullopt;
  }
  const auto file_size = static_cast<std::uintmax_t>(info.st_size);
  const std::string data =
      ReadStart(path, static_cast<std::size_t>(kLargestPage) * (kPagesLooked + 1));
  if (data.size() < kHeaderSize) return std::nullopt;
  std::string header = data.substr(0, kHeaderSize);
  const unsigned stated_field = Big16(header, 16);
  const int stated = stated_field == 1 ? kLargestPage : static_cast<int>(stated_field);
  const int page_size = ChoosePageSize(data, file_size, stated);

  bool changed = false;
  const auto set = [&header, &changed](std::size_t at, char value) {
    if (header[at] != value) changed = true;
    header[at] = value;
  };
  for (std::size_t i = 0; i < sizeof kMagic; ++i) set(i, kMagic[i]);
  const unsigned field = page_size == kLargestPage ? 1 : static_cast<unsigned>(page_size);
  set(16, static_cast<char>(field >> 8));
  set(17, static_cast<char>(field & 0xff));
  for (std::size_t at : {18, 19}) {
    if (header[at] != 1 && header[at] != 2) set(at, 1);
  }
  // This program's files keep no reserved bytes at the end of a page.
  if (page_size - static_cast<unsigned char>(header[20]) < 480) set(20, 0);
  set(21, 64);
  set(22, 32);
  set(23, 32);
  const std::uint32_t schema_format = Big32(header, 44);
  const std::uint32_t encoding = Big32(header, 56);
  if (schema_format < 1 || schema_format > 4) {
    PutBig32(header, 44, 4);
    changed = true;
  }
  if (encoding < 1 || encoding > 3) {
    PutBig32(header, 56, 1);
    changed = true;
  }
  if (!changed) return std::nullopt;
  // The page count the header states may be as damaged as the rest: the file's size counts.
  PutBig32(header, 28, 0);
  return header;
}

void CopyWithHeader(const std::string& path, const std::string& copy, const std::string& header) {
  RemoveDatabaseFiles(copy);
  CopyFile(path, copy);
  std::string written = header;
  const bool has_log = HoldsBytes(path + "-wal");
  if (has_log) {
    CopyFile(path + "-wal", copy + "-wal");
  } else {
    // Without its log the copy is read as a file that never had one.
    written[18] = 1;
    written[19] = 1;
  }
  const int fd = ::open(copy.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) Fail("open", copy, errno);
  const bool done = WriteAll(fd, written.data(), written.size(), 0);
  const int error = errno;
  ::close(fd);
  if (!done) Fail("write", copy, error);
}

void RemoveDatabaseFiles(const std::string& path) {
  unlink(path.c_str());
  for (const char* suffix : kBesideFiles) unlink((path + suffix).c_str());
}

std::string ReplaceWithRebuilt(const std::string& path) {
  const std::string rebuilt = RebuiltCacheName(path);
  SyncPath(rebuilt, O_RDONLY);
  KillHereForTest("built");
  const std::string kept = FreeKeptName(path);
  WriteMarker(path, kept);
  KillHereForTest("marked");
  FinishReplacing(path, kept);
  return kept;
}

RepairLock::RepairLock(const std::string& path, bool wait) {
  fd_ = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  int result;
  do {
    result = flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (result != 0 && errno == EINTR);
  if (result != 0 && errno == EWOULDBLOCK) held_ = false;
}

RepairLock::~RepairLock() {
  if (fd_ >= 0) ::close(fd_);  // and with it the lock
}

std::optional<std::string> SettleInterruptedRepair(const std::string& path, bool locked) {
  const std::string marker = RepairMarkerName(path);
  const std::string rebuilt = RebuiltCacheName(path);
  const std::string header_copy = HeaderCopyName(path);
  // Most starts find nothing to settle and take no lock.
  bool left = Exists(marker) || Exists(marker + ".part");
  for (const std::string& name : {rebuilt, header_copy}) {
    left = left || Exists(name);
    for (const char* suffix : kBesideFiles) left = left || Exists(name + suffix);
  }
  if (!left) return std::nullopt;
  std::optional<RepairLock> lock;
  if (!locked) {
    lock.emplace(path, false);
    if (!lock->Held()) return std::nullopt;  // another program's repair on its way
  }
  if (Exists(marker)) {
    const std::string kept = ReadMarker(marker);
    if (!kept.empty()) {
      if (Exists(rebuilt)) {
        FinishReplacing(path, kept);
      } else {
        // Killed after the rebuilt file took its place.
        for (const char* suffix : kBesideFiles) Unlink(rebuilt + suffix);
        Unlink(marker);
      }
      return kept;
    }
    Unlink(marker);
  }
  // A repair killed before its marker: the damaged file is still in place, and the next
  // repair starts again.
  Unlink(marker + ".part");
  RemoveDatabaseFiles(rebuilt);
  RemoveDatabaseFiles(header_copy);
  return std::nullopt;
}

void KillHereForTest(const char* step) {
  const char* at = std::getenv("TATTLO_TEST_KILL_REPAIR_AT");
  if (at != nullptr && std::strcmp(at, step) == 0) std::raise(SIGKILL);
}

}  // namespace tattlo
