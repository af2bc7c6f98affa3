// The send command: template, settings check, SMTP or hand-over, log entry, kept message.
#include "report/report_sender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <set>

#include "config/settings.h"
#include "mail/email_address.h"
#include "mail/internet_date.h"
#include "mail/mail_errors.h"
#include "mail/mail_handover.h"
#include "mail/message_id.h"
#include "mail/message_writer.h"
#include "mail/recipient_list.h"
#include "mail/smtp_options.h"
#include "net/net_errors.h"
#include "report/feedback_report.h"
#include "bulk/kept_messages.h"
#include "report/message_copy.h"
#include "history/report_record.h"
#include "system/process.h"
#include "text/file_utils.h"
#include "text/private_file.h"
#include "ui/text_outputs.h"
#include "ui/user_notifier.h"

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

// An error text on one line, for the log's result line.
std::string OneLine(const std::string& text) {
  std::string line;
  for (const std::string& part : SplitLines(text)) {
    if (!IsBlank(part)) line = JoinList(line, " ", Trimmed(part));
  }
  return line;
}

// The log entry's date: local time with its zone, or UTC when the zone cannot be read.
std::string LogDate() {
  const std::time_t now = std::time(nullptr);
  try {
    return FormatInternetDate(now);
  } catch (const std::exception&) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    return FormatInternetDate(utc);
  }
}

// A failure as the history keeps it: on one line, a refusal with the server's code first.
std::string FailureText(const std::exception& error) {
  std::string text = OneLine(error.what());
  const auto* reply = dynamic_cast<const EProtocolReplyError*>(&error);
  if (reply == nullptr || reply->ReplyErrorCode() <= 0) return text;
  const std::string code = std::to_string(reply->ReplyErrorCode());
  return text.starts_with(code) ? text : code + " " + text;
}

// A refusal of the message by the server (a 4xx or 5xx reply to MAIL, RCPT, DATA or the
// message's end), not of the session: 421 closes the session, and a login is the session's.
bool MessageRefused(const std::exception& error) {
  const auto* reply = dynamic_cast<const EProtocolReplyError*>(&error);
  if (reply == nullptr || dynamic_cast<const ESmtpLoginRefused*>(&error) != nullptr) return false;
  const int code = reply->ReplyErrorCode();
  return code >= 400 && code <= 599 && code != 421;
}

// Why a file cannot be read ("cannot be read: No such file or directory"); none when it can.
std::optional<std::string> UnreadableFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return "cannot be read: " + std::string(std::strerror(errno));
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const bool folder = S_ISDIR(info.st_mode);
  ::close(fd);
  if (folder) return std::string("is a folder, not a file");
  if (!regular) return std::string("is not a regular file");
  return std::nullopt;
}

// The addresses the server took: every recipient but the refused ones, in command order.
std::vector<std::string> AcceptedAddresses(const MailMessage& message,
                                           const std::vector<RefusedRecipient>& refused) {
  std::vector<std::string> accepted;
  for (const AddressList* list : {&message.Recipients, &message.CCList, &message.BccList}) {
    for (const EmailAddress& mailbox : *list) {
      bool was_refused = false;
      for (const RefusedRecipient& r : refused) was_refused |= r.address == mailbox.Address;
      if (!was_refused) accepted.push_back(mailbox.Address);
    }
  }
  return accepted;
}

// Only the files that went out are deleted: a "_TL" file made since the list was taken
// was not in the mail.
void DeleteForwardedFiles(const ReportRequest& request) {
  for (const std::string& path : request.forwarded_files) ::unlink(path.c_str());
}

}  // namespace

ReportSender::ReportSender(const Settings& config, UserNotifier& notifier, InfoLines& info,
                           StatusLine& status, MailHandover& handover)
    : config_(config), notifier_(notifier), info_(info), status_(status), handover_(handover) {
  smtp_.Port = kSmtpPort;
  smtp_.MailAgent = kReportMailAgent;
  smtp_.ReadTimeOut = kReportReplyTimeOut;
  smtp_.ReplyTimeOut = kReportReplyTimeOut;
  smtp_.OnStatus = [this](TcpConnection&, ConnectionStatus, const std::string& text) {
    info_.AppendInfo(text);
  };
}

ReportSender::~ReportSender() = default;

bool ReportSender::MailSettingsValid() const {
  return !config_.Mail.HostAddress.empty() && !config_.Mail.FromAddress.empty();
}

