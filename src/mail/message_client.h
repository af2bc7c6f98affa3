// A TCP client that writes a MailMessage onto its connection: the data phase of SMTP.
#pragma once

#include "mail/locale_info.h"
#include "mail/mail_message.h"
#include "mail/message_writer.h"
#include "net/tcp_connection.h"

namespace tattlo {

class MessageClient : public TcpClient {
 public:
  // The locale whose charset the message text is in; the process locale by default.
  LocaleInfo Locale = SystemLocale();

  // The header block, an empty line and the body, every line its own WriteLn; progress
  // ("Encoding text", "Encoding attachment") goes to OnStatus as text lines. Raises what
  // the writer raises (a bad address, a file that cannot be opened) and the connection's
  // errors; what was written before stays written.
  void WriteMessage(MailMessage& message, const WriteOptions& options = {});
};

// While it lives, the socket holds back partial segments (TCP_CORK), so the many line
// writes of a message leave as full segments and the last one never waits for a delayed
// acknowledgement; its end sends what is held. The bytes on the wire are the same.
class CorkedSocket {
 public:
  explicit CorkedSocket(TcpConnection& connection);
  ~CorkedSocket();
  CorkedSocket(const CorkedSocket&) = delete;
  CorkedSocket& operator=(const CorkedSocket&) = delete;

 private:
  TcpConnection& connection_;
  bool corked_ = false;
};

}  // namespace tattlo
