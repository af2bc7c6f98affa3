// One outgoing mail message: addresses, subject, body lines, attached files, and the
// header block generated from them.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "mail/email_address.h"
#include "mail/header_list.h"
#include "mail/locale_info.h"
#include "text/text.h"

namespace tattlo {

// The boundary of a multipart body, unless the body text holds it (then a longer one).
inline constexpr char kBoundary[] = "=_MoreStuf_2zzz1234sadvnqw3nerasdf";

// True when a body line holds a byte above 127.
bool HasEightBitText(const Lines& body);

enum class MessageEncoding { meMIME };

// A part of a multipart body; its headers are filled with defaults when it is written.
struct MessagePart {
  std::string ContentType;
  std::string ContentTransfer;
  std::string ContentDisposition;
  std::string ContentID;
  HeaderList ExtraHeaders;
};

// A file sent with the message; read when the message is written, never deleted. Or, with
// Text set, a part written from memory line by line as 7bit or 8bit text (not Base64): a
// message/rfc822 part may not be encoded, and a desk reads a text part as it came.
struct Attachment : MessagePart {
  explicit Attachment(std::string source_path);
  // A part of `content_type` named `file_name` holding `text`, its line ends made CR LF.
  static Attachment FromText(std::string file_name, std::string content_type,
                             std::shared_ptr<const std::string> text);
  std::string SourcePath;
  std::string FileName;  // what follows the last '/' of SourcePath
  std::shared_ptr<const std::string> Text;
};

// A boundary that no body line holds: kBoundary when it is absent, else kBoundary with the
// first number suffix that is absent. Attachments read from files are Base64 and cannot
// hold a '_'; the text of a part held in memory is searched like the body.
std::string BoundaryFor(const Lines& body, const std::vector<Attachment>& parts = {});

class MailMessage {
 public:
  EmailAddress From;
  AddressList Recipients;
  AddressList CCList;
  AddressList BccList;  // only in the envelope, never in the header
  EmailAddress ReceiptRecipient;
  std::string Subject;
  Lines Body;
  std::vector<Attachment> MessageParts;
  HeaderList ExtraHeaders;  // appended after the generated headers
  std::time_t Date = 0;     // 0: the current time when the header is generated
  std::string MessageId;    // with its angle brackets; empty: no Message-ID header
  // The kind of multipart body the parts make, and its parameters before the boundary
  // ("report" with "report-type=feedback-report" for an abuse report in ARF).
  std::string MultipartType = "mixed";
  std::string MultipartParameters;
  std::string ContentType;
  std::string CharSet;
  std::string ContentTransferEncoding;
  MessageEncoding Encoding = MessageEncoding::meMIME;
  // Set by BuildHeaders for the writer: the multipart boundary and the label of the text
  // part ("charset=..." when the text holds 8-bit bytes, else empty).
  std::string Boundary = kBoundary;
  std::string TextCharset;

  void Clear();
  void AddAttachment(const std::string& path);

  // The complete header block in wire order. Raises EEmailParseError for an address that
  // holds a line break or other control character, ETimeZoneError without a local time.
  HeaderList BuildHeaders(const LocaleInfo& locale);
};

}  // namespace tattlo