SendOutcome ReportSender::Send(const ReportRequest& request) {
  if (busy_) {
    status_.SetStatus(kTextSendBusy);
    return SendOutcome::kBusy;
  }
  SendOutcome outcome;
  {
    BusyFlag busy(busy_);
    TrimWorkingSet();
    outcome = SendNow(request);
    last_outcome_ = outcome;
  }
  if (listener_ != nullptr) listener_->SendEnded(outcome);
  return outcome;
}

SendOutcome ReportSender::SendNow(const ReportRequest& request) {
  last_kept_file_.clear();
  last_keep_error_.clear();
  last_result_.clear();
  if (Trimmed(request.recipients).empty()) {
    SayResult(NotSentText(kTextBlankRecipients, ""));
    return SendOutcome::kBlankRecipients;
  }

  const Lines template_lines = LoadTemplate(request);
  if (!MailSettingsValid()) {
    notifier_.MessageBox(kCaption, kTextInvalidSettings);
    SayResult(NotSentText(kTextNoSettingsReason, ""));
    return SendOutcome::kInvalidSettings;
  }
  info_.ClearInfo();
  // Before any traffic: an input that cannot go is said with its own reason, and nothing
  // goes.
  if (const std::optional<std::string> complaint = LocalInputComplaint(request)) {
    return NotSent(request, *complaint, "", "");
  }

  const bool reported = history_ != nullptr && !request.Forwarding();
  MessageMarks marks;
  if (reported) marks = request.marks ? *request.marks : MarksOf(*request.message);
  bool again = request.again;
  if (reported) {
    if (const std::optional<SendOutcome> refused = RepeatRefused(request, marks, again)) {
      return *refused;
    }
  }

  Logged logged;
  SendOutcome outcome;
  // The copy as it goes out: the reporter's addresses masked when the template says so, then
  // cut to its size limit. A forward carries no copy.
  const MessageCopy own_masked = CopyForReport(request, config_.Report, config_.Mail.FromAddress);
  ReportCopy copy;
  if (!request.Forwarding()) copy = CutCopy(own_masked.text, config_.Report.max_copy_bytes);
  copy.masked = own_masked.masked;
  if (config_.Mail.UseMAPI) {
    recording_.reset();
    recording_id_ = 0;
    // The message is claimed just before the mail program gets it, as before an SMTP
    // session: two processes never both hand one message over.
    const HandoverClaim claim = [&](const Logged& facts) -> std::optional<SendOutcome> {
      if (!reported) return std::nullopt;
      recording_ = HistoryFacts(request, marks, facts);
      return ClaimMessage(request, marks, again);
    };
    outcome = SendViaMapi(request, template_lines, copy, logged, claim);
    if (outcome == SendOutcome::kReportedBefore || outcome == SendOutcome::kNotRecorded) {
      return outcome;
    }
    if (reported) {
      // A hand-over that failed before its claim is recorded as failed all the same.
      if (!recording_) recording_ = HistoryFacts(request, marks, logged);
      RecordEnd(outcome == SendOutcome::kAccepted ? HistoryOutcome::kHandedOver
                                                  : HistoryOutcome::kFailed,
                logged.result);
    }
  } else {
    ComposeMessage(request, template_lines, copy);
    if (request.Forwarding()) {
      logged.subject = message_.Subject;
    } else if (config_.Report.copy_as == CopyForm::kInline &&
               config_.Report.format != ReportFormat::kArf) {
      // The body holds the copy already: the log reads it there.
      logged = {message_.Subject,
                LoggedBody(message_.Body, copy.text->size()),
                {},
                ReportFormText(config_.Report, copy),
                {}};
    } else {
      logged = LoggedReport(message_.Subject, message_.Body, copy, config_.Report);
    }
    recording_.reset();
    recording_id_ = 0;
    if (reported) {
      recording_ = HistoryFacts(request, marks, logged);
      if (const std::optional<SendOutcome> stopped = ClaimMessage(request, marks, again)) {
        return *stopped;
      }
    }
    outcome = SubmitBySmtp(request, logged);
  }
  WriteLog(request, logged);
  return outcome;
}

Lines ReportSender::LoadTemplate(const ReportRequest& request) {
  if (request.Forwarding()) return {};
  const std::string path = config_.AppPath + config_.Mail.DefaultFile;
  if (FileExists(path)) return LoadLines(path);
  notifier_.MessageBox(kCaption, path + " does not exist.");
  return {};
}

