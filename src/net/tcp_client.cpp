// Connecting a TCP client: resolution, status lines and the connect watchdog.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "net/anti_freeze.h"
#include "net/net_errors.h"
#include "net/tcp_connection.h"
#include "text/ip_address.h"

namespace tattlo {

namespace {

// What the watchdog's worker hands back to the main thread.
struct ConnectOutcome {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  bool failed = false;
  // The code of a failed connect; none for a failure that is no socket error.
  std::optional<SocketErrorCode> code;
  std::string message;
};

// A descriptor closed at the end of the scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Ends the worker on every way out of the watchdog: abandons its connect and joins it.
class WorkerGuard {
 public:
  WorkerGuard(std::thread& worker, int cancel_fd) : worker_(worker), cancel_fd_(cancel_fd) {}
  ~WorkerGuard() { Stop(); }
  WorkerGuard(const WorkerGuard&) = delete;
  WorkerGuard& operator=(const WorkerGuard&) = delete;
  void Stop() {
    if (!worker_.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(cancel_fd_, &one, sizeof one);
    worker_.join();
  }
  void Join() {
    if (worker_.joinable()) worker_.join();
  }

 private:
  std::thread& worker_;
  int cancel_fd_;
};

void RunConnect(int fd, SocketAddress peer, int cancel_fd, ConnectOutcome& outcome) {
  bool failed = false;
  std::optional<SocketErrorCode> code;
  std::string message;
  try {
    const int rc = SocketHandle::ConnectDescriptor(fd, peer, cancel_fd);
    // ECANCELED: the main thread gave up on the connect and raises on its own.
    if (rc != 0 && errno != ECANCELED) {
      SocketStack::CheckForSocketError(rc, {EBADF, ENOTSOCK});
    }
  } catch (const ESocketError& e) {
    failed = true;
    code = e.Code();
    message = e.what();
  } catch (const std::exception& e) {
    failed = true;
    message = e.what();
  }
  close(fd);
  {
    std::lock_guard<std::mutex> hold(outcome.lock);
    outcome.failed = failed;
    outcome.code = code;
    outcome.message = std::move(message);
    outcome.finished = true;
  }
  outcome.done.notify_all();
}

}  // namespace

void TcpClient::Connect() {
  if (SocketOpen()) throw EAlreadyConnected();
  tls_.reset();
  if (!socket_) {
    socket_ = std::make_shared<SocketHandle>();
  } else {
    socket_->Reset();
  }
  try {
    ClearInputBuffer();
    closed_gracefully_ = false;
    socket_->AllocateSocket(SOCK_STREAM, IPPROTO_TCP);
    socket_->Bind();
    if (!SocketStack::IsIP(Host) && !IsIPv6Address(Host)) {
      DoStatus(ConnectionStatus::kResolving, "Resolving hostname " + Host + ".");
    }
    SocketStackUse stack;
    const std::string address = stack->ResolveHost(Host);
    // The socket is made for IPv4 before the peer is known; an IPv6 peer needs one of its own.
    if (AddressFamily(address) != socket_->Family()) {
      socket_->AllocateSocket(SOCK_STREAM, IPPROTO_TCP, AddressFamily(address));
      // The local end read back from the IPv4 bind means any address, any port.
      socket_->IP.clear();
      socket_->Port = 0;
      socket_->Bind();
    }
    socket_->PeerIP = address;
    socket_->PeerPort = static_cast<std::uint16_t>(Port);
    // Nagle's algorithm stays on: the system coalesces the many small line writes.
    socket_->SetSockOpt(IPPROTO_TCP, TCP_NODELAY, 0);
    DoStatus(ConnectionStatus::kConnecting, "Connecting to " + socket_->PeerIP + ".");
    try {
      if (AntiFreeze::Usable() != nullptr) {
        ConnectWithWatchdog(ConnectTimeOut);
      } else {
        SocketStack::CheckForSocketError(socket_->Connect());
      }
    } catch (const ESocketError& e) {
      // The person reads which server failed, and how, in words.
      throw ESocketError(e.Code(), ConnectErrorText(e.Code(), Host, Port));
    } catch (const EConnectTimeout&) {
      throw EConnectTimeout(Host, Port, ConnectTimeOut);
    }
    DoStatus(ConnectionStatus::kConnected, "Connected.");
  } catch (...) {
    if (socket_) socket_->CloseSocket();
    throw;
  }
}

void TcpClient::ConnectWithWatchdog(int limit_ms) {
  int slice = kConnectSlice;
  if (AntiFreeze* pump = AntiFreeze::Usable(); pump != nullptr && pump->IdleTimeOut < slice) {
    slice = pump->IdleTimeOut;
  }
  if (slice < 1) slice = 1;

  const std::shared_ptr<SocketHandle> socket = socket_;
  const SocketAddress peer = ToSockAddr(socket->PeerIP, socket->PeerPort, socket->Family());
  // A connect that ends at once needs no worker: starting a thread for each would cost
  // more than the connect on loopback. One still under way goes on in the worker.
  if (const std::optional<int> rc = SocketHandle::ConnectAtOnce(socket->Handle(), peer)) {
    SocketStack::CheckForSocketError(*rc);
    socket->ReadBackEnds();
    return;
  }
  Descriptor cancel(eventfd(0, EFD_CLOEXEC));
  if (cancel.get() < 0) SocketStack::CheckForSocketError(-1);
  // The worker connects on a duplicate, so a close of the socket here (by the time-out or
  // by a nested command) never pulls the descriptor from under it.
  const int worker_fd = fcntl(socket->Handle(), F_DUPFD_CLOEXEC, 0);
  if (worker_fd < 0) SocketStack::CheckForSocketError(-1);

  ConnectOutcome outcome;
  std::thread worker(RunConnect, worker_fd, peer, cancel.get(), std::ref(outcome));
  WorkerGuard guard(worker, cancel.get());

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
  const auto slice_length = std::chrono::milliseconds(slice);
  bool finished = false;
  auto worker_finished = [&outcome] { return outcome.finished; };
  while (!finished && deadline - Clock::now() > slice_length) {
    {
      std::unique_lock<std::mutex> hold(outcome.lock);
      finished = outcome.done.wait_for(hold, slice_length, worker_finished);
    }
    AntiFreeze::DoProcess(true);
  }
  if (!finished) {
    std::unique_lock<std::mutex> hold(outcome.lock);
    finished = outcome.done.wait_until(hold, deadline, worker_finished);
  }
  if (!finished) {
    guard.Stop();
    socket->CloseSocket();
    throw EConnectTimeout();
  }
  guard.Join();
  if (outcome.failed) {
    if (outcome.code) {
      SocketStack::SetLastError(*outcome.code);
      throw ESocketError(*outcome.code, outcome.message);
    }
    throw EConnectError(outcome.message);
  }
  if (socket->HandleAllocated()) socket->ReadBackEnds();
}

}  // namespace tattlo
