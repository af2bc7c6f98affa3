// The error kinds of the network layer, each with the message text the user sees.
#pragma once

// The codes a socket error carries: errno values and the resolver's EAI_* values.
#include <netdb.h>

#include <cerrno>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "text/errors.h"

namespace tattlo {

// Root of every network error.
class ENetError : public TattloError {
 public:
  using TattloError::TattloError;
};

// Where the code of a failed socket or resolver call comes from.
enum class SocketErrorKind {
  kErrno,     // errno of a socket call (a resolver's EAI_SYSTEM is reported by its errno too)
  kResolver,  // the EAI_* result of getaddrinfo or getnameinfo
};

// The platform's code for a failed socket or resolver call. Eight bytes on an eight-byte
// boundary, so that the process-wide last error is a lock-free atomic with every compiler.
class alignas(8) SocketErrorCode {
 public:
  // errno 0: no call has failed yet.
  constexpr SocketErrorCode() = default;
  static constexpr SocketErrorCode FromErrno(int errno_value) {
    return SocketErrorCode(SocketErrorKind::kErrno, errno_value);
  }
  // errno_value counts for EAI_SYSTEM only, which becomes that errno.
  static SocketErrorCode FromResolver(int eai_code, int errno_value = 0);

  SocketErrorKind Kind() const { return kind_; }
  // The errno value; 0 for a resolver code.
  int Errno() const { return kind_ == SocketErrorKind::kErrno ? code_ : 0; }
  // The EAI_* value; 0 for an errno.
  int ResolverCode() const { return kind_ == SocketErrorKind::kResolver ? code_ : 0; }

  bool operator==(const SocketErrorCode&) const = default;

 private:
  constexpr SocketErrorCode(SocketErrorKind kind, int code) : kind_(kind), code_(code) {}

  SocketErrorKind kind_ = SocketErrorKind::kErrno;
  int code_ = 0;
};

// The sentence the user reads for a code, without a host ("The connection was refused.").
std::string ErrorText(SocketErrorCode code);

// "host:port", an IPv6 host in brackets.
std::string PeerName(const std::string& host, int port);

// The texts of a failure with the host it concerns: a name that could not be resolved
// ("Cannot find the address of whois.arin.net: no name server answered. Is the computer
// online?"), an address without a name, a connect ("whois.ripe.net:43 refused the
// connection.") and a send or receive on an open connection to `peer` ("host:port").
std::string ResolveErrorText(SocketErrorCode code, std::string_view name);
std::string ReverseErrorText(SocketErrorCode code, std::string_view address);
std::string ConnectErrorText(SocketErrorCode code, const std::string& host, int port);
std::string ExchangeErrorText(SocketErrorCode code, const std::string& peer);

// The code's symbolic name for log files ("ECONNREFUSED", "EAI_NONAME").
std::string CodeName(SocketErrorCode code);
// An error's text for a log file: a socket error's code follows in brackets
// ("mx.example:25 refused the connection. [ECONNREFUSED]"); people read the text alone.
std::string LoggedText(const std::exception& error);

// A socket or resolver call failed. The message is plain words (ErrorText), or with the host
// it concerns when the caller knows it; Code() tells the kinds apart.
class ESocketError : public ENetError {
 public:
  explicit ESocketError(SocketErrorCode code);
  // With a message of its own (the watchdog passes on the worker's full socket error text).
  ESocketError(SocketErrorCode code, const std::string& message);

  SocketErrorCode Code() const { return code_; }
  int Errno() const { return code_.Errno(); }
  int ResolverCode() const { return code_.ResolverCode(); }

 private:
  SocketErrorCode code_;
};

// The peer has closed and the operation cannot be served from data already received.
class EConnClosedGracefully : public ENetError {
 public:
  EConnClosedGracefully() : ENetError("The server closed the connection.") {}
};

class EConnectTimeout : public ENetError {
 public:
  EConnectTimeout() : ENetError("Connect timed out.") {}
  // "mx.example:25 did not answer within 10 seconds."
  EConnectTimeout(const std::string& host, int port, int limit_ms);
};

// The watchdog's connect failed with an error that carries no socket error code.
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
  ENotConnected() : ENetError("Not connected.") {}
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
  EInvalidSocket() : ENetError("Cannot open a network socket.") {}
  // "Cannot open a network socket: too many files are open."
  explicit EInvalidSocket(SocketErrorCode code);

 protected:
  explicit EInvalidSocket(const std::string& message) : ENetError(message) {}
};

// Neither kind of ICMP socket is permitted to this user: says why and how to grant it, with
// the path of the running program for the capability.
class EIcmpNotPermitted : public EInvalidSocket {
 public:
  explicit EIcmpNotPermitted(const std::string& program_path);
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
  EStackInitializationFailed() : ENetError("The network layer could not be started.") {}
};

// A read that saw no data for its whole time limit. It is a socket error (ETIMEDOUT) so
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

// An answer that grew beyond its cap. A socket error (ENOBUFS) for the same reason.
class EAnswerTooLong : public ESocketError {
 public:
  explicit EAnswerTooLong(std::size_t cap_bytes);
};

}  // namespace tattlo
