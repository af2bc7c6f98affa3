// A minimal SMTP server on loopback for the mail benchmarks and the long bulk tests: it serves one connection at a
// time and accepts everything, so that what is measured is the client's cost.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace tattlo::bench {

class SmtpSink {
 public:
  // Passing port 0 lets the kernel pick a free port, which getsockname then reads back into port_.
  // The host must be dotted IPv4 text, since the address is parsed only as AF_INET.
  explicit SmtpSink(const std::string& host = "127.0.0.1", int port = 0) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_fd_, 128) != 0) {
      throw std::runtime_error("SmtpSink: cannot listen on " + host);
    }
    socklen_t size = sizeof address;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // The stop pipe must exist before the thread starts, because Serve polls stop_[0] from its
    // first pass.
    if (pipe(stop_) != 0) throw std::runtime_error("SmtpSink: pipe");
    thread_ = std::thread([this] { Serve(); });
  }
  // The byte makes stop_[0] readable, which wakes Serve's poll so it returns. Serve looks at the
  // pipe only between sessions, so while a client is still connected the join waits until that
  // client closes or sends QUIT. The descriptors are closed only after the join, so the thread
  // never polls a closed descriptor.
  ~SmtpSink() {
    const char byte = 0;
    (void)!write(stop_[1], &byte, 1);
    thread_.join();
    close(listen_fd_);
    close(stop_[0]);
    close(stop_[1]);
  }
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  int Port() const { return port_; }
  long Messages() const { return messages_.load(); }
  long DataBytes() const { return data_bytes_.load(); }

 private:
  void Serve() {
    while (true) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      // The stop check comes before accept, so a connection waiting in the backlog does not hold
      // up shutdown.
      if (fds[1].revents != 0) return;
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int one = 1;
      // With Nagle's algorithm off, each short reply leaves at once instead of being held back,
      // which would add delay to every command round trip being measured.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // Sessions run one at a time on this thread. A second client stays in the listen backlog of
      // 128 until the current session ends.
      Session(fd);
      close(fd);
    }
  }

  // Returns true only when one send call took the whole text; a partial send counts as failure and
  // ends the session. MSG_NOSIGNAL turns a write to a closed peer into an error instead of
  // SIGPIPE.
  static bool Send(int fd, std::string_view text) {
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // Clearing bit 0x20 folds lowercase ASCII letters to uppercase: 'e' (0x65) becomes 0x45, 'E'. So
  // "ehlo" matches "EHLO", and `word` must be given in uppercase.
  static bool StartsWith(std::string_view line, std::string_view word) {
    if (line.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      if ((line[i] & ~0x20) != word[i]) return false;
    }
    return true;
  }

  // Reads in 64 KiB chunks and splits complete lines out of `buffer`, starting at the offset
  // `start`. A line cut off by a chunk boundary stays in the buffer until the rest of it arrives.
  void Session(int fd) {
    if (!Send(fd, "220 sink ESMTP\r\n")) return;
    std::string buffer;
    size_t start = 0;
    bool data = false;
    int auth_step = 0;
    char chunk[65536];
    while (true) {
      const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) return;
      buffer.append(chunk, static_cast<size_t>(got));
      size_t lf;
      // The buffer is only erased after this loop, so the string_view into it stays valid while
      // each line is handled.
      while ((lf = buffer.find('\n', start)) != std::string::npos) {
        std::string_view line(buffer.data() + start, lf - start);
        start = lf + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (data) {
          if (line == ".") {
            data = false;
            ++messages_;
            if (!Send(fd, "250 2.0.0 queued\r\n")) return;
          } else {
            // Each data line counts with its CR LF, so "abc" adds 5. The closing "." is not
            // counted, and dot-stuffed lines count as received.
            data_bytes_ += static_cast<long>(line.size() + 2);
          }
          continue;
        }
        std::string_view reply = "250 ok\r\n";
        // After any AUTH line, the next two lines are taken as credentials whatever they contain,
        // and their replies depend only on the step.
        if (auth_step == 1) {
          reply = "334 UGFzc3dvcmQ6\r\n";
          auth_step = 2;
        } else if (auth_step == 2) {
          reply = "235 authenticated\r\n";
          auth_step = 0;
        } else if (StartsWith(line, "EHLO")) {
          reply = "250-sink\r\n250-8BITMIME\r\n250 AUTH LOGIN PLAIN\r\n";
        } else if (StartsWith(line, "AUTH")) {
          reply = "334 VXNlcm5hbWU6\r\n";
          auth_step = 1;
        } else if (StartsWith(line, "DATA")) {
          reply = "354 go ahead\r\n";
          data = true;
        } else if (StartsWith(line, "QUIT")) {
          // The result of this send is ignored because the session ends either way.
          Send(fd, "221 bye\r\n");
          return;
        }
        if (!Send(fd, reply)) return;
      }
      // Drops the lines already handled and keeps any partial line for the next recv.
      buffer.erase(0, start);
      start = 0;
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::atomic<long> messages_{0};
  std::atomic<long> data_bytes_{0};
  std::thread thread_;
};

}  // namespace tattlo::bench
