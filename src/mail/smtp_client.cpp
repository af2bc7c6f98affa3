// The SMTP session: greeting, mechanisms, the mail transaction and the goodbye.
#include "mail/smtp_client.h"

#include <algorithm>

#include "mail/base64.h"
#include "mail/mail_errors.h"
#include "mail/message_writer.h"
#include "net/net_errors.h"
#include "net/socket_stack.h"
#include "text/text.h"

namespace tattlo {

void SmtpClient::SetUseEhlo(bool use_ehlo) {
  use_ehlo_ = use_ehlo;
  if (!use_ehlo) authentication_ = AuthenticationType::atNone;
}

void SmtpClient::SetAuthenticationType(AuthenticationType type) {
  authentication_ = type;
  if (type == AuthenticationType::atLogin) use_ehlo_ = true;
}

void SmtpClient::Connect() {
  transactions_ = 0;
  TcpClient::Connect();
  try {
    if (Security == SmtpSecurity::kTls) BeginTls();
    GetResponse(220);
    Greet();
    const bool wants_starttls =
        Security == SmtpSecurity::kStartTls || Security == SmtpSecurity::kStartTlsIfOffered;
    if (wants_starttls && starttls_offered_) {
      DoStatus(ConnectionStatus::kText, kTextStartingTls);
      SendCmd("STARTTLS", 220);
      BeginTls();
      // What the server said before TLS counts for nothing (RFC 3207, 4.2).
      Greet();
    } else if (Security == SmtpSecurity::kStartTls) {
      throw ESmtpSecurityError("The SMTP server " + Host +
                               " does not offer STARTTLS, which the setting "
                               "MailOptions.Security=starttls requires.");
    }
  } catch (...) {
    Disconnect();
    throw;
  }
}

void SmtpClient::BeginTls() {
  if (Security == SmtpSecurity::kTls) DoStatus(ConnectionStatus::kText, kTextStartingTls);
  StartTls(Host, CAFile);
  DoStatus(ConnectionStatus::kText, "TLS established (" + TlsDescription() + ").");
}

void SmtpClient::Greet() {
  auth_schemes_.clear();
  starttls_offered_ = false;
  pipelining_offered_ = false;
  eight_bit_mime_offered_ = false;
  ehlo_taken_ = false;
  std::string name = HeloName;
  if (name.empty()) {
    SocketStackUse stack;
    name = stack->LocalName();
  }
  if (use_ehlo_ && SendCmd("EHLO " + name, -1) == 250) {
    ehlo_taken_ = true;
    ReadExtensions();
    return;
  }
  SendCmd("HELO " + name, 250);
}

// Both the standard form "AUTH LOGIN PLAIN" and the older "AUTH=LOGIN" name mechanisms.
void SmtpClient::ReadExtensions() {
  for (const std::string& line : LastCmdResult.Text) {
    std::string upper = UpperCased(line);
    if (Trimmed(upper) == "STARTTLS") starttls_offered_ = true;
    if (Trimmed(upper) == "PIPELINING") pipelining_offered_ = true;
    if (Trimmed(upper) == "8BITMIME") eight_bit_mime_offered_ = true;
    if (upper.size() < 5 || !(upper.starts_with("AUTH ") || upper.starts_with("AUTH="))) {
      continue;
    }
    std::replace(upper.begin(), upper.end(), '=', ' ');
    size_t pos = 4;
    while (pos < upper.size()) {
      const size_t begin = upper.find_first_not_of(' ', pos);
      if (begin == std::string::npos) break;
      size_t end = upper.find(' ', begin);
      if (end == std::string::npos) end = upper.size();
      std::string word = upper.substr(begin, end - begin);
      if (std::find(auth_schemes_.begin(), auth_schemes_.end(), word) == auth_schemes_.end()) {
        auth_schemes_.push_back(std::move(word));
      }
      pos = end;
    }
  }
}

void SmtpClient::Login() {
  try {
    SendCmd("AUTH LOGIN", 334);
    SendCmd(Base64Encode(Username), 334);
    SendCmd(Base64Encode(Password), 235);
  } catch (const EProtocolReplyError& e) {
    throw ESmtpLoginRefused(e.ReplyErrorCode(), e.what());
  }
  authenticated_ = true;
}

bool SmtpClient::OffersLogin() const {
  return std::find(auth_schemes_.begin(), auth_schemes_.end(), "LOGIN") != auth_schemes_.end();
}

void SmtpClient::LogIn() {
  if (authentication_ != AuthenticationType::atLogin || authenticated_) return;
  if (!OffersLogin()) {
    // Going on without the login the user asked for would send unauthenticated: a server
    // may take that from anyone, or refuse it later with a reply that does not say why.
    std::string why;
    if (!ehlo_taken_) {
      why = "it did not take EHLO, so it names no login mechanism";
    } else if (auth_schemes_.empty()) {
      why = "its answer to EHLO names no AUTH mechanism";
    } else {
      why = "its answer to EHLO names AUTH";
      for (const std::string& scheme : auth_schemes_) why += " " + scheme;
      why += ", not LOGIN";
    }
    if (!TlsActive() && !starttls_offered_) why += ", and it offers no STARTTLS";
    throw ESmtpNoLoginError("The SMTP server " + Host + " offers no login: " + why +
                            ". The setting MailOptions.Authentication=1 asks for one, so "
                            "nothing was sent; turn the login off if the server takes mail "
                            "without it.");
  }
  if (!TlsActive() && Security != SmtpSecurity::kNone) {
    throw ESmtpSecurityError("The password was not sent: the SMTP server " + Host +
                             " does not offer STARTTLS, so the login would cross the network "
                             "as plain text. Set MailOptions.Security=none to allow that.");
  }
  Login();
}

std::string RefusedRecipient::Description() const {
  std::string text = address + " (" + std::to_string(code);
  if (!reply.empty()) text += " " + reply;
  return text + ")";
}

// A refusal of one address leaves the others going; 421 (the server is closing) and a reply
// that is no refusal at all end the transaction.
void SmtpClient::TakeRecipientReply(const std::string& address, int code, int& accepted) {
  if (code == 250 || code == 251) {
    ++accepted;
    return;
  }
  if (code < 400 || code > 599 || code == 421) {
    throw EProtocolReplyError(code, ListText(LastCmdResult.Text));
  }
  std::string reply;
  for (const std::string& line : LastCmdResult.Text) reply = JoinList(reply, " ", line);
  refused_.push_back({address, code, reply});
  DoStatus(ConnectionStatus::kText, "Recipient refused: " + refused_.back().Description());
}

std::string SmtpClient::MailFromCommand(const MailMessage& message) const {
  std::string command = "MAIL FROM:<" + message.From.Address + ">";
  if (eight_bit_mime_offered_ && HoldsEightBitData(message)) command += " BODY=8BITMIME";
  return command;
}

void SmtpClient::OpenTransaction(const MailMessage& message, bool reset) {
  if (reset) SendCmd("RSET", -1);
  SendCmd(MailFromCommand(message), 250);
  int accepted = 0;
  for (const AddressList* list : {&message.Recipients, &message.CCList, &message.BccList}) {
    for (const EmailAddress& mailbox : *list) {
      TakeRecipientReply(mailbox.Address, SendCmd("RCPT TO:<" + mailbox.Address + ">", -1),
                         accepted);
    }
  }
  if (accepted == 0 && !refused_.empty()) {
    // Nobody would get the message: it is not sent, and the caller keeps it.
    throw ESmtpRecipientsRefused(refused_.back().code, ListText(LastCmdResult.Text));
  }
  SendCmd("DATA", 354);
}

// The commands leave in one write; the replies come back in their order (RFC 2920). When
// every recipient was refused the server refuses DATA as well, and a server that would
// take a message for nobody gets none.
void SmtpClient::OpenPipelinedTransaction(const MailMessage& message, bool reset) {
  GatherWrites();
  if (reset) WriteLn("RSET");
  WriteLn(MailFromCommand(message));
  for (const AddressList* list : {&message.Recipients, &message.CCList, &message.BccList}) {
    for (const EmailAddress& mailbox : *list) WriteLn("RCPT TO:<" + mailbox.Address + ">");
  }
  WriteLn("DATA");
  if (reset) GetResponse(-1);
  GetResponse(250);
  int accepted = 0;
  for (const AddressList* list : {&message.Recipients, &message.CCList, &message.BccList}) {
    for (const EmailAddress& mailbox : *list) {
      TakeRecipientReply(mailbox.Address, GetResponse(-1), accepted);
    }
  }
  if (accepted == 0 && !refused_.empty()) {
    const int code = refused_.back().code;
    const std::string text = ListText(LastCmdResult.Text);
    GetResponse(-1);  // DATA's refusal
    throw ESmtpRecipientsRefused(code, text);
  }
  GetResponse(354);
}

void SmtpClient::SendMessage(MailMessage& message) {
  refused_.clear();
  message_end_written_ = false;
  // An address is written between angle brackets on a command line of its own: a line
  // break or a bracket in it would let it say something else.
  CheckAddressText(message.From.Address, true);
  CheckAddressText(message.ReceiptRecipient.Address, true);
  for (const AddressList* list : {&message.Recipients, &message.CCList, &message.BccList}) {
    for (const EmailAddress& mailbox : *list) CheckAddressText(mailbox.Address, true);
  }

  LogIn();
  // A fresh session needs no RSET; one that carried a transaction is reset first.
  const bool reset = transactions_ > 0;
  ++transactions_;
  if (pipelining_offered_) {
    OpenPipelinedTransaction(message, reset);
  } else {
    OpenTransaction(message, reset);
  }
  message.ExtraHeaders.SetValue("X-Mailer", MailAgent);
  {
    // The whole data phase, the final "." included, leaves in full blocks and segments.
    CorkedSocket cork(*this);
    GatherWrites();
    WriteMessage(message, WriteOptions{eight_bit_mime_offered_});
    if (BeforeMessageEnd) BeforeMessageEnd();
    message_end_written_ = true;
    WriteLn(".");
    FlushWrites();
  }
  GetResponse(250);
  if (Security == SmtpSecurity::kStartTlsIfOffered && !TlsActive()) {
    DoStatus(ConnectionStatus::kText,
             "Sent without encryption: the SMTP server " + Host + " does not offer STARTTLS.");
  }
}

void SmtpClient::Disconnect() {
  try {
    // A server that closed after its last reply is noticed here, so it gets no goodbye.
    // Under TLS a readable socket may hold a record that carries no data (a session
    // ticket), and reading it would wait for the server; the goodbye then just fails.
    SocketHandle* socket = Socket();
    if (!TlsActive() && socket != nullptr && socket->HandleAllocated() && socket->Readable(0)) {
      CurrentReadBuffer();
    }
    if (Connected()) WriteLn("QUIT");
  } catch (const ENetError&) {
    // The connection is closed below whatever happened to the goodbye.
  }
  TcpClient::Disconnect();
  authenticated_ = false;
}

}  // namespace tattlo
