// The SMTP client: mail transactions on one connection (RFC 821 with the EHLO greeting of
// RFC 1869, command pipelining of RFC 2920 where the server offers it, the LOGIN
// authentication exchange, and TLS: STARTTLS of RFC 3207 or implicit TLS of RFC 8314).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mail/mail_message.h"
#include "mail/message_client.h"
#include "net/net_errors.h"
#include "text/errors.h"

namespace tattlo {

inline constexpr int kSmtpPort = 25;
inline constexpr int kSubmissionPort = 587;
inline constexpr int kImplicitTlsPort = 465;

enum class AuthenticationType { atNone, atLogin };

// How the session is protected.
enum class SmtpSecurity {
  kStartTlsIfOffered,  // STARTTLS when the server offers it, else plain (but no login)
  kStartTls,           // STARTTLS required: a server without it is refused
  kTls,                // TLS from the first byte
  kNone,               // plain text throughout, login included
};

// A session that the security setting does not allow: no STARTTLS where it is required, or
// a login that would send the password over plain text.
class ESmtpSecurityError : public TattloError {
 public:
  using TattloError::TattloError;
};

// A login the settings ask for and the server does not offer: nothing is sent without it.
class ESmtpNoLoginError : public TattloError {
 public:
  using TattloError::TattloError;
};

// The server refused the login: the user name or password, or the mechanism.
class ESmtpLoginRefused : public EProtocolReplyError {
 public:
  using EProtocolReplyError::EProtocolReplyError;
};

// The server refused every recipient, so nothing was sent. The text is the last refusal's.
class ESmtpRecipientsRefused : public EProtocolReplyError {
 public:
  using EProtocolReplyError::EProtocolReplyError;
};

inline constexpr char kTextStartingTls[] = "Starting TLS.";

// A recipient the server refused while it took others: who, and the server's reply.
struct RefusedRecipient {
  std::string address;
  int code = 0;
  std::string reply;  // the reply's text lines joined by blanks, without the code

  // "bad@example.net (550 5.1.1 no such user)"
  std::string Description() const;
};

class SmtpClient : public MessageClient {
 public:
  SmtpClient() { Port = kSmtpPort; }

  std::string MailAgent;  // the X-Mailer header
  std::string HeloName;   // empty: the local host name
  std::string Username;
  std::string Password;
  SmtpSecurity Security = SmtpSecurity::kStartTlsIfOffered;
  // A PEM file of trusted authorities in place of the system's; empty: the system's.
  std::string CAFile;

  // Greeting with EHLO first (default on). Turning it off also turns authentication off.
  bool UseEhlo() const { return use_ehlo_; }
  void SetUseEhlo(bool use_ehlo);
  // atLogin also turns EHLO on, since only the EHLO reply names the mechanisms.
  AuthenticationType Authentication() const { return authentication_; }
  void SetAuthenticationType(AuthenticationType type);

  // The mechanisms the server named in its EHLO reply, upper case, each once.
  const std::vector<std::string>& AuthSchemes() const { return auth_schemes_; }
  bool Authenticated() const { return authenticated_; }
  // Whether the server named STARTTLS in its (last) EHLO reply.
  bool StartTlsOffered() const { return starttls_offered_; }
  // Whether the server named LOGIN among its mechanisms.
  bool OffersLogin() const;
  // Whether the server named PIPELINING in its (last) EHLO reply.
  bool PipeliningOffered() const { return pipelining_offered_; }
  // Whether the server named 8BITMIME in its (last) EHLO reply: a message holding 8-bit
  // data then goes as it is, declared with BODY=8BITMIME; else its 8-bit parts are encoded.
  bool EightBitMimeOffered() const { return eight_bit_mime_offered_; }

  // Connects and greets: TLS first for kTls, the 220 greeting, EHLO (HELO when EHLO is off
  // or refused), then STARTTLS and EHLO again as Security asks. "Starting TLS." and "TLS
  // established (...)." go to OnStatus. Raises ETlsError when the handshake or the
  // certificate fails, ESmtpSecurityError when STARTTLS is required and not offered. On any
  // failure the connection is closed (after QUIT when it was open) and the error raised.
  void Connect() override;

  // The LOGIN exchange on a greeted connection, when asked for and not yet done. Raises
  // ESmtpNoLoginError when the server does not offer LOGIN (a report must not go out
  // unauthenticated when the user asked for a login), and ESmtpSecurityError instead of
  // sending the password over a connection without TLS, unless Security is kNone.
  void LogIn();

  // One mail transaction: LOGIN authentication when asked for (LogIn), RSET when an
  // earlier transaction ran on this connection, MAIL FROM, RCPT TO for every To, Cc and Bcc
  // address in order, DATA, the message and the final ".". Where the server offers
  // PIPELINING, RSET, MAIL FROM, the RCPT TOs and DATA leave together and their replies are
  // read in order afterwards; the message leaves in whole blocks. A recipient the server
  // refuses (a 4xx or 5xx reply other than 421) is passed over with a status line, and the
  // message goes to those it accepted; RefusedRecipients() names the others afterwards.
  // Raises EProtocolReplyError with the server's text at any other refused command
  // (ESmtpLoginRefused for a refused login), and ESmtpRecipientsRefused when no recipient
  // was accepted (with the last refusal's text, no message sent);
  // EEmailParseError before sending anything when an address could break a command. With
  // Security kStartTlsIfOffered and no TLS, a status line says that the message went
  // without encryption.
  void SendMessage(MailMessage& message);
  // Whether the last SendMessage got as far as writing the message's final ".": after
  // that a failure may hide a message the server took, so it must not be sent again.
  bool MessageEndWritten() const { return message_end_written_; }
  // Called once per SendMessage just before the message's final "." is written: from then
  // on the server may take the message. Unset: nothing is called.
  std::function<void()> BeforeMessageEnd;

  // The recipients the server refused in the last SendMessage, in command order.
  const std::vector<RefusedRecipient>& RefusedRecipients() const { return refused_; }

  // QUIT when the connection is open, then closes it. Never raises.
  void Disconnect() override;

 private:
  void Greet();
  void ReadExtensions();
  void Login();
  void BeginTls();
  // The reply to one RCPT TO, read: counts it as accepted or passes the address over.
  void TakeRecipientReply(const std::string& address, int code, int& accepted);
  // MAIL FROM with BODY=8BITMIME when the message holds 8-bit data the server takes.
  std::string MailFromCommand(const MailMessage& message) const;
  // The commands of one transaction up to the server's 354 to DATA.
  void OpenTransaction(const MailMessage& message, bool reset);
  void OpenPipelinedTransaction(const MailMessage& message, bool reset);

  bool use_ehlo_ = true;
  AuthenticationType authentication_ = AuthenticationType::atNone;
  std::vector<std::string> auth_schemes_;
  bool authenticated_ = false;
  bool starttls_offered_ = false;
  bool ehlo_taken_ = false;
  bool pipelining_offered_ = false;
  bool eight_bit_mime_offered_ = false;
  // Transactions begun on this connection.
  int transactions_ = 0;
  bool message_end_written_ = false;
  std::vector<RefusedRecipient> refused_;
};

}  // namespace tattlo