void ReportSender::ComposeMessage(const ReportRequest& request, const Lines& template_lines,
                                  const ReportCopy& copy) {
  const MailSettings& mail = config_.Mail;
  const ReportOptions& options = config_.Report;
  message_.Recipients.Clear();
  message_.Clear();
  message_.From.SetText(mail.DefaultFromName.empty()
                            ? mail.FromAddress
                            : mail.DefaultFromName + " <" + mail.FromAddress + ">");
  // Each address gets one copy: a second entry of it (in any case, in any of the three
  // fields) is dropped, so a desk is never written to twice by one report.
  std::set<std::string> seen;
  const auto once = [&seen](const AddressList& parsed) {
    AddressList kept;
    for (const EmailAddress& mailbox : parsed) {
      if (seen.insert(LowerCased(mailbox.Address)).second) kept.Add(mailbox);
    }
    return kept;
  };
  message_.Recipients = once(ParseRecipientList(request.recipients));
  message_.ReceiptRecipient = message_.From;
  message_.MessageId = NewMessageId(mail.FromAddress);
  message_.CCList = once(ParseRecipientList(request.cc));
  message_.BccList = once(ParseRecipientList(request.bcc));
  if (request.Forwarding()) {
    for (const std::string& path : request.forwarded_files) message_.AddAttachment(path);
    return;
  }
  if (!options.request_read_receipt) message_.ReceiptRecipient = {};
  message_.Subject = ExpandMacros(request.subject, request.relay);
  // The pasted message itself is not expanded: a "%IP%" in the spam stays as it was. Inline
  // it follows the template lines as one entry, which the writer splits into lines as it
  // sends them, so a long message is held once more, not as a list of lines.
  // The template's closing words follow the form, with the masking line beside them.
  message_.Body = SplitLines(
      ExpandMacros(ListText(FitTemplateToCopy(template_lines, options, copy)), request.relay));
  const std::string& text = *copy.text;
  if (options.format == ReportFormat::kArf) {
    AddFeedbackParts(request, copy);
  } else if (!text.empty()) {
    if (options.copy_as == CopyForm::kInline) {
      message_.Body.push_back(WithoutFinalLineBreak(text));
    } else {
      const CopyAttachmentType type = options.copy_attachment_type;
      message_.MessageParts.push_back(
          Attachment::FromText(CopyFileName(type), CopyContentType(type), copy.text));
    }
  }
  if (!request.attachment.empty()) message_.AddAttachment(request.attachment);
}

void ReportSender::AddFeedbackParts(const ReportRequest& request, const ReportCopy& copy) {
  const ReportOptions& options = config_.Report;
  const std::optional<IpAddress> relay = IpAddress::Parse(request.relay);
  message_.MultipartType = "report";
  message_.MultipartParameters = "report-type=feedback-report";
  // The facts come from the copy that goes out, and are masked again: reading them decodes
  // the copy in ways of its own.
  FeedbackFacts facts = ReadFeedbackFacts(*copy.text, relay);
  MaskOwnAddressesInFacts(facts, MaskedAddresses(options, config_.Mail.FromAddress));
  if (const std::string left_out = UrisLeftOutLine(facts); !left_out.empty()) {
    message_.Body.push_back(left_out);
  }
  Attachment fields = Attachment::FromText("", "message/feedback-report",
                                           std::make_shared<const std::string>(FeedbackReportFields(
                                               options.feedback_type, relay, facts)));
  fields.ContentDisposition = "inline";
  message_.MessageParts.push_back(std::move(fields));
  if (copy.text->empty()) return;
  Attachment original =
      options.arf_headers_only
          ? Attachment::FromText("", "text/rfc822-headers",
                                 std::make_shared<const std::string>(HeaderBlockOf(*copy.text)))
          : Attachment::FromText("", "message/rfc822", copy.text);
  original.ContentDisposition = "inline";
  message_.MessageParts.push_back(std::move(original));
}

ReportSender::Logged ReportSender::LoggedReport(const std::string& subject, Lines body,
                                                const ReportCopy& copy,
                                                const ReportOptions& options) const {
  const std::string& text = *copy.text;
  if (!text.empty()) body.push_back(WithoutFinalLineBreak(text));
  return {subject, LoggedBody(body, text.size()), {}, ReportFormText(options, copy), {}};
}

