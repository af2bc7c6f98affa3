// The send command: template, settings check, SMTP or hand-over, log entry, kept message.
#include "report/report_sender.h"

#include <unistd.h>

#include <exception>

#include "app/process.h"
#include "mail/mail_errors.h"
#include "mail/mail_handover.h"
#include "mail/message_writer.h"
#include "mail/recipient_list.h"
#include "mail/smtp_options.h"
#include "report/kept_messages.h"
#include "report/report_form.h"
#include "report/report_view.h"
#include "text/file_utils.h"
#include "text/text_outputs.h"
#include "text/user_notifier.h"

namespace tattlo {

namespace {

constexpr char kCaption[] = "Tattlo";
// A body longer than this is logged as its template, the message's headers and its size:
// the log is not to grow by every long message.
constexpr size_t kLoggedBodyLimit = 1 << 20;

// The text without one final line break: a field's last line ends the body without one.
std::string WithoutFinalLineBreak(const std::string& text) {
  if (text.ends_with("\r\n")) return text.substr(0, text.size() - 2);
  if (text.ends_with('\r') || text.ends_with('\n')) return text.substr(0, text.size() - 1);
  return text;
}

// The body lines of the log entry. The body is the template's lines and, when the message
// field held `message_size` bytes, the message as its last entry. A long body keeps the
// template lines and the message's header lines (at most the limit of them), then a line
// with the message's size.
Lines LoggedBody(const Lines& body, size_t message_size) {
  size_t size = 0;
  for (const std::string& entry : body) size += entry.size() + 2;
  if (size <= kLoggedBodyLimit || message_size == 0) {
    Lines lines;
    for (const std::string& entry : body) {
      for (std::string& line : BodyLines(entry)) lines.push_back(std::move(line));
    }
    return lines;
  }
  Lines lines(body.begin(), body.end() - 1);
  const std::string& message = body.back();
  LineReader reader(message);
  size_t logged = 0;
  for (std::string_view line; logged < kLoggedBodyLimit && reader.Next(line) && !IsBlank(line);) {
    lines.emplace_back(line);
    logged += line.size() + 2;
  }
  lines.push_back("[The message of " + std::to_string(message_size) +
                  " bytes is not logged whole: its headers are above.]");
  return lines;
}

// Clears a flag however the scope ends.
class BusyFlag {
 public:
  explicit BusyFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~BusyFlag() { flag_ = false; }
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

