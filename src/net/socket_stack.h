// The process's one socket layer: name resolution both ways, IP literals, the error check.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "net/net_errors.h"

namespace tattlo {

// While a pump serves the windows, a name lookup runs on a worker and the windows are served
// at least this often (milliseconds) until it returns.
inline constexpr int kResolverSlice = 20;

// An IPv4 address, network byte order (most significant byte first).
using IPv4Bytes = std::array<std::uint8_t, 4>;

// The shared socket layer. It exists while at least one SocketStackUse does (every network
// object holds one); reach it through a SocketStackUse. The stateless helpers are static.
class SocketStack {
 public:
  SocketStack(const SocketStack&) = delete;
  SocketStack& operator=(const SocketStack&) = delete;

  // The address to connect or send to: "127.0.0.1" for LOCALHOST in any case without
  // asking the resolver, an IPv4 literal unchanged, an IPv6 literal in canonical form,
  // anything else through HostByName.
  std::string ResolveHost(std::string_view host);
  // The first IPv4 address of the name as a dotted quad, or, when the name has none, its
  // first IPv6 address in canonical form; a dotted quad comes back as it is, an IPv6
  // literal canonical. Raises ESocketError with the resolver's code (EAI_NONAME for an
  // unknown name).
  std::string HostByName(std::string_view name);
  // The host name registered for an IPv4 or IPv6 address; raises ESocketError when none
  // is registered or the text is no address.
  std::string HostByAddr(std::string_view address);
  // This computer's host name.
  std::string LocalName();

  // True for an IPv4 literal in one of its four forms: a.b.c.d, a.b.c (c 16 bits),
  // a.b (b 24 bits), a (32 bits), every part decimal.
  static bool IsIP(std::string_view text);
  // Raises EInvalidIPAddress for text that is no literal.
  static IPv4Bytes StringToAddr(std::string_view text);
  static std::string AddrToString(const IPv4Bytes& address);

  // The code of the last failed socket or resolver call of the process (any thread's).
  static SocketErrorCode LastError();
  static void SetLastError(SocketErrorCode code);

  // The system resolver's two calls. Tests give slow or failing ones; the defaults are the
  // C library's.
  struct ResolverCalls {
    int (*getaddrinfo)(const char*, const char*, const struct addrinfo*,
                       struct addrinfo**) = ::getaddrinfo;
    int (*getnameinfo)(const struct sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t,
                       int) = ::getnameinfo;
  };
  static void SetResolverCalls(ResolverCalls calls);

  // The one error check of platform calls, made right after the call. A result other than
  // -1 passes and gives 0. On -1 errno becomes LastError; a tolerated errno is returned,
  // any other raises ESocketError.
  static int CheckForSocketError(long result, std::initializer_list<int> tolerated_errnos = {});

 private:
  friend class SocketStackUse;
  SocketStack() = default;
};

// Keeps the socket layer present for its lifetime; counted under a process-wide lock.
class SocketStackUse {
 public:
  SocketStackUse();
  ~SocketStackUse();
  SocketStackUse(const SocketStackUse&) = delete;
  SocketStackUse& operator=(const SocketStackUse&) = delete;

  SocketStack& operator*() const { return *stack_; }
  SocketStack* operator->() const { return stack_; }

  // How many uses exist now.
  static int Count();

 private:
  SocketStack* stack_;
};

}  // namespace tattlo
