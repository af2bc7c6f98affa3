// Reading a saved message file, refusing what is not a text message.
#include "report/message_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tattlo {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string NotAMessage(const std::string& path, const std::string& reason) {
  return path + " is not a message file: " + reason;
}

// A header field's first line: a name of printable characters other than ':', then ':'.
bool IsHeaderFieldLine(std::string_view line) {
  size_t name = 0;
  while (name < line.size() && line[name] > ' ' && line[name] < 0x7f && line[name] != ':') ++name;
  return name > 0 && name < line.size() && line[name] == ':';
}

}  // namespace

std::optional<std::string> MessageTextFault(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return "it holds NUL bytes, so it is not text.";
  size_t start = 0;
  bool mbox_line_seen = false;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    if (line.find_first_not_of(" \t\r\f\v") == std::string_view::npos) continue;
    // A message saved from an mbox folder keeps the line that separated it there.
    if (!mbox_line_seen && line.starts_with("From ")) {
      mbox_line_seen = true;
      continue;
    }
    if (IsHeaderFieldLine(line)) return std::nullopt;
    return "it does not begin with header fields such as \"Received:\" or \"From:\", so it "
           "is not a whole message.";
  }
  return "it is empty.";
}

std::string ReadMessageFile(const std::string& path) {
  // Without waiting: a FIFO would otherwise hold the window until someone writes into it.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    throw EMessageFileError("Cannot open the message file " + path + ": " + std::strerror(errno) +
                            ".");
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    throw EMessageFileError("Cannot read the message file " + path + ": " + std::strerror(errno) +
                            ".");
  }
  if (S_ISDIR(info.st_mode)) throw EMessageFileError(NotAMessage(path, "it is a folder."));
  if (!S_ISREG(info.st_mode)) {
    throw EMessageFileError(NotAMessage(path, "it is a special file, not a saved message."));
  }
  const std::string too_large = NotAMessage(path, "it is larger than 50 MB.");
  if (static_cast<std::uintmax_t>(info.st_size) > kMessageFileLimit) {
    throw EMessageFileError(too_large);
  }

  std::string bytes;
  bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      throw EMessageFileError("Cannot read the message file " + path + ": " + std::strerror(errno) +
                              ".");
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
    // The file may have grown since it was measured.
    if (bytes.size() > kMessageFileLimit) throw EMessageFileError(too_large);
  }
  if (const std::optional<std::string> fault = MessageTextFault(bytes)) {
    throw EMessageFileError(NotAMessage(path, *fault));
  }

  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i];
  }
  return text;
}

}  // namespace tattlo
