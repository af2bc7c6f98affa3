// The SMTP client: one mail transaction per connection (RFC 821 with the EHLO greeting of
// RFC 1869 and the LOGIN authentication exchange).
#pragma once

#include <string>
#include <vector>

#include "mail/mail_message.h"
#include "mail/message_client.h"

namespace tattlo {

inline constexpr int kSmtpPort = 25;

enum class AuthenticationType { atNone, atLogin };

class SmtpClient : public MessageClient {
 public:
  SmtpClient() { Port = kSmtpPort; }

  std::string MailAgent;  // the X-Mailer header
  std::string HeloName;   // empty: the local host name
  std::string Username;
  std::string Password;

  // Greeting with EHLO first (default on). Turning it off also turns authentication off.
  bool UseEhlo() const { return use_ehlo_; }
  void SetUseEhlo(bool use_ehlo);
  // atLogin also turns EHLO on, since only the EHLO reply names the mechanisms.
  AuthenticationType Authentication() const { return authentication_; }
  void SetAuthenticationType(AuthenticationType type);

  // The mechanisms the server named in its EHLO reply, upper case, each once.
  const std::vector<std::string>& AuthSchemes() const { return auth_schemes_; }
  bool Authenticated() const { return authenticated_; }

  // Connects and greets: the 220 greeting, EHLO (HELO when EHLO is off or refused). On any
  // failure the connection is closed (after QUIT when it was open) and the error raised.
  void Connect() override;

  // RSET, LOGIN authentication when asked for and offered, MAIL FROM, RCPT TO for every
  // To, Cc and Bcc address in order, DATA, the message and the final ".". Raises
  // EProtocolReplyError with the server's text at the first refused command, and
  // EEmailParseError before sending anything when an address could break a command.
  void SendMessage(MailMessage& message);

  // QUIT when the connection is open, then closes it. Never raises.
  void Disconnect() override;

 private:
  void ReadAuthSchemes();
  void Login();

  bool use_ehlo_ = true;
  AuthenticationType authentication_ = AuthenticationType::atNone;
  std::vector<std::string> auth_schemes_;
  bool authenticated_ = false;
};

}  // namespace tattlo
