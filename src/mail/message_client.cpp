// Writing a message through a connection, and corking its socket for the data phase.
#include "mail/message_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include "mail/message_writer.h"
#include "net/net_errors.h"

namespace tattlo {

namespace {

class ConnectionSink : public MessageSink {
 public:
  explicit ConnectionSink(TcpConnection& connection) : connection_(connection) {}
  void WriteLine(std::string_view line) override { connection_.WriteLn(line); }
  void Status(const std::string& text) override {
    connection_.DoStatus(ConnectionStatus::kText, text);
  }

 private:
  TcpConnection& connection_;
};

}  // namespace

void MessageClient::WriteMessage(MailMessage& message, const WriteOptions& options) {
  ConnectionSink sink(*this);
  WriteMessageTo(message, Locale, sink, options);
}

CorkedSocket::CorkedSocket(TcpConnection& connection) : connection_(connection) {
  SocketHandle* socket = connection_.Socket();
  if (socket == nullptr || !socket->HandleAllocated()) return;
  try {
    socket->SetSockOpt(IPPROTO_TCP, TCP_CORK, 1);
    corked_ = true;
  } catch (const ENetError&) {
    // Without the cork every line still arrives, only in more segments.
  }
}

CorkedSocket::~CorkedSocket() {
  SocketHandle* socket = connection_.Socket();
  if (!corked_ || socket == nullptr || !socket->HandleAllocated()) return;
  try {
    socket->SetSockOpt(IPPROTO_TCP, TCP_CORK, 0);
  } catch (const ENetError&) {
    // A socket that failed meanwhile has nothing left to send.
  }
}

}  // namespace tattlo
