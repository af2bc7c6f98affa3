// The socket on POSIX: allocation, bind, connect, send and receive, and the sliced wait.
#include "net/socket_handle.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "net/anti_freeze.h"
#include "net/net_errors.h"
#include "text/ip_address.h"

namespace tattlo {

// Copies the address bytes as they lie in network order and converts only the port with ntohs;
// IPv4 text comes from AddrToString, IPv6 from IPv6Text, and the out-parameters are left untouched
// for any other family.
bool AddressText(const sockaddr_storage& storage, std::string* ip, std::uint16_t* port) {
  if (storage.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
    IPv4Bytes bytes;
    std::memcpy(bytes.data(), &in.sin_addr.s_addr, 4);
    *ip = SocketStack::AddrToString(bytes);
    *port = ntohs(in.sin_port);
    return true;
  }
  if (storage.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
    IPv6Bytes bytes;
    std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
    *ip = IPv6Text(bytes);
    *port = ntohs(in6.sin6_port);
    return true;
  }
  return false;
}

namespace {

// poll() of one descriptor for `events`, restarted after signals with the time left.
// Returns true when ready (for reading: data, the peer's close, or an error waiting).
bool PollReady(int fd, short events, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  // The deadline matters only for a positive limit: kWaitForever (-2) and 0 give poll a fixed -1
  // or 0, so their deadline is never read.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    int wait = timeout_ms < 0 ? -1 : timeout_ms;
    // After a signal the next poll gets only what is left: a 1000 ms wait interrupted after 400 ms
    // polls again with about 600 ms, and with 0 once the deadline has passed.
    if (timeout_ms > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd p{fd, events, 0};
    const int rc = poll(&p, 1, wait);
    if (rc > 0) return true;
    if (rc == 0) return false;
    // CheckForSocketError with no tolerated codes throws ESocketError, so only EINTR goes round
    // the loop again.
    if (errno != EINTR) SocketStack::CheckForSocketError(-1);
  }
}

// The end of a connect in progress: 0, or -1 with errno set (ECANCELED when cancel_fd
// became readable first).
// Waits for a connect under way; -1 with EINPROGRESS when `timeout_ms` passed first.
int AwaitConnect(int fd, int cancel_fd, int timeout_ms = -1) {
  pollfd p[2] = {{fd, POLLOUT, 0}, {cancel_fd, POLLIN, 0}};
  int ready;
  do {
    // With no cancel descriptor only the socket is polled; the default -1 waits until the connect
    // ends.
    ready = poll(p, cancel_fd < 0 ? 1 : 2, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return -1;
  if (ready == 0) {
    errno = EINPROGRESS;
    return -1;
  }
  // Cancelling counts only while the socket itself shows nothing, so a connect that ended at the
  // same moment is still reported as it ended.
  if ((p[1].revents & POLLIN) != 0 && (p[0].revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
    errno = ECANCELED;
    return -1;
  }
  int error = 0;
  socklen_t len = sizeof error;
  // SO_ERROR holds the outcome of the background connect: 0 for success, else the errno it failed
  // with.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return -1;
  if (error == 0) return 0;
  errno = error;
  return -1;
}

}  // namespace

int AddressFamily(const std::string& ip) { return IsIPv6Address(ip) ? AF_INET6 : AF_INET; }

SocketAddress ToSockAddr(const std::string& ip, std::uint16_t port, int family) {
  SocketAddress address;
  // A non-empty ip decides the family by its colon, whatever `family` says; `family` chooses only
  // for the any-address, whose zeroed storage stays as it is.
  if (ip.empty() ? family == AF_INET6 : ip.find(':') != std::string::npos) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(address.storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    if (!ip.empty()) {
      const auto bytes = ParseIPv6(ip);
      if (!bytes) throw EInvalidIPAddress(ip);
      std::memcpy(&in6.sin6_addr, bytes->data(), bytes->size());
    }
    address.length = sizeof in6;
    return address;
  }
  auto& in = reinterpret_cast<sockaddr_in&>(address.storage);
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  if (!ip.empty()) {
    const IPv4Bytes bytes = SocketStack::StringToAddr(ip);
    std::memcpy(&in.sin_addr.s_addr, bytes.data(), 4);
  }
  address.length = sizeof in;
  return address;
}

SocketHandle::~SocketHandle() { CloseSocket(); }

void SocketHandle::AllocateSocket(int type, int protocol, int family) {
  CloseSocket();
  family_ = family;
  // SOCK_CLOEXEC keeps the descriptor from passing to programs started with exec.
  const int fd = socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    const SocketErrorCode code = SocketErrorCode::FromErrno(errno);
    SocketStack::SetLastError(code);
    throw EInvalidSocket(code);
  }
  handle_ = fd;
}

void SocketHandle::Bind() {
  if (!HandleAllocated()) throw EClosedSocket();
  const SocketAddress local = ToSockAddr(IP, Port, family_);
  if (bind(handle_, local.Get(), local.length) != 0) {
    // The tolerated EADDRINUSE comes back as non-zero and becomes ECouldNotBindSocket; any other
    // errno is thrown as ESocketError inside the check.
    if (SocketStack::CheckForSocketError(-1, {EADDRINUSE}) != 0) throw ECouldNotBindSocket();
  }
  // Reading back fills in the port the system chose when Port was 0.
  ReadBackEnds();
}

int SocketHandle::Connect(int cancel_fd) {
  if (!HandleAllocated()) throw EClosedSocket();
  const int rc = ConnectDescriptor(handle_, ToSockAddr(PeerIP, PeerPort, family_), cancel_fd);
  if (rc == 0) ReadBackEnds();
  return rc;
}

int SocketHandle::ConnectDescriptor(int fd, const SocketAddress& peer, int cancel_fd) {
  const sockaddr* address = peer.Get();
  if (cancel_fd < 0) {
    const int rc = connect(fd, address, peer.length);
    // An interrupted connect goes on in the background: wait for its outcome.
    return rc != 0 && errno == EINTR ? AwaitConnect(fd, -1) : rc;
  }
  // A connect that can be abandoned: non-blocking, then one wait on the socket and on the
  // cancel descriptor together.
  const int flags = fcntl(fd, F_GETFL);
  // The descriptor's earlier flags are kept in `flags` and put back below, so a blocking socket is
  // blocking again after the wait.
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = connect(fd, address, peer.length);
  // EALREADY and EISCONN: ConnectAtOnce started this connect and left it under way.
  if (rc != 0 && (errno == EINPROGRESS || errno == EINTR || errno == EALREADY)) {
    rc = AwaitConnect(fd, cancel_fd);
  } else if (rc != 0 && errno == EISCONN) {
    rc = 0;
  }
  // fcntl can change errno, so the connect's errno is saved around it for the caller.
  const int saved = errno;
  fcntl(fd, F_SETFL, flags);
  errno = saved;
  return rc;
}

std::optional<int> SocketHandle::ConnectAtOnce(int fd, const SocketAddress& peer) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::optional<int> result = connect(fd, peer.Get(), peer.length);
  if (*result != 0 && (errno == EINPROGRESS || errno == EINTR)) {
    // A wait of 0 only looks: a connect still under way gives EINPROGRESS, which becomes an empty
    // result.
    result = AwaitConnect(fd, -1, 0);
    if (*result != 0 && errno == EINPROGRESS) result.reset();
  }
  const int saved = errno;
  fcntl(fd, F_SETFL, flags);
  errno = saved;
  return result;
}

long SocketHandle::Send(const void* data, std::size_t size) {
  if (!HandleAllocated()) throw EClosedSocket();
  long sent;
  do {
    // MSG_NOSIGNAL turns a send to a closed peer into -1 with EPIPE instead of a SIGPIPE to the
    // process.
    sent = send(handle_, data, size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

long SocketHandle::Recv(void* buffer, std::size_t size) {
  if (!HandleAllocated()) throw EClosedSocket();
  long got;
  do {
    got = recv(handle_, buffer, size, 0);
  } while (got < 0 && errno == EINTR);
  return got;
}

void SocketHandle::SendTo(const std::string& ip, std::uint16_t port, std::string_view bytes) {
  if (!HandleAllocated()) throw EClosedSocket();
  const SocketAddress to = ToSockAddr(ip, port, family_);
  long sent;
  do {
    sent = sendto(handle_, bytes.data(), bytes.size(), MSG_NOSIGNAL, to.Get(), to.length);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    // EMSGSIZE is tolerated by the check and raised as EPackageSizeTooBig; other errors throw
    // inside the check, so below `sent` is not negative.
    if (SocketStack::CheckForSocketError(-1, {EMSGSIZE}) != 0) throw EPackageSizeTooBig();
  }
  AntiFreeze::DoProcess(false);
  if (static_cast<std::size_t>(sent) != bytes.size()) throw ENotAllBytesSent();
}

bool SocketHandle::Readable(int timeout_ms) { return Ready(POLLIN, timeout_ms); }

bool SocketHandle::Writable(int timeout_ms) { return Ready(POLLOUT, timeout_ms); }

bool SocketHandle::Ready(short events, int timeout_ms) {
  if (AntiFreeze* pump = AntiFreeze::Usable()) {
    const int idle = pump->IdleTimeOut;
    // A wait without limit never ends without readiness; each slice lasts the current pump's
    // IdleTimeOut, or is unlimited once no pump is usable.
    if (timeout_ms == kWaitForever) {
      // The pump may be replaced or changed by what it dispatches: read it each slice.
      for (;;) {
        AntiFreeze* now = AntiFreeze::Usable();
        if (WaitSlice(events, now != nullptr ? now->IdleTimeOut : kWaitForever)) return true;
      }
    }
    // A longer limit is split in two: with 5000 ms and an IdleTimeOut of 250, one slice of 4750
    // ms, a pump, then 250 ms, so the total stays 5000 ms.
    if (timeout_ms > idle) {
      if (WaitSlice(events, timeout_ms - idle)) return true;
      return WaitSlice(events, idle);
    }
  }
  // Without a pump, or with a limit no longer than IdleTimeOut, a single slice waits the whole
  // time.
  return WaitSlice(events, timeout_ms);
}

bool SocketHandle::WaitSlice(short events, int timeout_ms) {
  if (!HandleAllocated()) throw EConnClosedGracefully();
  const bool ready = PollReady(handle_, events, timeout_ms);
  // The pump runs after every slice, and is told whether the slice ended without the socket
  // becoming ready.
  AntiFreeze::DoProcess(!ready);
  return ready;
}

void SocketHandle::SetSockOpt(int level, int option, std::int32_t value) {
  if (!HandleAllocated()) throw EClosedSocket();
  SocketStack::CheckForSocketError(setsockopt(handle_, level, option, &value, sizeof value));
}

void SocketHandle::CloseSocket() {
  if (!HandleAllocated()) return;
  const int fd = handle_;
  // The handle is marked free before the calls, so HandleAllocated is already false while the
  // socket is shut down and closed.
  handle_ = -1;
  // Shutting down sending first lets the peer see the end of the stream before the descriptor
  // goes.
  shutdown(fd, SHUT_WR);
  close(fd);
}

void SocketHandle::Reset() {
  CloseSocket();
  IP.clear();
  PeerIP.clear();
  Port = 0;
  PeerPort = 0;
}

void SocketHandle::ReadBackEnds() {
  sockaddr_storage storage{};
  socklen_t len = sizeof storage;
  std::string ip;
  std::uint16_t port = 0;
  // When a call fails or the family is neither IPv4 nor IPv6, the fields keep their earlier
  // values.
  if (getsockname(handle_, reinterpret_cast<sockaddr*>(&storage), &len) == 0 &&
      AddressText(storage, &ip, &port)) {
    IP = ip;
    Port = port;
  }
  // Cleared again so that the peer's address is not read against what getsockname left.
  storage = {};
  len = sizeof storage;
  if (getpeername(handle_, reinterpret_cast<sockaddr*>(&storage), &len) == 0 &&
      AddressText(storage, &ip, &port)) {
    PeerIP = ip;
    PeerPort = port;
  }
}

}  // namespace tattlo
