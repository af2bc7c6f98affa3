// A scripted TCP server on a loopback address for tests and benchmarks (header only, so
// benchmarks can use it without the test library).
//
//   LoopbackServer server("127.0.3.7", 0, [](LoopbackPeer& peer) {
//     const std::string question = peer.ReadLine();  // up to and including the LF
//     peer.Send("answer\n");
//   });                                              // the script's end closes (FIN)
//   client.Host = server.Address(); client.Port = server.Port();
//
// Every accepted connection runs the script on a thread of its own. A script can send,
// read a line or everything, close, reset (SO_LINGER 0), or stay silent with the
// connection open (HoldOpen) until the server stops. Stop() (and the destructor) stops
// accepting, wakes every script that waits, and joins every thread. Port 0 binds an
// ephemeral port; Port() tells which. Failures to set up raise std::runtime_error.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tattlo::testing {

namespace loopback_detail {

inline sockaddr_in Address(const std::string& ip, std::uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  if (inet_pton(AF_INET, ip.c_str(), &in.sin_addr) != 1) {
    throw std::runtime_error("loopback: bad address " + ip);
  }
  return in;
}

// A listening socket on ip:port; returns the descriptor and fills the bound port.
inline int Listen(const std::string& ip, std::uint16_t& port, int backlog) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("loopback: socket failed");
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in in = Address(ip, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || listen(fd, backlog) != 0) {
    const std::string why = std::strerror(errno);
    close(fd);
    throw std::runtime_error("loopback: cannot listen on " + ip + ":" + std::to_string(port) +
                             ": " + why);
  }
  socklen_t len = sizeof in;
  getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
  port = ntohs(in.sin_port);
  return fd;
}

// Waits until fd is ready for `events` or stop_fd is signalled; true when fd is ready.
inline bool WaitFor(int fd, short events, int stop_fd) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    const int rc = poll(p, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return false;
    if (p[0].revents != 0) return true;
    if (p[1].revents != 0) return false;
  }
}

}  // namespace loopback_detail

// One accepted connection, as a script sees it.
class LoopbackPeer {
 public:
  LoopbackPeer(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}
  ~LoopbackPeer() { Close(); }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  // Sends every byte; false when the client has gone or the server stops first.
  bool Send(std::string_view bytes) {
    while (!bytes.empty() && fd_ >= 0) {
      if (!loopback_detail::WaitFor(fd_, POLLOUT, stop_fd_)) return false;
      const long sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return bytes.empty();
  }

  // The bytes up to and including the terminator; when the client closes (or the server
  // stops) first, what arrived until then.
  std::string ReadUntil(std::string_view terminator) {
    for (;;) {
      const std::size_t at = pending_.find(terminator);
      if (at != std::string::npos) {
        std::string out = pending_.substr(0, at + terminator.size());
        pending_.erase(0, at + terminator.size());
        return out;
      }
      if (!Fill()) {
        std::string out;
        out.swap(pending_);
        return out;
      }
    }
  }
  std::string ReadLine() { return ReadUntil("\n"); }

  // Everything until the client closes or the server stops.
  std::string ReadAll() {
    while (Fill()) {
    }
    std::string out;
    out.swap(pending_);
    return out;
  }

  // Closes normally: the client reads the end of the data.
  void Close() {
    if (fd_ < 0) return;
    close(fd_);
    fd_ = -1;
  }

  // Resets: the client's next receive or send fails with "connection reset".
  void Reset() {
    if (fd_ < 0) return;
    const linger abort{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    Close();
  }

  // Stays silent with the connection open until the server stops.
  void HoldOpen() {
    pollfd p{stop_fd_, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
  }

  // True once the server is stopping.
  bool Stopping() const {
    pollfd p{stop_fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

  int Descriptor() const { return fd_; }

 private:
  bool Fill() {
    if (fd_ < 0 || !loopback_detail::WaitFor(fd_, POLLIN, stop_fd_)) return false;
    char chunk[65536];
    long got;
    do {
      got = recv(fd_, chunk, sizeof chunk, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    pending_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  int fd_;
  int stop_fd_;
  std::string pending_;
};

class LoopbackServer {
 public:
  using Script = std::function<void(LoopbackPeer&)>;

  LoopbackServer(std::string address, std::uint16_t port, Script script)
      : address_(std::move(address)), port_(port), script_(std::move(script)) {
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    if (stop_fd_ < 0) throw std::runtime_error("loopback: eventfd failed");
    try {
      listen_fd_ = loopback_detail::Listen(address_, port_, 64);
    } catch (...) {
      close(stop_fd_);
      throw;
    }
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  explicit LoopbackServer(Script script) : LoopbackServer("127.0.0.1", 0, std::move(script)) {}

  ~LoopbackServer() {
    Stop();
    close(listen_fd_);
    close(stop_fd_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  const std::string& Address() const { return address_; }
  std::uint16_t Port() const { return port_; }

  // Connections accepted so far, and scripts that have ended.
  int Accepted() const { return accepted_.load(); }
  int Finished() const {
    std::lock_guard<std::mutex> hold(lock_);
    return finished_;
  }

  // Waits until `count` scripts have ended; false when `limit` passed first.
  bool WaitFinished(int count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, limit, [&] { return finished_ >= count; });
  }

  // Stops accepting, wakes every waiting script and joins every thread.
  void Stop() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(stop_fd_, &one, sizeof one);
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> hold(lock_);
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
  }

 private:
  void AcceptLoop() {
    while (loopback_detail::WaitFor(listen_fd_, POLLIN, stop_fd_)) {
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      std::lock_guard<std::mutex> hold(lock_);
      threads_.emplace_back([this, fd] { RunScript(fd); });
    }
  }

  void RunScript(int fd) {
    {
      LoopbackPeer peer(fd, stop_fd_);
      try {
        script_(peer);
      } catch (...) {
        // A failing script only ends its own connection.
      }
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++finished_;
    }
    changed_.notify_all();
  }

  std::string address_;
  std::uint16_t port_;
  Script script_;
  int stop_fd_ = -1;
  int listen_fd_ = -1;
  std::atomic<int> accepted_{0};
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  int finished_ = 0;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A listening socket that never accepts. Its backlog fills after a few connects; further
// connects then hang in the handshake, which is how a server that never answers looks.
class LoopbackListener {
 public:
  explicit LoopbackListener(std::string address, std::uint16_t port = 0, int backlog = 0)
      : address_(std::move(address)), port_(port) {
    fd_ = loopback_detail::Listen(address_, port_, backlog);
  }
  ~LoopbackListener() {
    for (int fd : fillers_) close(fd);
    close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  const std::string& Address() const { return address_; }
  std::uint16_t Port() const { return port_; }

  // Connects non-blocking clients until one no longer completes within `wait`; true when
  // the backlog is full then (a further connect will hang).
  bool FillBacklog(int max_connects = 64,
                   std::chrono::milliseconds wait = std::chrono::milliseconds(200)) {
    for (int i = 0; i < max_connects; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) return false;
      fillers_.push_back(fd);
      sockaddr_in in = loopback_detail::Address(address_, port_);
      if (connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0) continue;
      if (errno != EINPROGRESS) return false;
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, static_cast<int>(wait.count())) == 0) return true;
    }
    return false;
  }

 private:
  std::string address_;
  std::uint16_t port_;
  int fd_ = -1;
  std::vector<int> fillers_;
};

}  // namespace tattlo::testing
