// The texts of a send's end, and the plain kinds of its failures.
#include "report/send_result.h"

#include <cerrno>

#include "mail/smtp_client.h"
#include "mail/smtp_options.h"
#include "net/net_errors.h"
#include "net/tls_session.h"
#include "text/text.h"

namespace tattlo {

// The checks run in order and the first type that matches decides, so a type must be tested before
// any type it derives from that is tested later. ENetError comes after the socket case and takes
// the network errors no earlier line names; anything else counts as kLocal.
SendFailure ClassifySendFailure(const std::exception& error) {
  if (dynamic_cast<const ETlsError*>(&error)) return SendFailure::kTls;
  if (dynamic_cast<const ESmtpLoginRefused*>(&error)) return SendFailure::kLoginRefused;
  if (dynamic_cast<const ESmtpRecipientsRefused*>(&error)) return SendFailure::kRecipientsRefused;
  // Among protocol replies 421 is told apart first, and a code below 100 is no three-digit SMTP
  // code, so the answer was no reply: 0 gives kNoReply, 421 kClosing, and 550 or 554
  // kReportRefused.
  if (const auto* reply = dynamic_cast<const EProtocolReplyError*>(&error)) {
    if (reply->ReplyErrorCode() == 421) return SendFailure::kClosing;
    if (reply->ReplyErrorCode() < 100) return SendFailure::kNoReply;
    return SendFailure::kReportRefused;
  }
  if (dynamic_cast<const EConnectTimeout*>(&error)) return SendFailure::kTimedOut;
  if (dynamic_cast<const ESmtpSettingsError*>(&error)) return SendFailure::kBadSetting;
  if (dynamic_cast<const ESmtpSecurityError*>(&error) ||
      dynamic_cast<const ESmtpNoLoginError*>(&error)) {
    return SendFailure::kSettings;
  }
  if (const auto* socket = dynamic_cast<const ESocketError*>(&error)) {
    // The resolver kind is checked before errno is read, so a name that cannot be looked up gives
    // kNoSuchHost whatever errno holds; any errno not listed below is a plain kConnection.
    if (socket->Code().Kind() == SocketErrorKind::kResolver) return SendFailure::kNoSuchHost;
    switch (socket->Errno()) {
      case ECONNREFUSED:
        return SendFailure::kRefused;
      case ETIMEDOUT:
        return SendFailure::kTimedOut;
      case EHOSTUNREACH:
      case ENETUNREACH:
      case ENETDOWN:
      case EHOSTDOWN:
        return SendFailure::kUnreachable;
      default:
        return SendFailure::kConnection;
    }
  }
  if (dynamic_cast<const ENetError*>(&error)) return SendFailure::kConnection;
  return SendFailure::kLocal;
}

std::string SmtpFailureReason(SendFailure failure, const std::string& host, int port) {
  // "the SMTP server H, port P," reads as one part of each sentence.
  const std::string server = "the SMTP server " + host + ", port " + std::to_string(port) + ",";
  // The trailing comma in server lets each reason read as one clause: host mx.example.org and port
  // 587 give "the SMTP server mx.example.org, port 587, did not answer in time". kNoSuchHost and
  // kBadSetting leave the port out.
  switch (failure) {
    case SendFailure::kRefused:
      return server + " refused the connection (no mail server takes connections there)";
    case SendFailure::kNoSuchHost:
      return "the address of the SMTP server " + host + " cannot be found";
    case SendFailure::kUnreachable:
      return server + " cannot be reached";
    case SendFailure::kTimedOut:
      return server + " did not answer in time";
    case SendFailure::kTls:
      return "the secure connection (TLS) with " + server +
             " failed: its certificate or the handshake was not accepted";
    case SendFailure::kLoginRefused:
      return server + " refused the login (the user name or the password)";
    case SendFailure::kRecipientsRefused:
      return server + " refused the recipients";
    case SendFailure::kReportRefused:
      return server + " refused the report";
    case SendFailure::kSessionRefused:
      return server + " refused the session";
    case SendFailure::kClosing:
      return server + " closed the session";
    case SendFailure::kNoReply:
      return server + " gave an answer that is no SMTP reply";
    case SendFailure::kBadSetting:
      return "a mail setting cannot be used (Tools > Settings)";
    case SendFailure::kSettings:
      return "the mail settings ask for what " + server + " does not offer";
    case SendFailure::kConnection:
      return "the connection with " + server + " failed";
    // kLocal leaves the switch and takes the file text after it, as does any value outside the
    // listed ones.
    case SendFailure::kLocal:
      break;
  }
  return "a file of the report cannot be read";
}

// Only an EProtocolReplyError carries a reply; any other error gives an empty text. The lines of
// what() that are not blank are trimmed and joined with a space between them, so a reply over
// several lines reads as one.
std::string ServerReplyText(const std::exception& error) {
  const auto* reply = dynamic_cast<const EProtocolReplyError*>(&error);
  if (reply == nullptr) return "";
  std::string text;
  for (const std::string& line : SplitLines(error.what())) {
    if (!IsBlank(line)) text = JoinList(text, " ", Trimmed(line));
  }
  // Below 100 the text is what came in place of a reply and is quoted. Otherwise the code goes in
  // front unless the text already starts with it: 554 with "policy rejection" gives "554 policy
  // rejection", while "554 5.7.1 policy rejection" stays as it is.
  if (reply->ReplyErrorCode() < 100) return "\"" + text + "\"";
  const std::string code = std::to_string(reply->ReplyErrorCode());
  return text.starts_with(code) ? text : JoinList(code, " ", text);
}

std::string ErrorDetail(const std::exception& error) {
  std::string detail;
  for (const std::string& line : SplitLines(error.what())) {
    // Blank lines and lines beginning "Socket Error # " are dropped; the rest are trimmed and kept
    // one per line.
    if (IsBlank(line) || line.starts_with("Socket Error # ")) continue;
    detail = JoinList(detail, "\n", Trimmed(line));
  }
  return detail;
}

std::string ReportSentText(const std::vector<std::string>& accepted, const std::string& reply,
                           const std::vector<RefusedRecipient>& refused) {
  std::string names;
  for (const std::string& address : accepted) names = JoinList(names, ", ", address);
  std::string text = "Report sent to " + names + " (" + reply + ")";
  if (refused.empty()) return text;
  std::string others;
  for (const RefusedRecipient& recipient : refused) {
    others = JoinList(others, ", ", recipient.Description());
  }
  return text + "; refused: " + others;
}

namespace {

std::string WithoutFinalStop(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string NotSentText(const std::string& reason, const std::string& kept_file) {
  std::string text = kTextNotSent + WithoutFinalStop(reason);
  if (!kept_file.empty()) text += "; the message is kept in " + kept_file;
  return text;
}

std::string UnknownOutcomeText(const std::string& reason, const std::string& kept_file) {
  std::string text = kTextMayHaveBeenReported + WithoutFinalStop(reason);
  if (!kept_file.empty()) text += "; the message is set aside in " + kept_file;
  // Unlike NotSentText, the note that it is not sent again is added whether or not a file was
  // named.
  return text + "; it is not sent again unless you ask for it";
}

std::string NotSentHeading(const std::string& reason) {
  // The reason loses its own stops and gets exactly one back, so "refused." and "refused" both end
  // as "Not sent: refused.".
  return kTextNotSent + WithoutFinalStop(reason) + ".";
}

std::string NotSentBoxText(const std::string& heading, const std::string& details,
                           const std::string& kept_file) {
  std::string text = heading;
  if (!details.empty()) text += "\n" + details;
  if (!kept_file.empty()) text += "\nThe message is kept in " + kept_file + ".";
  return text;
}

}  // namespace tattlo
