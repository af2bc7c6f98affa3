// The send command of the report window without the window: the template, the macros, the
// mail by SMTP or through the desktop's mail program, the mail log and the "_TL" file
// that keeps a message whose submission failed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/mail_message.h"
#include "mail/smtp_client.h"
#include "text/text.h"

namespace tattlo {

class InfoLines;
class ReportForm;
class ReportView;
class StatusLine;
class MailHandover;
class UserNotifier;

inline constexpr char kMailLogFileName[] = "TLMail.log";
inline constexpr char kReportMailAgent[] = "Tattlo Mail";
// The longest wait for one SMTP reply, whole: a server that never answers, or answers a
// byte now and then, must not hold a report (or a bulk run) forever.
inline constexpr int kReportReplyTimeOut = 5 * 60 * 1000;

inline constexpr char kTextInvalidSettings[] = "Invalid SMTP server parameters.";
inline constexpr char kTextSendFailed[] = "Could not send mail, you may have an invalid SMTP host";
inline constexpr char kTextMapiUnavailable[] = "MAPI not available";
inline constexpr char kTextMapiSendFailed[] = "MAPI Sendmail failed";
inline constexpr char kTextNotSent[] = "Nothing was sent: ";
inline constexpr char kTextSendBusy[] = "A report is being sent; try again when it is done.";

// What one run of the send command did with the message.
enum class SendOutcome {
  kBlankRecipients,  // nothing sent, nothing kept
  kInvalidSettings,  // nothing sent, nothing kept
  kAccepted,         // the server or the mail program took the mail
  kKept,             // the submission failed; the message is in a "_TL" file
  kFailed,           // the submission failed and there was nothing to keep (or no room)
  kHandoverFailed,   // the mail program is missing or refused: the window closes
};

// Told at the end of every send while a bulk run is active.
class SendEndListener {
 public:
  virtual ~SendEndListener() = default;
  virtual void SendEnded(SendOutcome outcome) = 0;
};

class ReportSender {
 public:
  ReportSender(ReportForm& form, ReportView& view, UserNotifier& notifier, InfoLines& info,
               StatusLine& status, MailHandover& handover);

  // The send command. A second call while one waits on the network is refused with a
  // status text. Raises what composing raises (an address text that cannot be read).
  void SendReport();

  bool MailSettingsValid() const;
  bool Busy() const { return busy_; }
  SendOutcome LastOutcome() const { return last_outcome_; }
  // The "_TL" file of the last failed submission, when one was written.
  const std::string& LastKeptFile() const { return last_kept_file_; }
  // The SMTP client of every report; each submission configures it from the settings.
  SmtpClient& Smtp() { return smtp_; }
  const MailMessage& Message() const { return message_; }

  void SetSendEndListener(SendEndListener* listener) { listener_ = listener; }
  // Called when the mail program failed: the report window closes, ending the program.
  std::function<void()> OnCloseRequest;

 private:
  // What a send reads once at its start, so that nothing the user does while it waits
  // changes what is sent, logged or kept. The message is the field's snapshot, shared
  // rather than copied where the view allows it.
  struct Fields {
    std::string recipients, cc, bcc, subject, attachment;
    std::shared_ptr<const std::string> message_snapshot;
    const std::string& message = *message_snapshot;
  };
  struct Logged {
    std::string subject;
    Lines body;
    std::vector<RefusedRecipient> refused;
  };

  SendOutcome Send(const Fields& fields);
  void ComposeMessage(const Fields& fields);
  std::optional<std::string> RecipientComplaint(const Fields& fields) const;
  SendOutcome SubmitBySmtp(const Fields& fields, Logged& logged);
  SendOutcome KeepFailedMessage(const Fields& fields);
  SendOutcome SendViaMapi(const Fields& fields, Logged& logged);
  void WriteLog(const Fields& fields, const Logged& logged);
  void DeleteForwardedFiles();
  std::string TemplateText() const;

  ReportForm& form_;
  ReportView& view_;
  UserNotifier& notifier_;
  InfoLines& info_;
  StatusLine& status_;
  MailHandover& handover_;
  SmtpClient smtp_;
  MailMessage message_;
  SendEndListener* listener_ = nullptr;
  bool busy_ = false;
  SendOutcome last_outcome_ = SendOutcome::kBlankRecipients;
  std::string last_kept_file_;
};

}  // namespace tattlo