std::optional<std::string> ReportSender::LocalInputComplaint(const ReportRequest& request) const {
  // The desktop's mail program gets the recipients field alone; SMTP all three lists.
  const bool smtp = !config_.Mail.UseMAPI;
  for (const std::string* list : {&request.recipients, &request.cc, &request.bcc}) {
    if (!smtp && list != &request.recipients) break;
    try {
      ParseRecipientList(*list);
    } catch (const EEmailParseError& e) {
      return std::string(e.what());
    }
  }
  if (!request.attachment.empty()) {
    if (std::optional<std::string> why = UnreadableFile(request.attachment)) {
      return "the attachment " + request.attachment + " " + *why;
    }
  }
  if (smtp) {
    try {
      CheckAddressText(config_.Mail.FromAddress, true);
    } catch (const EEmailParseError& e) {
      return "the sender address of the settings cannot go into a mail: " + std::string(e.what());
    }
  }
  if (smtp && !config_.Mail.CAFile.empty()) {
    if (std::optional<std::string> why = UnreadableFile(config_.Mail.CAFile)) {
      return "the file of trusted certificate authorities " + config_.Mail.CAFile +
             " (Settings, Mail) " + *why;
    }
  }
  return std::nullopt;
}

void ReportSender::SayResult(const std::string& text) {
  last_result_ = text;
  info_.AppendInfo(text);
  status_.SetStatus(text);
}

SendOutcome ReportSender::NotSent(const ReportRequest& request, const std::string& reason,
                                  const std::string& heading, const std::string& details) {
  const SendOutcome kept = KeepFailedMessage(request);
  std::string more = details;
  if (!last_keep_error_.empty()) {
    more = JoinList(more, "\n", "The message could not be kept: " + last_keep_error_);
  }
  notifier_.MessageBox(
      kCaption,
      NotSentBoxText(heading.empty() ? NotSentHeading(reason) : heading, more, last_kept_file_),
      MessageIcon::kError);
  SayResult(NotSentText(reason, last_kept_file_));
  return kept;
}

std::string ReportSender::SessionKey() const {
  const MailSettings& mail = config_.Mail;
  return mail.HostAddress + '\n' + std::to_string(mail.Port) + '\n' + mail.Security + '\n' +
         mail.CAFile + '\n' + (mail.Authentication ? "1" : "0") + '\n' + mail.EMailLoginID + '\n' +
         mail.EMailPassword;
}

void ReportSender::OpenSession() {
  smtp_.Disconnect();
  session_reports_ = 0;
  // A setting that cannot work fails this send like an unreachable server would.
  ConfigureSmtpClient(config_.Mail, smtp_);
  smtp_.Host = config_.Mail.HostAddress;
  smtp_.Connect();
  session_key_ = SessionKey();
}

void ReportSender::CloseSession() {
  keep_session_ = false;
  smtp_.Disconnect();
  session_reports_ = 0;
}

void ReportSender::Transmit() {
  const bool kept = keep_session_ && session_reports_ > 0 &&
                    session_reports_ < kReportsPerSession && session_key_ == SessionKey() &&
                    smtp_.Connected();
  session_made_ = kept;
  if (!kept) OpenSession();
  session_made_ = true;
  try {
    smtp_.SendMessage(message_);
  } catch (const ENetError& e) {
    smtp_.Disconnect();
    session_reports_ = 0;
    // A kept session the server has ended meanwhile (closed, reset, or 421) took nothing
    // of this message: it goes again, once, on a new session.
    const auto* reply = dynamic_cast<const EProtocolReplyError*>(&e);
    const bool session_lost = reply == nullptr || reply->ReplyErrorCode() == 421;
    if (!kept || !session_lost || smtp_.MessageEndWritten()) throw;
    info_.AppendInfo("The SMTP server ended the session kept open (" + OneLine(e.what()) +
                     "); the report goes on a new one.");
    session_made_ = false;
    OpenSession();
    session_made_ = true;
    try {
      smtp_.SendMessage(message_);
    } catch (...) {
      smtp_.Disconnect();
      throw;
    }
  } catch (...) {
    smtp_.Disconnect();
    session_reports_ = 0;
    throw;
  }
  ++session_reports_;
  if (!keep_session_) smtp_.Disconnect();
}

