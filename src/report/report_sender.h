// Sending one report: the template, the macros, the mail by SMTP or through the desktop's
// mail program, the mail log and the "_TL" file that keeps a message whose submission
// failed. It takes a report request and returns what became of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/report_history.h"
#include "mail/mail_message.h"
#include "mail/smtp_client.h"
#include "report/report_copy.h"
#include "report/report_request.h"
#include "report/send_result.h"
#include "text/text.h"

namespace tattlo {

class InfoLines;
class MailHandover;
struct HandoverResult;
class PrivateTempFile;
class Settings;
class StatusLine;
class UserNotifier;

inline constexpr char kMailLogFileName[] = "TLMail.log";
inline constexpr char kReportMailAgent[] = "Tattlo Mail";
// The longest wait for one SMTP reply, whole: a server that never answers, or answers a
// byte now and then, must not hold a report (or a bulk run) forever.
inline constexpr int kReportReplyTimeOut = 5 * 60 * 1000;

inline constexpr char kTextNoSettingsReason[] =
    "the settings name no SMTP server or no sender address (Tools > Settings)";
inline constexpr char kTextInvalidSettings[] =
    "Not sent: the settings name no SMTP server or no sender address.\n"
    "Open Tools > Settings and fill in the mail server and your address on the Mail page.";
inline constexpr char kTextMapiUnavailable[] = "No mail program can take the report";
inline constexpr char kTextMapiSendFailed[] = "The mail program could not take the report";
inline constexpr char kTextSendBusy[] = "A report is being sent; try again when it is done.";
inline constexpr char kTextAskAgain[] = ". Send the report again?";
inline constexpr char kTextNotSentAgain[] = "Nothing sent: reported before.";
// Said when a claim found the message claimed meanwhile by another report.
inline constexpr char kTextClaimedMeanwhile[] =
    "Nothing sent: another report of this message began meanwhile.";
inline constexpr char kTextHistoryNotWritten[] = "The report history could not be written: ";
inline constexpr char kTextHistoryNotWrittenReason[] = "the report history could not be written: ";
inline constexpr char kTextHistoryNotRead[] = "The report history could not be read: ";
// The result line of a mail log entry.
inline constexpr char kLogSent[] = "Sent";
inline constexpr char kLogHandedOver[] = "Handed over to the mail program";
inline constexpr char kLogNotSent[] = "Not sent: ";
inline constexpr char kLogOutcomeUnknown[] = "Outcome unknown, may have been reported: ";

// What one run of the send command did with the message.
enum class SendOutcome {
  kBlankRecipients,  // nothing sent, nothing kept
  kInvalidSettings,  // nothing sent, nothing kept
  kAccepted,         // the server or the mail program took the mail
  kKept,             // the submission failed; the message is in a "_TL" file
  kFailed,           // the submission failed and there was nothing to keep (or no room)
  kHandoverFailed,   // the mail program is missing or refused; the message is kept as for
                     // kKept (when there is one), and a bulk run stops
  kBusy,             // another report was being sent, or a search ran: nothing done
  kCancelled,        // the user chose not to send (or not to send again): nothing sent,
                     // nothing kept
  kReportedBefore,   // the history holds a report of the message (or relay) that may have
                     // reached its recipients, or one on its way: nothing sent, nothing kept
  kUnknown,          // the server had the message's end and gave no answer: the report may
                     // have arrived; the message is kept as for kKept, never sent again unasked
  kServerDown,       // a bulk run's report found no session with the server (no connection,
                     // greeting or EHLO refused, TLS or login failed, the session lost before
                     // the message's end): nothing sent or kept, the file stays in its folder
                     // and the run stops (another message is kept: kKept)
  kNotRecorded,      // the history's row could not be written: nothing sent; a bulk run's
                     // file stays in its folder and the run stops, another message is kept
};

// Told at the end of every send while a bulk run is active.
class SendEndListener {
 public:
  virtual ~SendEndListener() = default;
  virtual void SendEnded(SendOutcome outcome) = 0;
};

// A kept SMTP session carries at most this many reports, then a new one begins.
inline constexpr int kReportsPerSession = 100;

class ReportSender {
 public:
  ReportSender(const Settings& config, UserNotifier& notifier, InfoLines& info, StatusLine& status,
               MailHandover& handover);
  ~ReportSender();

