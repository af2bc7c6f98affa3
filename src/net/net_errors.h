// The error kinds of the network layer, each with the message text the user sees.
#pragma once

#include <cstddef>
#include <string>

#include "text/errors.h"

namespace tattlo {

// Root of every network error.
class ENetError : public TattloError {
 public:
  using TattloError::TattloError;
};

// A socket or resolver call failed. The number is a Windows Sockets error number (platform
// codes are mapped onto them); the message is "Socket Error # N" CR LF and the number's text.
class ESocketError : public ENetError {
 public:
  explicit ESocketError(int number);
  // With a message of its own (the watchdog passes on the worker's full socket error text).
  ESocketError(int number, const std::string& message);
  int LastError() const { return last_error_; }

 private:
  int last_error_;
};

// The peer has closed and the operation cannot be served from data already received.
class EConnClosedGracefully : public ENetError {
 public:
  EConnClosedGracefully() : ENetError("Connection Closed Gracefully.") {}
};

class EConnectTimeout : public ENetError {
 public:
  EConnectTimeout() : ENetError("Connect timed out.") {}
};

// The watchdog's connect failed with an error that carries no error number.
class EConnectError : public ENetError {
 public:
  using ENetError::ENetError;
};

class EAlreadyConnected : public ENetError {
 public:
  EAlreadyConnected() : ENetError("Already connected.") {}
};

class ENotConnected : public ENetError {
 public:
  ENotConnected() : ENetError("Not Connected") {}
};

// A send or receive reached a socket that is already closed.
class EClosedSocket : public ENetError {
 public:
  EClosedSocket() : ENetError("Disconnected.") {}
};

class EMaxLineLengthExceeded : public ENetError {
 public:
  EMaxLineLengthExceeded() : ENetError("Max line length exceeded.") {}
};

// A numbered reply whose code was not among the allowed ones. The message is the reply's
// text lines, each followed by CR LF.
class EProtocolReplyError : public ENetError {
 public:
  EProtocolReplyError(int code, const std::string& message)
      : ENetError(message), reply_error_code_(code) {}
  int ReplyErrorCode() const { return reply_error_code_; }

 private:
  int reply_error_code_;
};

// A numbered reply that went on past its limits; the connection has been closed.
class EReplyTooLong : public ENetError {
 public:
  EReplyTooLong(std::size_t max_lines, std::size_t max_bytes);
};

class EInvalidSocket : public ENetError {
 public:
  EInvalidSocket() : ENetError("Cannot allocate socket.") {}
};

class ECouldNotBindSocket : public ENetError {
 public:
  ECouldNotBindSocket()
      : ENetError("Could not bind socket. Address and port are already in use.") {}
};

class EPackageSizeTooBig : public ENetError {
 public:
  EPackageSizeTooBig() : ENetError("Package Size Too Big.") {}
};

class ENotAllBytesSent : public ENetError {
 public:
  ENotAllBytesSent() : ENetError("Not all bytes sent.") {}
};

class EInvalidIPAddress : public ENetError {
 public:
  explicit EInvalidIPAddress(const std::string& text)
      : ENetError(text + " is not a valid IP address.") {}
};

class EStackInitializationFailed : public ENetError {
 public:
  EStackInitializationFailed() : ENetError("Winsock Initialization Error.") {}
};

// A read that saw no data for its whole time limit. It is a socket error (number 10060) so
// that callers which handle network failures handle it too.
class EReadTimeout : public ESocketError {
 public:
  explicit EReadTimeout(int limit_ms);

 protected:
  explicit EReadTimeout(const std::string& message);
};

// An answer (a whois answer, one SMTP reply) that was not whole within its time limit,
// however its bytes trickled in: a server that sends one byte now and then holds no caller.
class EAnswerTimeout : public EReadTimeout {
 public:
  explicit EAnswerTimeout(int limit_ms);
};

// An answer that grew beyond its cap. A socket error (number 10055) for the same reason.
class EAnswerTooLong : public ESocketError {
 public:
  explicit EAnswerTooLong(std::size_t cap_bytes);
};

// Windows Sockets error numbers the layer names in code.
inline constexpr int kWsaEintr = 10004;
inline constexpr int kWsaEbadf = 10009;
inline constexpr int kWsaEinval = 10022;
inline constexpr int kWsaEnotsock = 10038;
inline constexpr int kWsaEmsgsize = 10040;
inline constexpr int kWsaEaddrinuse = 10048;
inline constexpr int kWsaEconnaborted = 10053;
inline constexpr int kWsaEconnreset = 10054;
inline constexpr int kWsaEnobufs = 10055;
inline constexpr int kWsaEshutdown = 10058;
inline constexpr int kWsaEtimedout = 10060;
inline constexpr int kWsaEconnrefused = 10061;
inline constexpr int kWsaHostNotFound = 11001;
inline constexpr int kWsaTryAgain = 11002;
inline constexpr int kWsaNoRecovery = 11003;
inline constexpr int kWsaNoData = 11004;

// The text of a Windows Sockets error number; empty for a number outside the table.
std::string ErrorText(int number);

// The Windows Sockets number for an errno value; an errno without a counterpart keeps its
// own (small) number, which has no text.
int WsaErrorFromErrno(int errno_value);

// The Windows Sockets number for a getaddrinfo/getnameinfo result (EAI_*); errno_value is
// used for EAI_SYSTEM.
int WsaErrorFromResolver(int eai_code, int errno_value);

}  // namespace tattlo
