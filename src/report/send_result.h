// What a send says when it ends: who got the report, or in plain words why it did not go
// and where the message was kept. The texts of the send's end stand here.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace tattlo {

struct RefusedRecipient;

// What failed, as the person who sends the report tells it apart.
enum class SendFailure {
  kRefused,            // nothing listens on the port
  kNoSuchHost,         // the server's name has no address (or no name server answered)
  kUnreachable,        // no route to the server
  kTimedOut,           // the connection or an answer did not come in time
  kTls,                // the TLS handshake or the server's certificate failed
  kLoginRefused,       // the server refused the user name or password
  kRecipientsRefused,  // the server refused every recipient
  kReportRefused,      // the server refused another command, or the message itself
  kSessionRefused,     // the server refused the session (its greeting, EHLO and HELO)
  kClosing,            // the server closed the session (421)
  kNoReply,            // the server answered what is no SMTP reply
  kBadSetting,         // a mail setting that cannot work at all
  kSettings,           // the settings ask for what the server does not offer
  kConnection,         // any other network failure
  kLocal,              // a file of the report could not be read
};

SendFailure ClassifySendFailure(const std::exception& error);

// "the SMTP server mail.example.org, port 25, refused the connection": the failure with the
// server it concerns, to follow "Not sent: ".
std::string SmtpFailureReason(SendFailure failure, const std::string& host, int port);

// The server's whole reply in an error, on one line with its code first ("554 5.7.1 policy
// rejection"), or the answer that was no reply, quoted; empty for an error without a reply.
std::string ServerReplyText(const std::exception& error);

// The error's own text without the lines that only carry a number for the error.
std::string ErrorDetail(const std::exception& error);

inline constexpr char kTextNotSent[] = "Not sent: ";
inline constexpr char kTextHandedOver[] = "Handed over to the mail program.";
inline constexpr char kTextBlankRecipients[] = "the E-Mails field is empty";
inline constexpr char kTextBlankRecipientsHint[] =
    "Type the addresses the report goes to, or let Find complaint emails (Ctrl+F) fill them in.";

// "Report sent to a@x, b@y (250 2.0.0 queued)", and the recipients the server refused.
std::string ReportSentText(const std::vector<std::string>& accepted, const std::string& reply,
                           const std::vector<RefusedRecipient>& refused);

// The end of a send that failed, for the status and info lines: "Not sent: " + reason
// (without its final full stop) + where the message was kept, when it was.
std::string NotSentText(const std::string& reason, const std::string& kept_file);

// The end of a send whose message's end the server had and never answered: "May have been
// reported: " + reason + where the message is set aside.
inline constexpr char kTextMayHaveBeenReported[] = "May have been reported: ";
std::string UnknownOutcomeText(const std::string& reason, const std::string& kept_file);

// The same for a message box: the heading ("Not sent: " + reason), the details on their
// own lines, where the message was kept.
std::string NotSentHeading(const std::string& reason);
std::string NotSentBoxText(const std::string& heading, const std::string& details,
                           const std::string& kept_file);

}  // namespace tattlo