  // Sends one report. A second call while one waits on the network is refused with a
  // status text (kBusy). The listener, when there is one, is told every other outcome.
  SendOutcome Send(const ReportRequest& request);
  // What of the report's own inputs cannot go (an address list, the attachment, the sender
  // address, the trusted authorities' file), checked before any connection; none when all
  // can. Send refuses such a request; callers check it first to ask no registry for it.
  std::optional<std::string> LocalInputComplaint(const ReportRequest& request) const;

  bool MailSettingsValid() const;
  bool Busy() const { return busy_; }
  SendOutcome LastOutcome() const { return last_outcome_; }
  // The "_TL" file of the last failed submission or hand-over, when one was written.
  const std::string& LastKeptFile() const { return last_kept_file_; }
  // What the last send said at its end in the status and info lines: "Report sent to ...",
  // "Handed over to the mail program.", "Not sent: ..."; empty after a refused call.
  const std::string& LastResultText() const { return last_result_; }
  // The SMTP client of every report; each submission configures it from the settings.
  SmtpClient& Smtp() { return smtp_; }
  const MailMessage& Message() const { return message_; }

  void SetSendEndListener(SendEndListener* listener) { listener_ = listener; }

  // Every report (not a forward of set-aside files) is recorded in `history`. An SMTP report
  // claims its message first: its row goes in as pending before anything is sent, in one
  // write that first looks for a report of the same text whose end is not known (and, with
  // the repeat guard on, for any report of the message or relay), so that processes at
  // once send one report. The row is finished with the server's last reply, the error, or
  // "unknown" when the server had the message's end and gave no answer. A hand-over is
  // recorded with its result. A report found is sent again only when the user says so.
  // None: nothing is recorded.
  void SetHistory(ReportHistory* history) { history_ = history; }
  // Whether a repeat the history finds is asked about (the window) or refused with the
  // earlier report said (tattlo-cli, which has no one to ask: --again sends it).
  void AskBeforeRepeat(bool ask) { ask_before_repeat_ = ask; }

  // From now on the SMTP session stays open after a report, and the next report to the
  // same server with the same settings goes on it (after RSET): a bulk run's reports share
  // one session. A new session begins after an error, after kReportsPerSession reports, and
  // when the server has closed the kept one; a report whose kept session turns out to be
  // gone before its message's end was written goes again on a new session.
  void KeepSessionOpen() { keep_session_ = true; }
  // Ends keeping: the kept session, if any, says QUIT and closes. Never raises.
  void CloseSession();

 private:
  struct Logged {
    std::string subject;
    Lines body;
    std::vector<RefusedRecipient> refused;
    std::string form;    // how the report carried the message; empty for a forward
    std::string result;  // "Sent", "Handed over ...", or "Not sent: " and why
  };

