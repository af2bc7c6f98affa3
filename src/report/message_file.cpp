// Reading a saved message file, refusing what is not a text message.
#include "report/message_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

struct FaultTexts {
  MessageFault fault;
  const char* sentence;
  const char* words;
};

constexpr FaultTexts kFaultTexts[] = {
    {MessageFault::kNone, "", ""},
    {MessageFault::kEmpty, "it is empty.", "empty"},
    {MessageFault::kTooLarge, "it is larger than 50 MB.", "larger than 50 MB"},
    {MessageFault::kNulBytes, "it holds NUL bytes, so it is not text.", "NUL bytes, not text"},
    {MessageFault::kNoHeaderBlock,
     "it does not begin with header fields such as \"Received:\" or \"From:\", so it is not "
     "a whole message.",
     "no header block"},
};

const FaultTexts& TextsOf(MessageFault fault) {
  for (const FaultTexts& texts : kFaultTexts) {
    if (texts.fault == fault) return texts;
  }
  return kFaultTexts[0];
}

// A field name (printable characters other than the colon), blanks allowed before the colon.
bool IsHeaderField(std::string_view line) {
  size_t at = 0;
  while (at < line.size() && line[at] > ' ' && line[at] < 127 && line[at] != ':') ++at;
  if (at == 0) return false;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  return at < line.size() && line[at] == ':';
}

std::string_view FirstLine(std::string_view text) {
  return text.substr(0, std::min(text.find('\n'), text.find('\r')));
}

}  // namespace

MessageFault CheckMessageText(std::string_view text) {
  if (text.empty()) return MessageFault::kEmpty;
  if (text.size() > kMessageFileLimit) return MessageFault::kTooLarge;
  if (text.find('\0') != std::string_view::npos) return MessageFault::kNulBytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // A pasted message may begin with blank lines.
  const size_t first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return MessageFault::kEmpty;
  text.remove_prefix(text.rfind('\n', first) == std::string_view::npos
                         ? 0
                         : text.rfind('\n', first) + 1);
  // A message saved from an mbox file may keep its separator line.
  if (text.starts_with("From ")) {
    const size_t end = text.find('\n');
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return IsHeaderField(FirstLine(text)) ? MessageFault::kNone : MessageFault::kNoHeaderBlock;
}

std::optional<std::string> MessageTextFault(std::string_view text) {
  const MessageFault fault = CheckMessageText(text);
  if (fault == MessageFault::kNone) return std::nullopt;
  return MessageFaultSentence(fault);
}

const char* MessageFaultSentence(MessageFault fault) { return TextsOf(fault).sentence; }
const char* MessageFaultWords(MessageFault fault) { return TextsOf(fault).words; }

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
  const std::string too_large = NotAMessage(path, MessageFaultSentence(MessageFault::kTooLarge));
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
  if (const MessageFault fault = CheckMessageText(bytes); fault != MessageFault::kNone) {
    throw EMessageFileError(NotAMessage(path, MessageFaultSentence(fault)));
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