SendOutcome ReportSender::SubmitBySmtp(const ReportRequest& request, Logged& logged) {
  try {
    try {
      Transmit();
    } catch (...) {
      logged.refused = smtp_.RefusedRecipients();
      throw;
    }
    logged.refused = smtp_.RefusedRecipients();
    if (!logged.refused.empty()) {
      const size_t all =
          message_.Recipients.Size() + message_.CCList.Size() + message_.BccList.Size();
      info_.AppendInfo("Sent to " + std::to_string(all - logged.refused.size()) + " of " +
                       std::to_string(all) + " recipients.");
    }
    DeleteForwardedFiles(request);
    logged.result = kLogSent;
    const std::string last_reply =
        OneLine(smtp_.LastCmdResult.TextCode + " " + ListText(smtp_.LastCmdResult.Text));
    std::string reply = last_reply;
    for (const RefusedRecipient& refused : logged.refused) {
      reply += "; refused: " + OneLine(refused.Description());
    }
    RecordEnd(HistoryOutcome::kAccepted, reply);
    SayResult(
        ReportSentText(AcceptedAddresses(message_, logged.refused), last_reply, logged.refused));
    return SendOutcome::kAccepted;
  } catch (const std::exception& e) {
    // After the message's end only a refusal says the report did not arrive.
    if (smtp_.MessageEndWritten() && !MessageRefused(e)) return OutcomeUnknown(request, e, logged);
    RecordEnd(HistoryOutcome::kFailed, FailureText(e));
    const std::string details = ErrorDetail(e);
    for (const std::string& line : SplitLines(details)) info_.AppendInfo(line);
    logged.result = kLogNotSent + OneLine(e.what());
    SendFailure failure = ClassifySendFailure(e);
    if (failure == SendFailure::kReportRefused && !session_made_) {
      failure = SendFailure::kSessionRefused;
    }
    std::string reason = SmtpFailureReason(failure, config_.Mail.HostAddress, smtp_.Port);
    if (const std::string reply = ServerReplyText(e); !reply.empty()) reason += ": " + reply;
    // A refusal of the message keeps it. A server that cannot be used at all would fail
    // every message alike: a bulk run's file stays in its folder for a later run.
    if (!request.file_key.empty() && !(session_made_ && MessageRefused(e))) {
      SayResult(NotSentText(reason, ""));
      return SendOutcome::kServerDown;
    }
    return NotSent(request, reason, "", details);
  }
}

SendOutcome ReportSender::OutcomeUnknown(const ReportRequest& request, const std::exception& error,
                                         Logged& logged) {
  RecordEnd(HistoryOutcome::kUnknown, FailureText(error));
  const std::string details = ErrorDetail(error);
  for (const std::string& line : SplitLines(details)) info_.AppendInfo(line);
  logged.result = kLogOutcomeUnknown + OneLine(error.what());
  const std::string reply = ServerReplyText(error);
  const std::string reason = "the SMTP server " + config_.Mail.HostAddress + ", port " +
                             std::to_string(smtp_.Port) +
                             ", had the whole report and gave no answer to it (" +
                             (reply.empty() ? OneLine(error.what()) : reply) + ")";
  KeepFailedMessage(request);
  std::string box = UnknownOutcomeText(reason, last_kept_file_) + ".";
  if (!last_keep_error_.empty()) box += "\nThe message could not be kept: " + last_keep_error_;
  notifier_.MessageBox(kCaption, box, MessageIcon::kWarning);
  SayResult(UnknownOutcomeText(reason, last_kept_file_));
  return SendOutcome::kUnknown;
}

bool ReportSender::SameMessage(const HistoryEntry& row, const MessageMarks& marks) const {
  return row.sha256 == marks.sha256 ||
         (config_.RepeatGuard && !marks.message_id.empty() && row.message_id == marks.message_id);
}

ClaimCheck ReportSender::CheckFor(const ReportRequest& request, const MessageMarks& marks) const {
  // A report whose end is not known stops another of the same text, guard or not.
  ClaimCheck check;
  check.sha256 = marks.sha256;
  if (config_.RepeatGuard) {
    check.message_id = marks.message_id;
    check.earlier_reports = true;
  }
  if (config_.RepeatRelayDays > 0) {
    check.relay = request.relay;
    check.relay_days = config_.RepeatRelayDays;
  }
  return check;
}

