// The border between the core and the TLS module, the only code of the program that links
// OpenSSL: the program loads the module when a connection first starts TLS, so a program
// run that never does (a whois question, a relay search) does not load OpenSSL at all.
// Only plain C types cross the border, and every text that crosses it is static.
#pragma once

#include <cstddef>

namespace tattlo {

// The module's file name, where the program looks for it (its own folder, then the private
// library folder of an installed program: ModulesFolderFromPrefix() in net/tls_session.h),
// and its entry point.
inline constexpr char kTlsModuleFile[] = "libtattlo_tls.so";
inline constexpr char kTlsModuleEntry[] = "TattloTlsModule";
// Raised whenever the table below changes, so that a module of another build is refused.
inline constexpr int kTlsModuleVersion = 1;

// How one call of the module ended.
enum class TlsResult : int {
  kDone,           // the step is complete (count: the bytes moved, 0 when the peer closed)
  kWantRead,       // call again once the socket is readable
  kWantWrite,      // call again once the socket is writable
  kSocketError,    // the socket failed with errno_value
  kFailed,         // TLS refused or broke: reason
  kUntrusted,      // the server's certificate failed its checks: reason
  kNoAuthorities,  // the trusted authorities could not be loaded: reason
};

struct TlsStatus {
  TlsResult result = TlsResult::kDone;
  long count = 0;
  int errno_value = 0;
  // OpenSSL's text for a failure (or the module's own where OpenSSL gives none); static.
  const char* reason = nullptr;
};

// An open client session of the module.
struct TlsModuleSession;

// The module's functions. None of them raises or waits on the socket.
struct TlsModuleApi {
  int version;
  // A client session on the non-blocking descriptor for host (TLS 1.2 or later, the
  // certificate checked against ca_file, a PEM file, or when it is empty the system's
  // authorities, and its name against host); null with status set when it cannot be had.
  TlsModuleSession* (*open)(int fd, const char* host, const char* ca_file, TlsStatus* status);
  void (*close)(TlsModuleSession* session);
  TlsStatus (*handshake)(TlsModuleSession* session);
  TlsStatus (*read)(TlsModuleSession* session, void* buffer, std::size_t size);
  TlsStatus (*write)(TlsModuleSession* session, const void* data, std::size_t size);
  // Decrypted bytes ready without reading the socket.
  std::size_t (*pending)(TlsModuleSession* session);
  // Sends the closing alert without waiting.
  void (*shutdown)(TlsModuleSession* session);
  // The protocol ("TLSv1.3") and the cipher's name (null when unknown), OpenSSL's texts.
  const char* (*protocol)(TlsModuleSession* session);
  const char* (*cipher)(TlsModuleSession* session);
};

using TlsModuleEntryFunction = const TlsModuleApi* (*)();

}  // namespace tattlo
