// One IPv4 or IPv6 socket with its platform operations and the pump-aware readiness wait.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/socket_stack.h"

namespace tattlo {

// Readable's timeout for a wait without limit.
inline constexpr int kWaitForever = -2;

// A socket address of either family, with its length.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int Family() const { return storage.ss_family; }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

class SocketHandle {
 public:
  SocketHandle() = default;
  ~SocketHandle();
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;

  // The local end: empty IP means any local address, Port 0 a port the system picks;
  // both are read back after a bind or connect.
  std::string IP;
  std::uint16_t Port = 0;
  // The remote end: set before connecting, read back after it.
  std::string PeerIP;
  std::uint16_t PeerPort = 0;

  // Closes any socket held, then creates a socket of the family (AF_INET or AF_INET6):
  // SOCK_STREAM/IPPROTO_TCP, or SOCK_RAW/IPPROTO_ICMP(V6). Raises EInvalidSocket when the
  // system refuses.
  void AllocateSocket(int type, int protocol, int family = AF_INET);
  // Binds to IP:Port. Raises ECouldNotBindSocket when the address is in use, ESocketError
  // for any other failure.
  void Bind();
  // Connects to PeerIP:PeerPort and returns the platform result (0, or -1 with errno set),
  // which the caller checks. cancel_fd, when not -1, is a descriptor that becomes readable
  // to abandon the connect: the result is then -1 with errno ECANCELED.
  int Connect(int cancel_fd = -1);
  // The connect itself on any descriptor of a socket (the watchdog's worker connects on a
  // duplicate, so that the socket may be closed under it safely).
  static int ConnectDescriptor(int fd, const SocketAddress& peer, int cancel_fd);
  // Starts a connect and takes its outcome when it is there at once (on loopback, or
  // refused by the local stack): 0, or -1 with errno. Nothing when it is still under way;
  // the connect then goes on, and ConnectDescriptor on the same socket awaits it.
  static std::optional<int> ConnectAtOnce(int fd, const SocketAddress& peer);
  // Reads IP, Port, PeerIP and PeerPort back from the socket.
  void ReadBackEnds();
  // One platform send/receive: a byte count, 0 when the peer has closed, -1 on error
  // (errno set). Both raise EClosedSocket when no socket is allocated.
  long Send(const void* data, std::size_t size);
  long Recv(void* buffer, std::size_t size);
  // One datagram to an IPv4 or IPv6 address of the socket's family. Raises
  // EPackageSizeTooBig, ESocketError or ENotAllBytesSent.
  void SendTo(const std::string& ip, std::uint16_t port, std::string_view bytes);
  // Whether data (or the peer's close) is waiting, waiting at most timeout_ms
  // (kWaitForever: no limit; 0: only look). Pumps through the AntiFreeze between slices.
  // Raises EConnClosedGracefully when no socket is allocated.
  bool Readable(int timeout_ms);
  // Whether a send can go on without blocking, waiting the same way as Readable.
  bool Writable(int timeout_ms);
  // Raises ESocketError on failure.
  void SetSockOpt(int level, int option, std::int32_t value);
  // When allocated: marks it not allocated, shuts down sending, closes it.
  void CloseSocket();
  // Closes, and forgets the addresses and ports.
  void Reset();

  bool HandleAllocated() const { return handle_ >= 0; }
  int Handle() const { return handle_; }
  // The family of the socket allocated last.
  int Family() const { return family_; }

 private:
  bool Ready(short events, int timeout_ms);
  bool WaitSlice(short events, int timeout_ms);

  SocketStackUse stack_;
  int handle_ = -1;
  int family_ = AF_INET;
};

// The socket address of an IPv4 literal (any of its forms) or an IPv6 literal and a port;
// an empty ip is the any-address of `family`. Raises EInvalidIPAddress for other text.
SocketAddress ToSockAddr(const std::string& ip, std::uint16_t port, int family = AF_INET);

// The text of an IPv4 or IPv6 address read back from the system, with its port; false for
// another family.
bool AddressText(const sockaddr_storage& storage, std::string* ip, std::uint16_t* port);

// The family of an address text: AF_INET6 for an IPv6 literal, else AF_INET.
int AddressFamily(const std::string& ip);

}  // namespace tattlo