std::optional<SendOutcome> ReportSender::ClaimMessage(const ReportRequest& request,
                                                      const MessageMarks& marks, bool again) {
  Claimed claimed;
  try {
    claimed = history_->Claim(*recording_, again ? ClaimCheck{} : CheckFor(request, marks));
  } catch (const std::exception& e) {
    // Without its row a report would escape the repeat guard and the rule for a program
    // killed while the server had it: it does not go.
    recording_.reset();
    const std::string reason = kTextHistoryNotWrittenReason + OneLine(e.what());
    if (!request.file_key.empty()) {
      SayResult(NotSentText(reason, ""));
    } else {
      NotSent(request, reason, "", "");
    }
    return SendOutcome::kNotRecorded;
  }
  if (claimed.earlier) {
    recording_.reset();
    const HistoryEntry& row = *claimed.earlier;
    info_.AppendInfo(EarlierReportText({row, SameMessage(row, marks)}, history_->TimeSource()) +
                     ".");
    SayResult(row.outcome == HistoryOutcome::kPending ? kTextClaimedMeanwhile : kTextNotSentAgain);
    return SendOutcome::kReportedBefore;
  }
  recording_id_ = claimed.id;
  return std::nullopt;
}

std::optional<SendOutcome> ReportSender::RepeatRefused(const ReportRequest& request,
                                                       const MessageMarks& marks, bool& again) {
  if (request.repeat_checked || again) return std::nullopt;
  std::optional<HistoryEntry> row;
  try {
    row = history_->Earlier(CheckFor(request, marks));
  } catch (const std::exception& e) {
    // The guard spares the user a repeat; it does not hold a report back on its own fault.
    // (Writing the row, which comes next, says what is wrong with the file.)
    info_.AppendInfo(kTextHistoryNotRead + OneLine(e.what()));
    return std::nullopt;
  }
  if (!row) return std::nullopt;
  const std::string said =
      EarlierReportText({*row, SameMessage(*row, marks)}, history_->TimeSource());
  if (ask_before_repeat_ &&
      notifier_.MessageBox(kCaption, said + kTextAskAgain, MessageIcon::kQuestion,
                           MessageButtons::kYesNo) == MessageResult::kYes) {
    again = true;
    return std::nullopt;
  }
  info_.AppendInfo(said + ".");
  SayResult(kTextNotSentAgain);
  // The user's No is a choice; without anyone to ask the history refused the repeat.
  return ask_before_repeat_ ? SendOutcome::kCancelled : SendOutcome::kReportedBefore;
}

HistoryEntry ReportSender::HistoryFacts(const ReportRequest& request, const MessageMarks& marks,
                                        const Logged& logged) const {
  HistoryEntry entry;
  entry.relay = request.relay;
  entry.registry = request.registry;
  entry.recipients = request.recipients;
  entry.template_name = config_.Mail.DefaultFile;
  entry.format = logged.form;
  entry.subject = logged.subject;
  entry.message_id = marks.message_id;
  entry.message_date = marks.date;
  entry.sha256 = marks.sha256;
  entry.origin = request.origin;
  entry.file_key = request.file_key;
  if (entry.registry.empty() && !Trimmed(entry.relay).empty()) {
    try {
      entry.registry = history_->RegistryOf(entry.relay);
    } catch (const std::exception&) {
      // Unknown then; writing the row says what is wrong with the file.
    }
  }
  return entry;
}

void ReportSender::RecordEnd(HistoryOutcome outcome, const std::string& reply) {
  if (!recording_) return;
  try {
    if (recording_id_ != 0) {
      history_->Finish(recording_id_, outcome, reply);
    } else {
      recording_->outcome = outcome;
      recording_->reply = reply;
      history_->Record(*recording_);
    }
  } catch (const std::exception& e) {
    info_.AppendInfo(kTextHistoryNotWritten + OneLine(e.what()));
  }
  recording_.reset();
  recording_id_ = 0;
}

// A message that did not go is kept in a "_TL" file, so that nothing is lost.
SendOutcome ReportSender::KeepFailedMessage(const ReportRequest& request) {
  if (request.message->empty()) return SendOutcome::kFailed;
  try {
    const std::string folder = config_.AppPath + kUnprocessableFolderName;
    last_kept_file_ = request.file_bytes
                          ? KeepMessageFile(folder, *request.file_bytes, request.file_name)
                          : KeepMessage(folder, *request.message);
  } catch (const std::exception& e) {
    last_keep_error_ = e.what();
    info_.AppendInfo(e.what());
    return SendOutcome::kFailed;
  }
  return SendOutcome::kKept;
}

