// The mbox listing: the file is read in blocks of a few megabytes and searched for "\nFrom ";
// a block keeps the last bytes of the one before, so a separator split between two blocks is
// found too.
#include "bulk/mbox_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "text/errors.h"

namespace tattlo {

namespace {

constexpr size_t kBlock = size_t{4} << 20;
// Enough of the last block to hold "\n\r\nFrom " less its last byte.
constexpr size_t kCarry = 7;
constexpr std::string_view kFrom = "From ";
constexpr std::string_view kSeparator = "\nFrom ";
// How long a read waits for a program that holds the write lock, in steps of 50 ms.
constexpr int kLockSteps = 100;

// Fills `buffer` from the file unless it ends first; the number of bytes read.
size_t ReadFull(int fd, char* buffer, size_t size, const std::string& path) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, buffer + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EFileError("Cannot read file " + path + ": " + std::strerror(errno));
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

bool PreadFull(int fd, char* buffer, size_t size, std::uint64_t offset, size_t& done) {
  done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

MboxFile::MboxFile(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) throw EFileError("Cannot open file " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw EFileError("Cannot open file " + path + ": not a regular file");
  }
}

MboxFile::~MboxFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool MboxFile::LockForReading() {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  for (int step = 0; step < kLockSteps; ++step) {
    if (::fcntl(fd_, F_SETLK, &lock) == 0) return true;
    // A file system without locks is read all the same.
    if (errno != EACCES && errno != EAGAIN) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void MboxFile::Unlock() {
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  ::fcntl(fd_, F_SETLK, &lock);
}

MboxListing MboxFile::List() {
  if (!LockForReading()) {
    throw EFileError("Cannot read " + path_ + ": another program holds it locked to write it");
  }
  struct Unlocker {
    MboxFile* file;
    ~Unlocker() { file->Unlock(); }
  } unlocker{this};

  if (::fstat(fd_, &listed_) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    throw EFileError("Cannot read file " + path_ + ": " + std::strerror(errno));
  }
  MboxListing listing;
  // A small file needs no block of the full size (one byte more shows where it ends).
  const size_t block = static_cast<size_t>(
      std::min<std::uint64_t>(kBlock, static_cast<std::uint64_t>(listed_.st_size) + 1));
  std::vector<char> buffer(kCarry + block);
  size_t carried = 0;            // bytes of the block before at the buffer's start
  std::uint64_t base = 0;        // the file offset of buffer[0]
  bool open = false;             // a message has started and not ended
  bool in_from_line = false;     // its "From " line has not ended yet
  bool only_empty_lines = true;  // nothing but line ends before the first message so far
  char last[4] = {0, 0, 0, 0};   // the file's last bytes, newest last
  std::uint64_t size = 0;

  auto start_message = [&](std::uint64_t at, const char* data, size_t from, size_t length) {
    MboxEntry entry;
    entry.start = at;
    listing.messages.push_back(entry);
    open = true;
    const void* line_end = std::memchr(data + from, '\n', length - from);
    in_from_line = line_end == nullptr;
    if (!in_from_line) {
      listing.messages.back().body = base + static_cast<const char*>(line_end) - data + 1;
    }
  };

  for (;;) {
    const size_t got = ReadFull(fd_, buffer.data() + carried, block, path_);
    if (got == 0) break;
    const char* data = buffer.data();
    const size_t length = carried + got;
    size += got;
    for (size_t i = length >= 4 ? length - 4 : 0, k = 4 - (length - i); i < length; ++i, ++k) {
      last[k] = data[i];
    }
    if (base == 0 && carried == 0 && length >= kFrom.size() &&
        std::string_view(data, kFrom.size()) == kFrom) {
      start_message(0, data, 0, length);
    }
    if (open && in_from_line) {
      const void* line_end = std::memchr(data + carried, '\n', got);
      if (line_end != nullptr) {
        in_from_line = false;
        listing.messages.back().body = base + static_cast<const char*>(line_end) - data + 1;
      }
    }
    // Only matches that reach into the new bytes: the others were found in the block before.
    size_t from = carried > kSeparator.size() - 1 ? carried - (kSeparator.size() - 1) : 0;
    for (;;) {
      const void* found =
          ::memmem(data + from, length - from, kSeparator.data(), kSeparator.size());
      if (found == nullptr) break;
      const size_t i = static_cast<size_t>(static_cast<const char*>(found) - data);
      from = i + 1;
      const std::uint64_t at = base + i;  // the '\n' that ends the line before "From "
      // The line that this '\n' ends must be empty: the file's first, or after a line end.
      std::uint64_t empty = 0;  // where that empty line starts
      if (at == 0) {
        empty = 0;
      } else if (data[i - 1] == '\n') {
        empty = at;
      } else if (data[i - 1] == '\r' && (at == 1 || data[i - 2] == '\n')) {
        empty = at - 1;
      } else {
        continue;
      }
      if (open) {
        listing.messages.back().end = empty;
      } else {
        // The bytes before the first message: line ends are no message, anything else is.
        if (only_empty_lines) {
          only_empty_lines = std::all_of(data + carried, data + std::max(carried, i), IsLineEnd);
        }
        if (!only_empty_lines) listing.leading = empty;
      }
      start_message(at + 1, data, i + 1, length);
    }
    if (!open && only_empty_lines) {
      only_empty_lines = std::all_of(data + carried, data + length, IsLineEnd);
    }
    const size_t keep = std::min(kCarry, length);
    std::memmove(buffer.data(), data + length - keep, keep);
    base += length - keep;
    carried = keep;
  }
  if (open) {
    MboxEntry& tail = listing.messages.back();
    if (in_from_line) tail.body = size;
    tail.end = size;
    // One empty line at the end of the file separates, as before a "From " line.
    const std::uint64_t text = tail.end - tail.body;
    if (text >= 1 && last[3] == '\n' && last[2] == '\n') {
      tail.end -= 1;
    } else if (text >= 2 && last[3] == '\n' && last[2] == '\r' && last[1] == '\n') {
      tail.end -= 2;
    }
  } else if (size > 0 && !only_empty_lines) {
    listing.leading = size;
  }
  for (const MboxEntry& entry : listing.messages) {
    listing.largest = std::max(listing.largest, entry.end - entry.body);
  }
  listing.size = size;
  listed_size_ = size;
  return listing;
}

bool MboxFile::Read(const MboxEntry& entry, std::string& message, std::string& why) {
  static constexpr char kChanged[] =
      " was changed by another program during the run (written anew, not only added to); "
      "the run stops here, and a new run reads it as it is now";
  if (!LockForReading()) {
    why = "Cannot read " + path_ + ": another program holds it locked to write it";
    return false;
  }
  struct Unlocker {
    MboxFile* file;
    ~Unlocker() { file->Unlock(); }
  } unlocker{this};

  struct stat now {};
  struct stat named {};
  if (::fstat(fd_, &now) != 0 || static_cast<std::uint64_t>(now.st_size) < listed_size_ ||
      ::stat(path_.c_str(), &named) != 0 || named.st_dev != listed_.st_dev ||
      named.st_ino != listed_.st_ino) {
    why = path_ + kChanged;
    return false;
  }
  // The message with its "From " line and the bytes after it that show where it ends.
  const std::uint64_t available = static_cast<std::uint64_t>(now.st_size) - entry.start;
  const size_t wanted =
      static_cast<size_t>(std::min<std::uint64_t>(entry.end - entry.start + 8, available));
  message.resize(wanted);
  size_t got = 0;
  if (!PreadFull(fd_, message.data(), wanted, entry.start, got)) {
    why = "Cannot read file " + path_ + ": " + std::strerror(errno);
    return false;
  }
  message.resize(got);
  const size_t length = static_cast<size_t>(entry.end - entry.start);
  const std::string_view text(message);
  bool same = text.size() >= length && text.substr(0, kFrom.size()) == kFrom;
  if (same) {
    const std::string_view after = text.substr(length);
    same = after.empty() || after == "\n" || after == "\r\n" || after.starts_with(kFrom) ||
           after.starts_with(kSeparator) || after.starts_with("\r\nFrom ");
  }
  if (!same) {
    message.clear();
    why = path_ + kChanged;
    return false;
  }
  message.resize(length);
  message.erase(0, static_cast<size_t>(entry.body - entry.start));
  UnquoteFromLines(message);
  return true;
}

void UnquoteFromLines(std::string& text) {
  size_t out = 0;
  size_t in = 0;
  const size_t size = text.size();
  while (in < size) {
    size_t line_end = text.find('\n', in);
    line_end = line_end == std::string::npos ? size : line_end + 1;
    size_t quotes = 0;
    while (in + quotes < line_end && text[in + quotes] == '>') ++quotes;
    if (quotes > 0 && std::string_view(text).substr(in + quotes).starts_with(kFrom)) ++in;
    if (out != in) std::memmove(text.data() + out, text.data() + in, line_end - in);
    out += line_end - in;
    in = line_end;
  }
  text.resize(out);
}

}  // namespace tattlo
