// Reading a saved message file (".eml", one message per file) into the message field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/errors.h"

namespace tattlo {

// The largest message file that is loaded: far more than any mail a server takes, and still
// small enough for the message field.
inline constexpr std::uintmax_t kMessageFileLimit = 50u * 1024 * 1024;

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
  kTooLarge,       // more than kMessageFileLimit bytes
  kNulBytes,       // not text
  kNoHeaderBlock,  // its first line is no header field
};

// The first fault of the text, in the order above; a text of blanks and line breaks alone is
// empty. A message begins with its header block: its first line that is not blank (after a
// byte order mark and an mbox "From " line) is a header field, a name of printable
// characters without a colon or blank, then a colon.
MessageFault CheckMessageText(std::string_view text);

// Why, for a sentence: "it is empty.", "it has no header block, so it is no mail message."
const char* MessageFaultSentence(MessageFault fault);
// Why, for a list of names: "empty", "no header block".
const char* MessageFaultWords(MessageFault fault);
// The sentence of the text's fault; none when it is a message.
std::optional<std::string> MessageTextFault(std::string_view text);

// The text of a saved message, with CRLF line ends made LF as a pasted message has them.
// Raises EMessageFileError when the file cannot be opened or read, is no regular file, or
// has a MessageFault. Opening never waits: a FIFO in the file's place is refused, not read.
std::string ReadMessageFile(const std::string& path);

}  // namespace tattlo