 private:
  bool& flag_;
};

}  // namespace

ReportSender::ReportSender(ReportForm& form, ReportView& view, UserNotifier& notifier,
                           InfoLines& info, StatusLine& status, MailHandover& handover)
    : form_(form),
      view_(view),
      notifier_(notifier),
      info_(info),
      status_(status),
      handover_(handover) {
  smtp_.Port = kSmtpPort;
  smtp_.MailAgent = kReportMailAgent;
  smtp_.ReadTimeOut = kReportReplyTimeOut;
  smtp_.ReplyTimeOut = kReportReplyTimeOut;
  smtp_.OnStatus = [this](TcpConnection&, ConnectionStatus, const std::string& text) {
    info_.AppendInfo(text);
  };
}

bool ReportSender::MailSettingsValid() const {
  return !form_.State().SmtpHost.empty() && !form_.Config().Mail.FromAddress.empty();
}

void ReportSender::SendReport() {
  if (busy_) {
    status_.SetStatus(kTextSendBusy);
    return;
  }
  SendOutcome outcome;
  {
    BusyFlag busy(busy_);
    TrimWorkingSet();
    const Fields fields{view_.Recipients(), view_.CC(),         view_.BCC(),
                        view_.Subject(),    view_.Attachment(), view_.MessageSnapshot()};
    outcome = Send(fields);
    last_outcome_ = outcome;
  }
  if (form_.State().BulkActive && listener_ != nullptr) listener_->SendEnded(outcome);
}

SendOutcome ReportSender::Send(const Fields& fields) {
  ReportState& state = form_.State();
  const Settings& config = form_.Config();
  last_kept_file_.clear();
  if (Trimmed(fields.recipients).empty()) return SendOutcome::kBlankRecipients;

  form_.TakeRelayOfMessage(fields.message);

  state.TemplateLines.emplace();
  // The template lines exist only while this send runs.
  struct TemplateScope {
    ReportState& state;
    ~TemplateScope() { state.TemplateLines.reset(); }
  } template_scope{state};
  if (!state.ForwardingUnprocessed) {
    const std::string path = config.AppPath + config.Mail.DefaultFile;
    if (FileExists(path)) {
      *state.TemplateLines = LoadLines(path);
    } else {
      notifier_.MessageBox(kCaption, path + " does not exist.");
    }
  }

  state.SmtpHost = config.Mail.HostAddress;
  if (!MailSettingsValid()) {
    notifier_.MessageBox(kCaption, kTextInvalidSettings);
    return SendOutcome::kInvalidSettings;
  }
  info_.ClearInfo();
  // Before any traffic: an address list that cannot be read is said, and nothing goes.
  if (const std::optional<std::string> complaint = RecipientComplaint(fields)) {
    notifier_.MessageBox(kCaption, kTextNotSent + *complaint);
    info_.AppendInfo(*complaint);
    return KeepFailedMessage(fields);
  }

  Logged logged;
  SendOutcome outcome;
  if (config.Mail.UseMAPI) {
    outcome = SendViaMapi(fields, logged);
  } else {
    ComposeMessage(fields);
    logged = {message_.Subject, LoggedBody(message_.Body, fields.message.size()), {}};
    outcome = SubmitBySmtp(fields, logged);
  }
  WriteLog(fields, logged);
  if (outcome == SendOutcome::kHandoverFailed && OnCloseRequest) OnCloseRequest();
  return outcome;
}

std::string ReportSender::TemplateText() const {
  const auto& lines = form_.State().TemplateLines;
  return lines ? ListText(*lines) : std::string();
}

void ReportSender::ComposeMessage(const Fields& fields) {
  const ReportState& state = form_.State();
  const MailSettings& mail = form_.Config().Mail;
  message_.Recipients.Clear();
  message_.Clear();
  message_.From.SetText(mail.DefaultFromName.empty()
                            ? mail.FromAddress
                            : mail.DefaultFromName + " <" + mail.FromAddress + ">");
  message_.Recipients = ParseRecipientList(fields.recipients);
  message_.ReceiptRecipient = message_.From;
  message_.CCList = ParseRecipientList(fields.cc);
  message_.BccList = ParseRecipientList(fields.bcc);
  if (state.ForwardingUnprocessed) {
    for (const std::string& path : state.UnprocessedFiles) message_.AddAttachment(path);
    return;
  }
  message_.Subject = form_.ExpandMacros(fields.subject);
  // The pasted message itself is not expanded: a "%IP%" in the spam stays as it was. It
  // follows the template lines as one entry, which the writer splits into lines as it
  // sends them, so a long message is held once more, not as a list of lines.
  message_.Body = SplitLines(form_.ExpandMacros(TemplateText()));
  if (!fields.message.empty()) message_.Body.push_back(WithoutFinalLineBreak(fields.message));
  if (!fields.attachment.empty()) message_.AddAttachment(fields.attachment);
}

// The desktop's mail program gets the recipients field alone; SMTP all three lists.
std::optional<std::string> ReportSender::RecipientComplaint(const Fields& fields) const {
  const bool all = !form_.Config().Mail.UseMAPI;
  for (const std::string* list : {&fields.recipients, &fields.cc, &fields.bcc}) {
    if (!all && list != &fields.recipients) break;
    try {
      ParseRecipientList(*list);
    } catch (const EEmailParseError& e) {
      return std::string(e.what());
    }
  }
  return std::nullopt;
}

SendOutcome ReportSender::SubmitBySmtp(const Fields& fields, Logged& logged) {
  try {
    // A setting that cannot work fails this send like an unreachable server would.
    ConfigureSmtpClient(form_.Config().Mail, smtp_);
    smtp_.Host = form_.State().SmtpHost;
    smtp_.Connect();
    try {
      smtp_.SendMessage(message_);
    } catch (...) {
      logged.refused = smtp_.RefusedRecipients();
      smtp_.Disconnect();
      throw;
    }
    logged.refused = smtp_.RefusedRecipients();
    smtp_.Disconnect();
    if (!logged.refused.empty()) {
      const size_t all =
          message_.Recipients.Size() + message_.CCList.Size() + message_.BccList.Size();
      info_.AppendInfo("Sent to " + std::to_string(all - logged.refused.size()) + " of " +
                       std::to_string(all) + " recipients.");
    }
    if (form_.State().ForwardingUnprocessed) DeleteForwardedFiles();
    return SendOutcome::kAccepted;
  } catch (const std::exception& e) {
    notifier_.MessageBox(kCaption, kTextSendFailed);
    for (const std::string& line : SplitLines(e.what())) info_.AppendInfo(line);
  }
  return KeepFailedMessage(fields);
}

// A message that did not go is kept in a "_TL" file, so that nothing is lost.
SendOutcome ReportSender::KeepFailedMessage(const Fields& fields) {
  if (fields.message.empty()) return SendOutcome::kFailed;
  try {
    last_kept_file_ =
        KeepMessage(form_.Config().AppPath + kUnprocessableFolderName, fields.message);
  } catch (const std::exception& e) {
    info_.AppendInfo(e.what());
    return SendOutcome::kFailed;
  }
  return SendOutcome::kKept;
}

SendOutcome ReportSender::SendViaMapi(const Fields& fields, Logged& logged) {
  const ReportState& state = form_.State();
  if (!handover_.Available()) {
    notifier_.MessageBox(kCaption, kTextMapiUnavailable, MessageIcon::kError);
    return SendOutcome::kHandoverFailed;
  }
  // The mail program gets the recipients field and the BCC setting; the CC field is not used.
  HandoverMail mail{.to = fields.recipients, .bcc = form_.Config().Mail.BCC};
  if (state.ForwardingUnprocessed) {
    mail.attachments = state.UnprocessedFiles;
  } else {
    mail.subject = HandoverSubject(fields.subject);
    mail.body = TemplateText() + fields.message;
    if (!fields.attachment.empty()) mail.attachments.push_back(fields.attachment);
  }
  Lines logged_body = SplitLines(TemplateText());
  if (!fields.message.empty()) logged_body.push_back(WithoutFinalLineBreak(fields.message));
  logged = {mail.subject, LoggedBody(logged_body, fields.message.size()), {}};
  if (!handover_.Send(mail).HandedOver()) {
    notifier_.MessageBox(kCaption, kTextMapiSendFailed, MessageIcon::kError);
    return SendOutcome::kHandoverFailed;
  }
  if (state.ForwardingUnprocessed) DeleteForwardedFiles();
  return SendOutcome::kAccepted;
}

// Only the files that went out are deleted: a "_TL" file made since the list was taken
// was not in the mail.
void ReportSender::DeleteForwardedFiles() {
  for (const std::string& path : form_.State().UnprocessedFiles) ::unlink(path.c_str());
}

void ReportSender::WriteLog(const Fields& fields, const Logged& logged) {
  std::string entry = "To: " + fields.recipients + "\r\nCC: " + fields.cc +
                      "\r\nBCC: " + fields.bcc + "\r\nSubject: " + logged.subject + "\r\n\r\n";
  for (const std::string& line : logged.body) entry += line + "\r\n";
  entry += "\r\n\r\nAttachments: " + fields.attachment + "\r\n";
  for (const RefusedRecipient& refused : logged.refused) {
    entry += "Refused: " + refused.Description() + "\r\n";
  }
  entry += std::string(37, '-') + "\r\n\r\n";
  // AppendLine adds the entry's closing line break.
  AppendLine(form_.Config().AppPath + kMailLogFileName, entry, notifier_);
}

}  // namespace tattlo