SendOutcome ReportSender::SendViaMapi(const ReportRequest& request, const Lines& template_lines,
                                      const ReportCopy& copy, Logged& logged,
                                      const HandoverClaim& claim) {
  // The previous hand-over's copy has been read by now, or never will be.
  handed_over_copy_.reset();
  // The mail program gets the recipients field and the BCC setting; the CC field is not used.
  HandoverMail mail{.to = request.recipients, .bcc = config_.Mail.BCC};
  if (request.Forwarding()) {
    mail.attachments = request.forwarded_files;
    logged = {};
  } else {
    // The report reads as it would by SMTP: "%IP%" stands for the relay in the subject and
    // the template, and a "%IP%" in the pasted message stays as it was.
    mail.subject = HandoverSubject(ExpandMacros(request.subject, request.relay));
    // A mail program cannot make an ARF report's machine-readable part: it gets the
    // template with the message attached, and the log says so.
    ReportOptions options = config_.Report;
    if (options.format == ReportFormat::kArf) {
      options.format = ReportFormat::kPlain;
      options.copy_as = CopyForm::kAttachment;
      options.copy_attachment_type = CopyAttachmentType::kRfc822;
    }
    const std::string template_text =
        ExpandMacros(ListText(FitTemplateToCopy(template_lines, options, copy)), request.relay);
    if (options.copy_as == CopyForm::kInline) {
      mail.body = template_text + *copy.text;
    } else {
      mail.body = template_text;
      if (!copy.text->empty()) {
        try {
          // The file ends with a line break, as the copy does in a mail.
          const std::string& text = *copy.text;
          const bool ended = text.ends_with('\n') || text.ends_with('\r');
          handed_over_copy_ = std::make_unique<PrivateTempFile>(
              CopyFileName(options.copy_attachment_type), ended ? text : text + "\r\n");
        } catch (const EFileError& e) {
          logged = LoggedReport(mail.subject, SplitLines(template_text), copy, options);
          return HandoverFailed(request, {HandoverStatus::kNotStarted, e.what()}, logged);
        }
        mail.attachments.push_back(handed_over_copy_->Path());
      }
    }
    if (!request.attachment.empty()) mail.attachments.push_back(request.attachment);
    logged = LoggedReport(mail.subject, SplitLines(template_text), copy, options);
  }
  if (const std::optional<SendOutcome> stopped = claim(logged)) {
    handed_over_copy_.reset();
    return *stopped;
  }
  const HandoverResult result = handover_.Send(mail);
  if (!result.HandedOver()) return HandoverFailed(request, result, logged);
  DeleteForwardedFiles(request);
  logged.result = kLogHandedOver;
  SayResult(kTextHandedOver);
  return SendOutcome::kAccepted;
}

SendOutcome ReportSender::HandoverFailed(const ReportRequest& request, const HandoverResult& result,
                                         Logged& logged) {
  handed_over_copy_.reset();
  // The window stays, and the message is kept as after a failed SMTP submission: the mail
  // program may be missing or refuse every report of a run.
  const bool missing = result.status == HandoverStatus::kNoMailProgram;
  const std::string what = missing ? kTextMapiUnavailable : kTextMapiSendFailed;
  info_.AppendInfo(result.text);
  logged.result = kLogNotSent + OneLine(result.text);
  std::string reason = LowerCased(what.substr(0, 1)) + what.substr(1) + ": " + result.text;
  NotSent(request, reason, what + ": " + result.text, "");
  return SendOutcome::kHandoverFailed;
}

void ReportSender::WriteLog(const ReportRequest& request, const Logged& logged) {
  std::string entry = "To: " + request.recipients + "\r\nCC: " + request.cc +
                      "\r\nBCC: " + request.bcc + "\r\nSubject: " + logged.subject + "\r\n\r\n";
  for (const std::string& line : logged.body) entry += line + "\r\n";
  entry += "\r\n\r\nAttachments: " + request.attachment + "\r\n";
  if (!logged.form.empty()) entry += "Form: " + logged.form + "\r\n";
  for (const RefusedRecipient& refused : logged.refused) {
    entry += "Refused: " + refused.Description() + "\r\n";
  }
  // When and how it ended, inside the entry: the hyphens close it.
  entry += "Date: " + LogDate() + "\r\n" + logged.result + "\r\n";
  entry += std::string(37, '-') + "\r\n\r\n";
  // AppendLine adds the entry's closing line break.
  AppendLine(config_.AppPath + kMailLogFileName, entry, notifier_);
}

}  // namespace tattlo
