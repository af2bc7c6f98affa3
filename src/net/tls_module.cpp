// The TLS module: OpenSSL client sessions with their checks, and a socket BIO that never
// raises SIGPIPE. The core composes the texts users see from what these calls return.
#include "net/tls_module.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>

namespace tattlo {

struct TlsModuleSession {
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
};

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

// The reason of the oldest queued OpenSSL error, or the fallback; the queue is emptied.
const char* QueuedReason(const char* fallback) {
  const unsigned long error = ERR_get_error();
  ERR_clear_error();
  if (error == 0) return fallback;
  const char* reason = ERR_reason_error_string(error);
  return reason != nullptr ? reason : fallback;
}

TlsStatus Failure(TlsResult result, const char* reason) {
  TlsStatus status;
  status.result = result;
  status.reason = reason;
  return status;
}

void Close(TlsModuleSession* session) {
  if (session == nullptr) return;
  SSL_free(session->ssl);
  SSL_CTX_free(session->context);
  delete session;
}

// A client context that checks the server against ca_file's authorities (the system's
// when it is empty); null with status set when it cannot be had.
SSL_CTX* NewContext(const char* ca_file, TlsStatus* status) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) {
    *status = Failure(TlsResult::kFailed, QueuedReason("no context"));
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // SMTP frames its own data, so a peer that closes without the TLS alert loses nothing.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  const int loaded = *ca_file == '\0' ? SSL_CTX_set_default_verify_paths(context)
                                      : SSL_CTX_load_verify_locations(context, ca_file, nullptr);
  if (loaded != 1) {
    *status =
        Failure(TlsResult::kNoAuthorities, QueuedReason("it holds no certificate in PEM form"));
    SSL_CTX_free(context);
    return nullptr;
  }
  return context;
}

// The context of the last session, kept for the next one with the same authorities: the
// sessions of a bulk run read the CA file once. A file changed since (its inode, size or
// time) is read afresh, as is one that cannot be looked at.
struct KeptContext {
  std::string ca_file;
  struct stat seen {};
  SSL_CTX* context = nullptr;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

SSL_CTX* ContextFor(const char* ca_file, TlsStatus* status) {
  static std::mutex lock;
  static KeptContext kept;
  const char* path = *ca_file != '\0' ? ca_file : X509_get_default_cert_file();
  struct stat now {};
  const bool seen = stat(path, &now) == 0;
  const std::lock_guard<std::mutex> hold(lock);
  if (seen && kept.context != nullptr && kept.ca_file == ca_file && SameFile(kept.seen, now) &&
      SSL_CTX_up_ref(kept.context) == 1) {
    return kept.context;
  }
  SSL_CTX* context = NewContext(ca_file, status);
  if (context == nullptr || !seen || SSL_CTX_up_ref(context) != 1) return context;
  SSL_CTX_free(kept.context);
  kept.ca_file = ca_file;
  kept.seen = now;
  kept.context = context;
  return context;
}

TlsModuleSession* Open(int fd, const char* host, const char* ca_file, TlsStatus* status) {
  ERR_clear_error();
  auto* session = new (std::nothrow) TlsModuleSession;
  if (session == nullptr) {
    *status = Failure(TlsResult::kFailed, "out of memory");
    return nullptr;
  }
  session->context = ContextFor(ca_file, status);
  if (session->context == nullptr) {
    Close(session);
    return nullptr;
  }
  SSL_CTX* context = session->context;
  session->ssl = SSL_new(context);
  BIO* bio = BIO_new(SocketMethod());
  if (session->ssl == nullptr || bio == nullptr) {
    BIO_free(bio);
    *status = Failure(TlsResult::kFailed, QueuedReason("out of memory"));
    Close(session);
    return nullptr;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  SSL_set_bio(session->ssl, bio, bio);
  // An address is checked against the certificate's IP addresses, a name against its DNS
  // names; only a name is sent as the server name.
  if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session->ssl), host) != 1) {
    ERR_clear_error();
    SSL_set1_host(session->ssl, host);
    SSL_set_tlsext_host_name(session->ssl, host);
  }
  SSL_set_connect_state(session->ssl);
  *status = TlsStatus{};
  return session;
}

TlsStatus Handshake(TlsModuleSession* session) {
  ERR_clear_error();
  const int result = SSL_do_handshake(session->ssl);
  TlsStatus status;
  if (result == 1) return status;
  const int error = SSL_get_error(session->ssl, result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    status.result = error == SSL_ERROR_WANT_READ ? TlsResult::kWantRead : TlsResult::kWantWrite;
    return status;
  }
  const long verified = SSL_get_verify_result(session->ssl);
  if (verified != X509_V_OK) {
    ERR_clear_error();
    return Failure(TlsResult::kUntrusted, X509_verify_cert_error_string(verified));
  }
  if (error == SSL_ERROR_SYSCALL && errno != 0) {
    status.result = TlsResult::kSocketError;
    status.errno_value = errno;
    ERR_clear_error();
    return status;
  }
  return Failure(TlsResult::kFailed, QueuedReason("the server closed the connection"));
}

// The end of one read or write: the count, a wait, the peer's close (count 0), a socket
// error, or a broken record.
TlsStatus Io(TlsModuleSession* session, int result) {
  TlsStatus status;
  if (result > 0) {
    status.count = result;
    return status;
  }
  switch (SSL_get_error(session->ssl, result)) {
    case SSL_ERROR_WANT_READ:
      status.result = TlsResult::kWantRead;
      return status;
    case SSL_ERROR_WANT_WRITE:
      status.result = TlsResult::kWantWrite;
      return status;
    case SSL_ERROR_ZERO_RETURN:
      return status;
    case SSL_ERROR_SYSCALL:
      ERR_clear_error();
      if (errno == 0) return status;
      status.result = TlsResult::kSocketError;
      status.errno_value = errno;
      return status;
    default:
      return Failure(TlsResult::kFailed, QueuedReason("broken record"));
  }
}

int Chunk(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

TlsStatus Read(TlsModuleSession* session, void* buffer, std::size_t size) {
  ERR_clear_error();
  errno = 0;
  return Io(session, SSL_read(session->ssl, buffer, Chunk(size)));
}

TlsStatus Write(TlsModuleSession* session, const void* data, std::size_t size) {
  ERR_clear_error();
  errno = 0;
  return Io(session, SSL_write(session->ssl, data, Chunk(size)));
}

std::size_t Pending(TlsModuleSession* session) {
  return static_cast<std::size_t>(SSL_pending(session->ssl));
}

void Shutdown(TlsModuleSession* session) {
  ERR_clear_error();
  SSL_shutdown(session->ssl);
  ERR_clear_error();
}

const char* Protocol(TlsModuleSession* session) { return SSL_get_version(session->ssl); }

const char* Cipher(TlsModuleSession* session) { return SSL_get_cipher_name(session->ssl); }

constexpr TlsModuleApi kApi{kTlsModuleVersion, Open,     Close,    Handshake, Read, Write,
                            Pending,           Shutdown, Protocol, Cipher};

}  // namespace

}  // namespace tattlo

// Called once, by the loader's thread: OpenSSL reads its configuration here rather than in
// the first session on the window's thread. A failure shows in the first session.
extern "C" __attribute__((visibility("default"))) const tattlo::TlsModuleApi* TattloTlsModule() {
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  return &tattlo::kApi;
}

// The loader checks the entry's type against this one.
static_assert(std::is_same_v<decltype(&TattloTlsModule), tattlo::TlsModuleEntryFunction>);
