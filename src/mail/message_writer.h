// Writing a MailMessage as an Internet message, line by line, into a sink: the SMTP data
// phase, or a string in tests and benchmarks.
#pragma once

#include <string>
#include <string_view>

#include "mail/locale_info.h"
#include "mail/mail_message.h"

namespace tattlo {

inline constexpr char kStatusEncodingText[] = "Encoding text";
inline constexpr char kStatusEncodingAttachment[] = "Encoding attachment";

// Attachment data is read in blocks of this size; each becomes one 76-character line.
inline constexpr size_t kBase64BlockSize = 57;

// The longest line mail may carry, in bytes without its CR LF.
inline constexpr size_t kMaxMailLine = 998;

// How the receiving server takes the message.
struct WriteOptions {
  // It takes 8-bit data (it offered 8BITMIME). Without that every part holding bytes above
  // 127 is encoded, and a mail message that holds them cannot go as one.
  bool eight_bit = true;
};

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // One line; the sink adds CR LF.
  virtual void WriteLine(std::string_view line) = 0;
  // A progress text ("Encoding text", "Encoding attachment").
  virtual void Status(const std::string& text) = 0;
};

// The header block, an empty line and the dot-stuffed body; with attachments a MIME
// multipart body whose attachments are read from disk now. Raises EFileError ("Cannot open
// file ...") for an attachment that cannot be read, after the lines before it were written.
// No line is longer than kMaxMailLine: text that has a longer line or a NUL byte (or 8-bit
// bytes the server does not take) goes quoted-printable, other parts Base64. A mail message
// part (message/rfc822) that cannot go as it is goes as its headers (text/rfc822-headers)
// and, unless the body is a report, a Base64 copy named as the part; the text says so.
void WriteMessageTo(MailMessage& message, const LocaleInfo& locale, MessageSink& sink,
                    const WriteOptions& options = {});

// Whether the message would carry 8-bit data as it is: its text or a part held in memory
// holds a byte above 127. Files are always Base64.
bool HoldsEightBitData(const MailMessage& message);

// One line of text as quoted-printable lines of at most 76 characters, soft breaks between.
Lines QuotedPrintableLines(std::string_view line);

// A line that begins with "." gets one more in front, so the server never takes it for the
// end of the data.
std::string DotStuffed(std::string_view line);

// A body entry cut at every line break it holds (CR LF, CR or LF), so that each piece is
// dot-stuffed and ends in CR LF on its own; an entry without breaks is one line.
Lines BodyLines(std::string_view entry);

}  // namespace tattlo
