// TLS on a connected socket: the client handshake with the certificate and host name
// checks, then reads and writes that never wait on the socket themselves. OpenSSL does the
// work in the TLS module (net/tls_module.h), which the first session of a process loads.
#pragma once

#include <cstddef>
#include <string>

#include "net/net_errors.h"

namespace tattlo {

// The private modules' folder of an installed program (TLS, browser, chart), from the
// folder above its programs' folder: tattlo/ in its library folder, so
// "lib/x86_64-linux-gnu/tattlo/" for /usr on Debian. The programs load the modules by this
// path, never through the linker's cache.
std::string ModulesFolderFromPrefix();

struct TlsModuleApi;
struct TlsModuleSession;
struct TlsStatus;

// A TLS failure: the handshake, the server's certificate, or a broken record later on.
class ETlsError : public ENetError {
 public:
  using ENetError::ENetError;
};

// What one TLS step needs before it can go on.
enum class TlsWait { kNone, kReadable, kWritable };

class TlsSession {
 public:
  // Loads the TLS module unless the process has already; while a pump serves the windows,
  // they are served meanwhile (so a connection may have been closed when it returns).
  // Raises ETlsError as the constructor does when the module cannot be loaded.
  static void LoadModule();

  // Prepares a client session on the descriptor (which must be non-blocking) for `host`:
  // TLS 1.2 or later, the certificate checked against the authorities of ca_file (a PEM
  // file) or, when it is empty, the system's, and its name against host (an IP literal
  // against the certificate's IP addresses). Raises ETlsError when the authorities cannot
  // be loaded, and "TLS is not available: ..." when the TLS module cannot be loaded (with
  // the loader's reason for each place it was looked for) or OpenSSL refuses.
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
  // The end of a read or write as Read and Write return it.
  long Finish(const TlsStatus& status, TlsWait* wait);

  std::string host_;
  const TlsModuleApi* api_;
  TlsModuleSession* session_ = nullptr;
};

}  // namespace tattlo
