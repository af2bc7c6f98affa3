// The SMTP session: greeting, mechanisms, the mail transaction and the goodbye.
#include "mail/smtp_client.h"

#include <algorithm>

#include "mail/base64.h"
#include "text/text.h"
#include "mail/mail_errors.h"
#include "net/net_errors.h"
#include "net/socket_stack.h"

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
  TcpClient::Connect();
  try {
    GetResponse({220});
    auth_schemes_.clear();
    std::string name = HeloName;
    if (name.empty()) {
      SocketStackUse stack;
      name = stack->LocalName();
    }
    if (use_ehlo_ && SendCmd("EHLO " + name, -1) == 250) {
      ReadAuthSchemes();
      return;
    }
    SendCmd("HELO " + name, {250});
  } catch (...) {
    Disconnect();
    throw;
  }
}

// Both the standard form "AUTH LOGIN PLAIN" and the older "AUTH=LOGIN" name mechanisms.
void SmtpClient::ReadAuthSchemes() {
  for (const std::string& line : LastCmdResult.Text) {
    std::string upper = UpperCased(line);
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
  SendCmd("AUTH LOGIN", {334});
  SendCmd(Base64Encode(Username), {334});
  SendCmd(Base64Encode(Password), {235});
  authenticated_ = true;
}

void SmtpClient::SendMessage(MailMessage& message) {
  // An address is written between angle brackets on a command line of its own: a line
  // break or a bracket in it would let it say something else.
  CheckAddressText(message.From.Address, true);
  CheckAddressText(message.ReceiptRecipient.Address, true);
  for (const AddressList* list : {&message.Recipients, &message.CCList, &message.BccList}) {
    for (const EmailAddress& mailbox : *list) CheckAddressText(mailbox.Address, true);
  }

  SendCmd("RSET", -1);
  const bool offers_login =
      std::find(auth_schemes_.begin(), auth_schemes_.end(), "LOGIN") != auth_schemes_.end();
  if (authentication_ == AuthenticationType::atLogin && offers_login && !authenticated_) {
    Login();
  }
  SendCmd("MAIL FROM:<" + message.From.Address + ">", {250});
  for (const AddressList* list : {&message.Recipients, &message.CCList, &message.BccList}) {
    for (const EmailAddress& mailbox : *list) {
      SendCmd("RCPT TO:<" + mailbox.Address + ">", {250, 251});
    }
  }
  SendCmd("DATA", {354});
  message.ExtraHeaders.SetValue("X-Mailer", MailAgent);
  {
    // The whole data phase, the final "." included, leaves in full segments.
    CorkedSocket cork(*this);
    WriteMessage(message);
    WriteLn(".");
  }
  GetResponse({250});
}

void SmtpClient::Disconnect() {
  try {
    // A server that closed after its last reply is noticed here, so it gets no goodbye.
    SocketHandle* socket = Socket();
    if (socket != nullptr && socket->HandleAllocated() && socket->Readable(0)) {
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
