// Reading a saved message file, refusing what is not a text message.
#include "report/message_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>

namespace tattlo {

namespace {

// Owns one descriptor and closes it when destroyed, unless it was released; a negative value means
// none is owned. Copying is deleted so that no descriptor is closed twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Gives up ownership so the destructor leaves the descriptor open. OpenRegularFile hands its
  // descriptor to the caller this way, and only once every check has passed.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::string NotAMessage(const std::string& path, const std::string& reason) {
  return path + " is not a message file: " + reason;
}

// One entry per MessageFault. The kTooLarge texts end in "than " because MessageFaultSentence and
// MessageFaultWords append the limit's size to them.
struct FaultTexts {
  MessageFault fault;
  const char* sentence;
  const char* words;
};

constexpr FaultTexts kFaultTexts[] = {
    {MessageFault::kNone, "", ""},
    {MessageFault::kEmpty, "it is empty.", "empty"},
    {MessageFault::kTooLarge, "it is larger than ", "larger than "},
    {MessageFault::kNulBytes, "it holds NUL bytes, so it is not text.", "NUL bytes, not text"},
    {MessageFault::kNoHeaderBlock,
     "it does not begin with header fields such as \"Received:\" or \"From:\", so it is not "
     "a whole message.",
     "no header block"},
};

// Linear search of the table; a fault without an entry gets kNone's empty texts.
const FaultTexts& TextsOf(MessageFault fault) {
  for (const FaultTexts& texts : kFaultTexts) {
    if (texts.fault == fault) return texts;
  }
  return kFaultTexts[0];
}

// A field name (printable characters other than the colon), blanks allowed before the colon.
bool IsHeaderField(std::string_view line) {
  // "Subject : x" passes: the name stops at the blank, the blanks are skipped and a colon follows.
  // ": x" fails because the name is empty. "From x" fails because after the blank comes 'x', not a
  // colon.
  size_t at = 0;
  while (at < line.size() && line[at] > ' ' && line[at] < 127 && line[at] != ':') ++at;
  if (at == 0) return false;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  return at < line.size() && line[at] == ':';
}

// npos is the largest size_t, so the nearest CR or LF ends the line, and a text with neither is
// returned whole.
std::string_view FirstLine(std::string_view text) {
  return text.substr(0, std::min(text.find('\n'), text.find('\r')));
}

}  // namespace

// 52428800 gives "50 MB", 65536 gives "64 KB", 1536 gives "1536 bytes" (not a whole number of KB),
// 1 gives "1 byte" and 0 gives "0 bytes".
std::string SizeText(std::uintmax_t bytes) {
  constexpr std::uintmax_t kKilo = 1024, kMega = 1024 * 1024;
  if (bytes >= kMega && bytes % kMega == 0) return std::to_string(bytes / kMega) + " MB";
  if (bytes >= kKilo && bytes % kKilo == 0) return std::to_string(bytes / kKilo) + " KB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// The size is measured on the text as given, byte order mark included, before anything is skipped.
MessageFault CheckMessageText(std::string_view text, std::uintmax_t limit) {
  if (text.empty()) return MessageFault::kEmpty;
  if (text.size() > limit) return MessageFault::kTooLarge;
  if (text.find('\0') != std::string_view::npos) return MessageFault::kNulBytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // A pasted message may begin with blank lines.
  const size_t first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return MessageFault::kEmpty;
  // Cuts back to the start of the line that holds the first non-blank character. That line keeps
  // its own leading blanks, so an indented first line is no header field.
  text.remove_prefix(text.rfind('\n', first) == std::string_view::npos
                         ? 0
                         : text.rfind('\n', first) + 1);
  // A message saved from an mbox file may keep its separator line.
  if (text.starts_with("From ")) {
    // A separator line with no line end leaves nothing, and an empty first line then gives
    // kNoHeaderBlock.
    const size_t end = text.find('\n');
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return IsHeaderField(FirstLine(text)) ? MessageFault::kNone : MessageFault::kNoHeaderBlock;
}

// Looks only at the very start of the text; neither a byte order mark nor blank lines are skipped
// here.
size_t MboxSeparatorEnd(std::string_view text) {
  if (!text.starts_with("From ")) return 0;
  const size_t end = text.find('\n');
  return end == std::string_view::npos ? text.size() : end + 1;
}

std::optional<std::string> MessageTextFault(std::string_view text, std::uintmax_t limit) {
  const MessageFault fault = CheckMessageText(text, limit);
  if (fault == MessageFault::kNone) return std::nullopt;
  return MessageFaultSentence(fault, limit);
}

std::string MessageFaultSentence(MessageFault fault, std::uintmax_t limit) {
  if (fault == MessageFault::kTooLarge) return TextsOf(fault).sentence + SizeText(limit) + ".";
  return TextsOf(fault).sentence;
}

std::string MessageFaultWords(MessageFault fault, std::uintmax_t limit) {
  if (fault == MessageFault::kTooLarge) return TextsOf(fault).words + SizeText(limit);
  return TextsOf(fault).words;
}

namespace {

// Opens without waiting (a FIFO would otherwise hold the program until someone writes into
// it) and refuses what is no regular file before anything is read.
int OpenRegularFile(const std::string& path, struct stat& info) {
  // O_NOCTTY keeps a terminal from becoming the controlling one. fstat is done on the open
  // descriptor, so the checks are made on the file that will be read. On any exception the
  // FileDescriptor closes it.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    throw EMessageFileError("Cannot open the message file " + path + ": " + std::strerror(errno) +
                            ".");
  }
  if (::fstat(file.get(), &info) != 0) {
    throw EMessageFileError("Cannot read the message file " + path + ": " + std::strerror(errno) +
                            ".");
  }
  if (S_ISDIR(info.st_mode)) throw EMessageFileError(NotAMessage(path, "it is a folder."));
  if (!S_ISREG(info.st_mode)) {
    throw EMessageFileError(NotAMessage(path, "it is a special file, not a saved message."));
  }
  return file.Release();
}

}  // namespace