  SendOutcome SendNow(const ReportRequest& request);
  // Whether the row the check found is of the message itself, not of its relay.
  bool SameMessage(const HistoryEntry& row, const MessageMarks& marks) const;
  // What the history's check looks for before this report goes.
  ClaimCheck CheckFor(const ReportRequest& request, const MessageMarks& marks) const;
  // The outcome when the history holds a report of the message (or its relay) and the user
  // did not want another (or was not asked); none when the report may go. `again` becomes
  // true when the user said to send it anyway.
  std::optional<SendOutcome> RepeatRefused(const ReportRequest& request, const MessageMarks& marks,
                                           bool& again);
  // The report's row written as pending before anything goes, unless the history holds
  // one that stops it (said; kReportedBefore) or cannot be written (nothing goes;
  // kNotRecorded, or the message kept). None: the report may go.
  std::optional<SendOutcome> ClaimMessage(const ReportRequest& request, const MessageMarks& marks,
                                          bool again);
  // The history's row of the report about to go, as far as it is known before it goes.
  HistoryEntry HistoryFacts(const ReportRequest& request, const MessageMarks& marks,
                            const Logged& logged) const;
  // The report's end in the history: its pending row finished, or a whole row written.
  // A history that cannot be written is said in the info lines; the report stands.
  void RecordEnd(HistoryOutcome outcome, const std::string& reply);
  // The template's lines, read from the settings' template file; none for a forward.
  Lines LoadTemplate(const ReportRequest& request);
  // An abuse report in ARF: the body (the template) is the human-readable part; the
  // machine-readable part and the copy (or its headers) follow.
  void AddFeedbackParts(const ReportRequest& request, const ReportCopy& copy);
  void ComposeMessage(const ReportRequest& request, const Lines& template_lines,
                      const ReportCopy& copy);
  // The report as the log keeps it: the template's lines and the copy, in whichever form
  // the copy went.
  Logged LoggedReport(const std::string& subject, Lines body, const ReportCopy& copy,
                      const ReportOptions& options) const;
  // The end of the send in the status line and the info lines.
  void SayResult(const std::string& text);
  // A failure: the message kept, a box with the heading (empty: "Not sent: " + reason), the
  // details and the kept file, then the result said. Returns kKept or kFailed.
  SendOutcome NotSent(const ReportRequest& request, const std::string& reason,
                      const std::string& heading, const std::string& details);
  SendOutcome SubmitBySmtp(const ReportRequest& request, Logged& logged);
  // The server had the message's end and gave no answer: recorded as unknown, the message
  // kept as "may have been reported".
  SendOutcome OutcomeUnknown(const ReportRequest& request, const std::exception& error,
                             Logged& logged);
  // The composed message over SMTP, on the kept session when there is a usable one.
  void Transmit();
  void OpenSession();
  // The settings a session was opened with, as one text: another text needs a new session.
  std::string SessionKey() const;
  SendOutcome KeepFailedMessage(const ReportRequest& request);
  // `claim` runs just before the mail program is started, with the facts of the report;
  // what it gives ends the hand-over before it begins.
  using HandoverClaim = std::function<std::optional<SendOutcome>(const Logged&)>;
  SendOutcome SendViaMapi(const ReportRequest& request, const Lines& template_lines,
                          const ReportCopy& copy, Logged& logged, const HandoverClaim& claim);
  // A hand-over that did not happen: said, logged as not sent, the message kept.
  SendOutcome HandoverFailed(const ReportRequest& request, const HandoverResult& result,
                             Logged& logged);
  void WriteLog(const ReportRequest& request, const Logged& logged);

  const Settings& config_;
  UserNotifier& notifier_;
  InfoLines& info_;
  StatusLine& status_;
  MailHandover& handover_;
  SmtpClient smtp_;
  bool keep_session_ = false;
  // Reports sent on the open session, and the settings it was opened with.
  int session_reports_ = 0;
  std::string session_key_;
  MailMessage message_;
  SendEndListener* listener_ = nullptr;
  ReportHistory* history_ = nullptr;
  bool ask_before_repeat_ = true;
  // The session with the server was made (connected, greeted): a failure after it concerns
  // the report, not the server.
  bool session_made_ = false;
  // The row of the report on its way, and its number once written as pending.
  std::optional<HistoryEntry> recording_;
  std::int64_t recording_id_ = 0;
  bool busy_ = false;
  SendOutcome last_outcome_ = SendOutcome::kBlankRecipients;
  std::string last_kept_file_;
  std::string last_keep_error_;  // why the last failed message could not be kept
  std::string last_result_;
  // The copy attached to the last hand-over: kept until the next one or the sender's end,
  // as the hand-over program may return before the mail program has read it.
  std::unique_ptr<PrivateTempFile> handed_over_copy_;
};

}  // namespace tattlo
