// One outgoing mail message: addresses, subject, body lines, attached files, and the
// header block generated from them.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "mail/email_address.h"
#include "mail/header_list.h"
#include "mail/locale_info.h"
#include "text/text.h"

namespace tattlo {

// The boundary of every multipart body.
inline constexpr char kBoundary[] = "=_MoreStuf_2zzz1234sadvnqw3nerasdf";

enum class MessageEncoding { meMIME };

// A part of a multipart body; its headers are filled with defaults when it is written.
struct MessagePart {
  std::string ContentType;
  std::string ContentTransfer;
  std::string ContentDisposition;
  std::string ContentID;
  HeaderList ExtraHeaders;
};

// A file sent with the message; read when the message is written, never deleted.
struct Attachment : MessagePart {
  explicit Attachment(std::string source_path);
  std::string SourcePath;
  std::string FileName;  // what follows the last '/' of SourcePath
};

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
  std::string ContentType;
  std::string CharSet;
  std::string ContentTransferEncoding;
  MessageEncoding Encoding = MessageEncoding::meMIME;

  void Clear();
  void AddAttachment(const std::string& path);

  // The complete header block in wire order. Raises EEmailParseError for an address that
  // holds a line break or other control character, ETimeZoneError without a local time.
  HeaderList BuildHeaders(const LocaleInfo& locale);
};

}  // namespace tattlo
