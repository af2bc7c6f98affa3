// The message model and its header block.
#include "mail/mail_message.h"

#include "mail/header_encoding.h"
#include "mail/internet_date.h"

namespace tattlo {

// The file name is what follows the last '/', or the whole path when it has none: "/tmp/a.eml"
// gives "a.eml", "a.eml" stays "a.eml".
Attachment::Attachment(std::string source_path) : SourcePath(std::move(source_path)) {
  const size_t slash = SourcePath.find_last_of('/');
  FileName = slash == std::string::npos ? SourcePath : SourcePath.substr(slash + 1);
}

Attachment Attachment::FromText(std::string file_name, std::string content_type,
                                std::shared_ptr<const std::string> text) {
  // With an empty source path, the part is written from Text and never read from a file.
  Attachment part("");
  part.FileName = std::move(file_name);
  part.ContentType = std::move(content_type);
  part.Text = std::move(text);
  return part;
}

void MailMessage::Clear() {
  From = {};
  Subject.clear();
  Recipients.Clear();
  CCList.Clear();
  BccList.Clear();
  ReceiptRecipient = {};
  Body.clear();
  MessageParts.clear();
  ExtraHeaders.Clear();
  ContentType.clear();
  CharSet.clear();
  ContentTransferEncoding.clear();
  Date = 0;
  MessageId.clear();
  // Clear restores the default "mixed" rather than leaving the type empty.
  MultipartType = "mixed";
  MultipartParameters.clear();
}

std::string BoundaryFor(const Lines& body, const std::vector<Attachment>& parts) {
  // A boundary counts as taken when it occurs anywhere inside a body line or the text of an
  // in-memory part. Parts read from files are not searched.
  const auto held = [&](const std::string& boundary) {
    for (const std::string& line : body) {
      if (line.find(boundary) != std::string::npos) return true;
    }
    for (const Attachment& part : parts) {
      if (part.Text && part.Text->find(boundary) != std::string::npos) return true;
    }
    return false;
  };
  std::string boundary = kBoundary;
  // If the body holds kBoundary, the next try is kBoundary + "1", then "2", and so on. The first
  // suffix found nowhere is kept and becomes the Boundary the writer uses.
  for (unsigned n = 1; held(boundary); ++n) boundary = kBoundary + std::to_string(n);
  return boundary;
}

bool HasEightBitText(const Lines& body) {
  for (const std::string& line : body) {
    for (char c : line) {
      // The cast keeps bytes above 127 from turning negative where char is signed.
      if (static_cast<unsigned char>(c) > 127) return true;
    }
  }
  return false;
}

void MailMessage::AddAttachment(const std::string& path) { MessageParts.emplace_back(path); }

HeaderList MailMessage::BuildHeaders(const LocaleInfo& locale) {
  // Every header address is checked before any member changes, so a control character raises
  // before ContentType or TextCharset is touched. The BccList is not checked here because it never
  // enters the header.
  for (const EmailAddress* mailbox : {&From, &ReceiptRecipient}) {
    CheckAddressText(mailbox->Address, false);
  }
  for (const AddressList* list : {&Recipients, &CCList}) {
    for (const EmailAddress& mailbox : *list) CheckAddressText(mailbox.Address, false);
  }

  const HeaderCharset charset = HeaderCharsetFor(locale);
  // Text with 8-bit bytes is labelled with the charset it is in, or readers take it for
  // US-ASCII. A single-part body in a Japanese locale goes out converted to ISO-2022-JP.
  TextCharset.clear();
  const bool eight_bit = HasEightBitText(Body);
  if (eight_bit) {
    // A multipart body is not converted, so in a Japanese locale it keeps the source codeset's
    // label. A single-part or non-Japanese body gets charset.name instead.
    TextCharset = charset.source_codeset.empty() || MessageParts.empty() ? charset.name
                                                                         : charset.source_codeset;
  }
  // Every part this program creates is an attachment without a Content-ID.
  std::string content_type = ContentType;
  std::string transfer = ContentTransferEncoding;
  // With parts, the ContentType member itself is replaced, for example "multipart/report;
  // report-type=feedback-report; boundary=\"...\"". A set CharSet is then appended after the
  // boundary.
  if (!MessageParts.empty()) {
    Boundary = BoundaryFor(Body, MessageParts);
    ContentType = "multipart/" + MultipartType + "; " +
                  (MultipartParameters.empty() ? "" : MultipartParameters + "; ") + "boundary=\"" +
                  Boundary + "\"";
    if (!CharSet.empty()) ContentType += "; charset=" + CharSet;
    content_type = ContentType;
  } else if (eight_bit && content_type.empty()) {
    content_type = "text/plain; charset=" + TextCharset;
    if (transfer.empty() && charset.source_codeset.empty()) transfer = "8bit";
  }
  const std::time_t when = Date != 0 ? Date : std::time(nullptr);

  HeaderList headers;
  headers.SetValue("From", From.FormatAddress(charset));
  headers.SetValue("Subject", EncodeHeaderText(Subject, "", charset));
  headers.SetValue("To", Recipients.FormatList(charset));
  headers.SetValue("Cc", CCList.FormatList(charset));
  headers.SetValue("Content-Type", content_type);
  // The empty value given here, like an empty MessageId, is meant to leave that header out.
  headers.SetValue("MIME-Version", content_type.empty() ? "" : "1.0");
  headers.SetValue("Content-Transfer-Encoding", transfer);
  headers.SetValue("Disposition-Notification-To", ReceiptRecipient.FormatAddress(charset));
  headers.SetValue("Date", FormatInternetDate(when));
  headers.SetValue("Message-ID", MessageId);
  // Extra headers follow the generated ones, in wire order.
  headers.Append(ExtraHeaders);
  return headers;
}

}  // namespace tattlo
