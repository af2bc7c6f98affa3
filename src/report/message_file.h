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

// Why a text is no message, for the user ("it is empty."); none when it is one. A message
// holds no NUL byte and begins with its header block: a header field ("Received: ...")
// first, after blank lines and an mbox "From " line, if any.
std::optional<std::string> MessageTextFault(std::string_view text);

// The text of a saved message, with CRLF line ends made LF as a pasted message has them.
// Raises EMessageFileError when the file cannot be opened or read, is no regular file, is
// larger than kMessageFileLimit, or is no message by MessageTextFault. Opening
// never waits: a FIFO in the file's place is refused, not read.
std::string ReadMessageFile(const std::string& path);

}  // namespace tattlo
