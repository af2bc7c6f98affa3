// The message model and its header block.
#include "mail/mail_message.h"

#include "mail/internet_date.h"

namespace tattlo {

Attachment::Attachment(std::string source_path) : SourcePath(std::move(source_path)) {
  const size_t slash = SourcePath.find_last_of('/');
  FileName = slash == std::string::npos ? SourcePath : SourcePath.substr(slash + 1);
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
}

void MailMessage::AddAttachment(const std::string& path) { MessageParts.emplace_back(path); }

HeaderList MailMessage::BuildHeaders(const LocaleInfo& locale) {
  for (const EmailAddress* mailbox : {&From, &ReceiptRecipient}) {
    CheckAddressText(mailbox->Address, false);
  }
  for (const AddressList* list : {&Recipients, &CCList}) {
    for (const EmailAddress& mailbox : *list) CheckAddressText(mailbox.Address, false);
  }

  // Every part this program creates is an attachment without a Content-ID.
  if (!MessageParts.empty()) {
    ContentType = std::string("multipart/mixed; boundary=\"") + kBoundary + "\"";
    if (!CharSet.empty()) ContentType += "; charset=" + CharSet;
  }
  const HeaderCharset charset = HeaderCharsetFor(locale);
  const std::time_t when = Date != 0 ? Date : std::time(nullptr);

  HeaderList headers;
  headers.SetValue("From", From.FormatAddress(charset));
  headers.SetValue("Subject", EncodeHeaderText(Subject, "", charset));
  headers.SetValue("To", Recipients.FormatList(charset));
  headers.SetValue("Cc", CCList.FormatList(charset));
  headers.SetValue("Content-Type", ContentType);
  headers.SetValue("MIME-Version", MessageParts.empty() ? "" : "1.0");
  headers.SetValue("Content-Transfer-Encoding", ContentTransferEncoding);
  headers.SetValue("Disposition-Notification-To", ReceiptRecipient.FormatAddress(charset));
  headers.SetValue("Date", FormatInternetDate(when));
  headers.Append(ExtraHeaders);
  return headers;
}

}  // namespace tattlo
