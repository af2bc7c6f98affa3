// Reading a saved message file (".eml", one message per file) into the message field.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "text/errors.h"

namespace tattlo {

// The largest message file that is loaded unless the setting MaxMessageBytes says another:
// far more than any mail a server takes, and still small enough for the message field.
inline constexpr std::uintmax_t kMessageFileLimit = kDefaultMaxMessageBytes;

// A size for the texts: "50 MB", "64 KB", "1000 bytes".
std::string SizeText(std::uintmax_t bytes);

inline constexpr char kMessageFileFilter[] = "Message Files|*.eml|All Files|*.*";

// A message file that cannot be loaded; the text says why, for the user.
class EMessageFileError : public TattloError {
 public:
  using TattloError::TattloError;
};

// What keeps a text (a file's bytes, or the message field) from being a message to report.
enum class MessageFault {
  kNone,
  kEmpty,
  kTooLarge,       // more than the limit's bytes
  kNulBytes,       // not text
  kNoHeaderBlock,  // its first line is no header field
};

// The first fault of the text, in the order above; a text of blanks and line breaks alone is
// empty. A message begins with its header block: its first line that is not blank (after a
// byte order mark and an mbox "From " line) is a header field, a name of printable
// characters without a colon or blank, then a colon.
MessageFault CheckMessageText(std::string_view text, std::uintmax_t limit = kMessageFileLimit);

// Why, for a sentence: "it is empty.", "it has no header block, so it is no mail message."
// A text too large names `limit`.
std::string MessageFaultSentence(MessageFault fault, std::uintmax_t limit = kMessageFileLimit);
// Why, for a list of names: "empty", "no header block".
std::string MessageFaultWords(MessageFault fault, std::uintmax_t limit = kMessageFileLimit);
// Where the message of a text saved from an mbox file starts: after its "From " separator
// line, which is the mailbox's and not the message's; 0 for a text without one.
size_t MboxSeparatorEnd(std::string_view text);

// The sentence of the text's fault; none when it is a message.
std::optional<std::string> MessageTextFault(std::string_view text,
                                            std::uintmax_t limit = kMessageFileLimit);

// The bytes of a file that is to hold a message (or another text to read whole), as they
// are. Raises EMessageFileError, naming the file, when it cannot be opened or read, is a
// folder or a special file (a FIFO, a device, a socket: opened without waiting, and looked
// at before anything is read), or holds more than `limit` bytes: measured before it is read,
// and never more than `limit` + 1 bytes read, for a file that grows or a system file that
// gives more than its size says.
std::string ReadFileBytes(const std::string& path, std::uintmax_t limit);
// The same for a stream (stdin, named `name` in the texts): at most `limit` + 1 bytes are
// read, and more than `limit` is refused.
std::string ReadStreamBytes(std::istream& in, const std::string& name, std::uintmax_t limit);
// Why `path` is no regular file that can be opened ("is a folder, not a file", ...); none
// when it is one. A FIFO or a device is looked at without waiting on it. For a file that is
// read later, such as an attachment.
std::optional<std::string> RegularFileFault(const std::string& path);

// The text of a saved message, with CRLF line ends made LF as a pasted message has them.
// Raises EMessageFileError when the file cannot be opened or read, is no regular file, or
// has a MessageFault. Opening never waits: a FIFO in the file's place is refused, not read.
std::string ReadMessageFile(const std::string& path, std::uintmax_t limit = kMessageFileLimit);

}  // namespace tattlo
