// The client session over the TLS module: loading the module once per process, and the
// texts of every TLS failure.
#include "net/tls_session.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>

#include "net/anti_freeze.h"
#include "net/socket_stack.h"
#include "net/tls_module.h"

namespace tattlo {

namespace {

// The folder of the running executable with a trailing '/'; empty when the kernel does not
// say.
std::string ExecutableFolder() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  std::string path(buffer, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

// "/usr/" for "/usr/bin/".
std::string ParentFolder(std::string folder) {
  folder.pop_back();
  return folder.substr(0, folder.rfind('/') + 1);
}

struct LoadedModule {
  const TlsModuleApi* api = nullptr;
  std::string error;  // why it could not be loaded
};

// Looks in the program's own folder (a build folder, where tests run too), then in the
// private library folder of an installed program. The module stays loaded for the life of
// the process: OpenSSL cannot be unloaded.
LoadedModule Load() {
  const std::string folder = ExecutableFolder();
  if (folder.empty()) return {nullptr, "the program's own folder is unknown"};
  std::string errors;
  for (const std::string& place : {folder, ParentFolder(folder) + ModulesFolderFromPrefix()}) {
    const std::string file = place + kTlsModuleFile;
    if (!errors.empty()) errors += "; ";
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      errors += dlerror();
      continue;
    }
    const auto entry = reinterpret_cast<TlsModuleEntryFunction>(dlsym(library, kTlsModuleEntry));
    const TlsModuleApi* api = entry != nullptr ? entry() : nullptr;
    if (api != nullptr && api->version == kTlsModuleVersion) return {api, ""};
    // Left loaded: it may have started OpenSSL, which cannot be unloaded.
    errors += file + ": the module of another version of the program";
  }
  return {nullptr, "the TLS module could not be loaded: " + errors};
}

// The module, loaded once for the process on a thread of its own: loading reads files that
// poll cannot wait for. While a pump serves the windows they are served meanwhile, as during
// a name lookup; a session started by a command the pump runs waits for the same load.
const TlsModuleApi& Module(bool serve_windows) {
  static std::mutex lock;
  static std::shared_future<LoadedModule> loading;
  std::shared_future<LoadedModule> load;
  {
    const std::lock_guard<std::mutex> hold(lock);
    if (!loading.valid()) loading = std::async(std::launch::async, Load).share();
    load = loading;
  }
  if (AntiFreeze* pump = AntiFreeze::Usable(); pump != nullptr && serve_windows) {
    const auto slice = std::chrono::milliseconds(std::min(kResolverSlice, pump->IdleTimeOut));
    while (load.wait_for(slice) != std::future_status::ready) AntiFreeze::DoProcess(true);
  }
  const LoadedModule& loaded = load.get();
  if (loaded.api == nullptr) throw ETlsError("TLS is not available: " + loaded.error + ".");
  return *loaded.api;
}

}  // namespace

std::string ModulesFolderFromPrefix() { return TATTLO_MODULES_FROM_PREFIX; }

void TlsSession::LoadModule() { Module(true); }

TlsSession::TlsSession(int fd, const std::string& host, const std::string& ca_file)
    : host_(host), api_(&Module(false)) {
  TlsStatus status;
  session_ = api_->open(fd, host.c_str(), ca_file.c_str(), &status);
  if (session_ != nullptr) return;
  std::string reason = status.reason;
  if (status.result != TlsResult::kNoAuthorities) {
    throw ETlsError("TLS is not available: " + reason);
  }
  if (!ca_file.empty() && access(ca_file.c_str(), R_OK) != 0) reason = std::strerror(errno);
  throw ETlsError(ca_file.empty()
                      ? "The system's trusted authorities could not be loaded: " + reason + "."
                      : "The CA file " + ca_file + " could not be read: " + reason + ".");
}

TlsSession::~TlsSession() { api_->close(session_); }

TlsWait TlsSession::Handshake() {
  const TlsStatus status = api_->handshake(session_);
  switch (status.result) {
    case TlsResult::kDone:
      return TlsWait::kNone;
    case TlsResult::kWantRead:
      return TlsWait::kReadable;
    case TlsResult::kWantWrite:
      return TlsWait::kWritable;
    case TlsResult::kUntrusted:
      throw ETlsError("Certificate of " + host_ + " could not be verified: " + status.reason + ".");
    case TlsResult::kSocketError: {
      std::string reason = ErrorText(SocketErrorCode::FromErrno(status.errno_value));
      if (reason.empty()) reason = "socket error " + std::to_string(status.errno_value);
      if (reason.back() == '.') reason.pop_back();
      reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
      throw ETlsError("TLS handshake with " + host_ + " failed: " + reason + ".");
    }
    default:
      throw ETlsError("TLS handshake with " + host_ + " failed: " + status.reason + ".");
  }
}

long TlsSession::Finish(const TlsStatus& status, TlsWait* wait) {
  *wait = TlsWait::kNone;
  switch (status.result) {
    case TlsResult::kDone:
      return status.count;
    case TlsResult::kWantRead:
      *wait = TlsWait::kReadable;
      return -1;
    case TlsResult::kWantWrite:
      *wait = TlsWait::kWritable;
      return -1;
    case TlsResult::kSocketError:
      errno = status.errno_value;
      return -1;
    default:
      throw ETlsError("TLS error with " + host_ + ": " + status.reason + ".");
  }
}

long TlsSession::Read(void* buffer, std::size_t size, TlsWait* wait) {
  return Finish(api_->read(session_, buffer, size), wait);
}

long TlsSession::Write(const void* data, std::size_t size, TlsWait* wait) {
  const long written = Finish(api_->write(session_, data, size), wait);
  // A write that finds the peer gone is a socket error, never a quiet end.
  if (written == 0) {
    errno = EPIPE;
    return -1;
  }
  return written;
}

std::size_t TlsSession::Pending() const { return api_->pending(session_); }

void TlsSession::Shutdown() { api_->shutdown(session_); }

std::string TlsSession::Description() const {
  std::string version = api_->protocol(session_);
  if (version.rfind("TLSv", 0) == 0) version = "TLS " + version.substr(4);
  const char* cipher = api_->cipher(session_);
  return version + ", " + (cipher != nullptr ? cipher : "unknown cipher");
}

}  // namespace tattlo