std::optional<std::string> RegularFileFault(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  // errno comes from whichever of open and fstat failed; the descriptor is closed on return.
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
    return "cannot be opened: " + std::string(std::strerror(errno));
  }
  if (S_ISDIR(info.st_mode)) return std::string("is a folder, not a file");
  if (!S_ISREG(info.st_mode)) {
    return std::string("is a special file (a device, a FIFO or a socket)");
  }
  return std::nullopt;
}

// A file whose recorded size is already over the limit is refused before any read.
std::string ReadFileBytes(const std::string& path, std::uintmax_t limit) {
  struct stat info {};
  FileDescriptor file(OpenRegularFile(path, info));
  const std::string too_large =
      NotAMessage(path, MessageFaultSentence(MessageFault::kTooLarge, limit));
  if (static_cast<std::uintmax_t>(info.st_size) > limit) throw EMessageFileError(too_large);

  std::string bytes;
  bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    // Never more than one byte past the limit: a file that grew since it was measured, or a
    // system file whose size says 0, is refused without being held whole.
    const size_t room = static_cast<size_t>(std::min<std::uintmax_t>(
        sizeof buffer, limit + 1 - std::min<std::uintmax_t>(bytes.size(), limit)));
    // With limit 100, the first read asks for at most 101 bytes; once 100 are held, it asks for 1.
    // A byte past the limit raises the error below. The size never passes the limit without
    // raising, so `room` never underflows.
    const ssize_t got = ::read(file.get(), buffer, room);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      throw EMessageFileError("Cannot read the message file " + path + ": " + std::strerror(errno) +
                              ".");
    }
    // A read of 0 bytes is the end of the file.
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
    if (bytes.size() > limit) throw EMessageFileError(too_large);
  }
  return bytes;
}

std::string ReadStreamBytes(std::istream& in, const std::string& name, std::uintmax_t limit) {
  std::string bytes;
  char buffer[65536];
  // Reading stops at end of input too, since that sets failbit; the bytes of the last partial read
  // still count through gcount.
  while (in) {
    const std::uintmax_t room = limit + 1 - std::min<std::uintmax_t>(bytes.size(), limit);
    in.read(buffer, static_cast<std::streamsize>(std::min<std::uintmax_t>(sizeof buffer, room)));
    bytes.append(buffer, static_cast<size_t>(in.gcount()));
    if (bytes.size() > limit) {
      throw EMessageFileError("The message on " + name + " is larger than " + SizeText(limit) +
                              "; it is not read further.");
    }
  }
  // Only badbit means a read error; reaching the end alone is not one.
  if (in.bad()) throw EMessageFileError("Cannot read the message on " + name + ".");
  return bytes;
}

std::string ReadMessageFile(const std::string& path, std::uintmax_t limit) {
  const std::string bytes = ReadFileBytes(path, limit);
  // The faults are checked on the raw bytes, CRs included, before the line ends are changed.
  if (const MessageFault fault = CheckMessageText(bytes, limit); fault != MessageFault::kNone) {
    throw EMessageFileError(NotAMessage(path, MessageFaultSentence(fault, limit)));
  }

  std::string text;
  text.reserve(bytes.size());
  // Copying starts after an mbox separator at offset 0. Each CR directly before an LF is dropped
  // and a lone CR is kept, so "a\r\nb" becomes "a\nb".
  for (size_t i = MboxSeparatorEnd(bytes); i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i];
  }
  return text;
}

}  // namespace tattlo
