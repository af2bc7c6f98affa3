// The OpenSSL client session: context, checks, and a socket BIO that never raises SIGPIPE.
#include "net/tls_session.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace tattlo {

namespace {

int DescriptorOf(BIO* bio) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

bool Retryable(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Like OpenSSL's socket BIO, but a send to a peer that has gone fails with EPIPE instead of
// killing the program with SIGPIPE.
int SocketWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  const long sent = send(DescriptorOf(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  if (sent < 0 && Retryable(errno)) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

int SocketRead(BIO* bio, char* buffer, int size) {
  BIO_clear_retry_flags(bio);
  const long got = recv(DescriptorOf(bio), buffer, static_cast<std::size_t>(size), 0);
  if (got < 0 && Retryable(errno)) BIO_set_retry_read(bio);
  return static_cast<int>(got);
}

long SocketControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int SocketCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method;
  static std::once_flag once;
  std::call_once(once, [] {
    method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tattlo socket");
    BIO_meth_set_write(method, SocketWrite);
    BIO_meth_set_read(method, SocketRead);
    BIO_meth_set_ctrl(method, SocketControl);
    BIO_meth_set_create(method, SocketCreate);
  });
  return method;
}

// The reason of the oldest queued OpenSSL error, or the fallback.
std::string QueuedReason(const std::string& fallback) {
  const unsigned long error = ERR_get_error();
  ERR_clear_error();
  if (error == 0) return fallback;
  const char* reason = ERR_reason_error_string(error);
  return reason != nullptr ? reason : fallback;
}

}  // namespace

TlsSession::TlsSession(int fd, const std::string& host, const std::string& ca_file) : host_(host) {
  ERR_clear_error();
  context_ = SSL_CTX_new(TLS_client_method());
  if (context_ == nullptr) throw ETlsError("TLS is not available: " + QueuedReason("no context"));
  SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
  // SMTP frames its own data, so a peer that closes without the TLS alert loses nothing.
  SSL_CTX_set_options(context_, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(context_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  const int loaded = ca_file.empty()
                         ? SSL_CTX_set_default_verify_paths(context_)
                         : SSL_CTX_load_verify_locations(context_, ca_file.c_str(), nullptr);
  if (loaded != 1) {
    std::string reason = QueuedReason("it holds no certificate in PEM form");
    if (!ca_file.empty() && access(ca_file.c_str(), R_OK) != 0) reason = std::strerror(errno);
    SSL_CTX_free(context_);
    throw ETlsError(ca_file.empty()
                        ? "The system's trusted authorities could not be loaded: " + reason + "."
                        : "The CA file " + ca_file + " could not be read: " + reason + ".");
  }
  ssl_ = SSL_new(context_);
  BIO* bio = BIO_new(SocketMethod());
  if (ssl_ == nullptr || bio == nullptr) {
    BIO_free(bio);
    SSL_free(ssl_);
    SSL_CTX_free(context_);
    throw ETlsError("TLS is not available: " + QueuedReason("out of memory"));
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  SSL_set_bio(ssl_, bio, bio);
  // An address is checked against the certificate's IP addresses, a name against its DNS
  // names; only a name is sent as the server name.
  if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str()) != 1) {
    ERR_clear_error();
    SSL_set1_host(ssl_, host.c_str());
    SSL_set_tlsext_host_name(ssl_, host.c_str());
  }
  SSL_set_connect_state(ssl_);
}

TlsSession::~TlsSession() {
  SSL_free(ssl_);
  SSL_CTX_free(context_);
}

TlsWait TlsSession::Handshake() {
  ERR_clear_error();
  const int result = SSL_do_handshake(ssl_);
  if (result == 1) return TlsWait::kNone;
  const int error = SSL_get_error(ssl_, result);
  if (error == SSL_ERROR_WANT_READ) return TlsWait::kReadable;
  if (error == SSL_ERROR_WANT_WRITE) return TlsWait::kWritable;
  const long verified = SSL_get_verify_result(ssl_);
  if (verified != X509_V_OK) {
    ERR_clear_error();
    throw ETlsError("Certificate of " + host_ +
                    " could not be verified: " + X509_verify_cert_error_string(verified) + ".");
  }
  std::string reason;
  if (error == SSL_ERROR_SYSCALL && errno != 0) {
    const int errno_value = errno;
    reason = ErrorText(SocketErrorCode::FromErrno(errno_value));
    if (reason.empty()) reason = "socket error " + std::to_string(errno_value);
    if (!reason.empty() && reason.back() == '.') reason.pop_back();
    ERR_clear_error();
  } else {
    reason = QueuedReason("the server closed the connection");
  }
  throw ETlsError("TLS handshake with " + host_ + " failed: " + reason + ".");
}

long TlsSession::Io(int result, TlsWait* wait) {
  *wait = TlsWait::kNone;
  if (result > 0) return result;
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
      *wait = TlsWait::kReadable;
      return -1;
    case SSL_ERROR_WANT_WRITE:
      *wait = TlsWait::kWritable;
      return -1;
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    case SSL_ERROR_SYSCALL:
      ERR_clear_error();
      if (errno == 0) return 0;
      return -1;
    default:
      throw ETlsError("TLS error with " + host_ + ": " + QueuedReason("broken record") + ".");
  }
}

long TlsSession::Read(void* buffer, std::size_t size, TlsWait* wait) {
  ERR_clear_error();
  errno = 0;
  const int chunk = size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
  return Io(SSL_read(ssl_, buffer, chunk), wait);
}

long TlsSession::Write(const void* data, std::size_t size, TlsWait* wait) {
  ERR_clear_error();
  errno = 0;
  const int chunk = size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
  const long written = Io(SSL_write(ssl_, data, chunk), wait);
  // A write that finds the peer gone is a socket error, never a quiet end.
  if (written == 0) {
    errno = EPIPE;
    return -1;
  }
  return written;
}

std::size_t TlsSession::Pending() const { return static_cast<std::size_t>(SSL_pending(ssl_)); }

void TlsSession::Shutdown() {
  ERR_clear_error();
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

std::string TlsSession::Description() const {
  std::string version = SSL_get_version(ssl_);
  if (version.rfind("TLSv", 0) == 0) version = "TLS " + version.substr(4);
  const char* cipher = SSL_get_cipher_name(ssl_);
  return version + ", " + (cipher != nullptr ? cipher : "unknown cipher");
}

}  // namespace tattlo
