// TLS on a connected socket with OpenSSL: the client handshake with the certificate and
// host name checks, then reads and writes that never wait on the socket themselves.
#pragma once

#include <cstddef>
#include <string>

#include "net/net_errors.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace tattlo {

// A TLS failure: the handshake, the server's certificate, or a broken record later on.
class ETlsError : public ENetError {
 public:
  using ENetError::ENetError;
};

// What one TLS step needs before it can go on.
enum class TlsWait { kNone, kReadable, kWritable };

class TlsSession {
 public:
  // Prepares a client session on the descriptor (which must be non-blocking) for `host`:
  // TLS 1.2 or later, the certificate checked against the authorities of ca_file (a PEM
  // file) or, when it is empty, the system's, and its name against host (an IP literal
  // against the certificate's IP addresses). Raises ETlsError when the authorities cannot
  // be loaded.
  TlsSession(int fd, const std::string& host, const std::string& ca_file);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // One step of the handshake: kNone once it is complete, else what to wait for before the
  // next step. Raises ETlsError ("Certificate of %s could not be verified: ..." or "TLS
  // handshake with %s failed: ...").
  TlsWait Handshake();

  // One read of decrypted bytes: the count; 0 when the peer has closed; -1 with errno set
  // for a socket error; -1 with *wait set when nothing can be read before the socket is
  // ready. Raises ETlsError for a broken record.
  long Read(void* buffer, std::size_t size, TlsWait* wait);
  // One write, the same way round.
  long Write(const void* data, std::size_t size, TlsWait* wait);

  // Decrypted bytes ready without reading the socket.
  std::size_t Pending() const;
  // Sends the closing alert once, without waiting for anything.
  void Shutdown();

  // "TLS 1.3, TLS_AES_256_GCM_SHA384"
  std::string Description() const;

 private:
  long Io(int result, TlsWait* wait);

  std::string host_;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
};

}  // namespace tattlo
