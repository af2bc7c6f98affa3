// The loopback whois server for tests.
#include "support/whois_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tattlo::testing {

namespace {

// Loops because send may take only part of the data. It stops quietly on an error or a closed
// peer, and MSG_NOSIGNAL prevents SIGPIPE.
void SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

WhoisTestServer::WhoisTestServer(std::string address, std::uint16_t port, WhoisJournal* journal,
                                 std::string label)
    : address_(std::move(address)), journal_(journal), label_(std::move(label)) {
  // An IPv6 address ("::1") gives an IPv6 server.
  const bool ipv6 = address_.find(':') != std::string::npos;
  listen_fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // sockaddr_storage is large enough for either address family, so one buffer serves both
  // branches.
  sockaddr_storage storage{};
  socklen_t length;
  int parsed;
  if (ipv6) {
    auto& addr = reinterpret_cast<sockaddr_in6&>(storage);
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port);
    parsed = ::inet_pton(AF_INET6, address_.c_str(), &addr.sin6_addr);
    length = sizeof addr;
  } else {
    auto& addr = reinterpret_cast<sockaddr_in&>(storage);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    parsed = ::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr);
    length = sizeof addr;
  }
  auto* addr = reinterpret_cast<sockaddr*>(&storage);
  // The socket is closed before throwing because a constructor that throws never runs its
  // destructor.
  if (parsed != 1 || ::bind(listen_fd_, addr, length) != 0 || ::listen(listen_fd_, 16) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(listen_fd_);
    throw std::runtime_error("cannot listen on " + address_ + ":" + std::to_string(port) + ": " +
                             reason);
  }
  ::getsockname(listen_fd_, addr, &length);
  // Reads back the real port, which matters when port 0 was asked for.
  port_ = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6&>(storage).sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in&>(storage).sin_port);
  // The wake pipe lets the destructor interrupt the accept loop, a Delay wait and a kHoldOpen
  // connection alike.
  if (::pipe(wake_) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("pipe failed");
  }
  // The thread starts last, once every descriptor it polls exists.
  thread_ = std::thread([this] { Serve(); });
}

WhoisTestServer::~WhoisTestServer() {
  const char byte = 0;
  // The byte is never read, so wake_[0] stays readable: every later poll on it returns at once,
  // which ends the current wait and then the accept loop. The join comes before the closes so the
  // thread never polls closed descriptors.
  [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void WhoisTestServer::Answer(const std::string& question, std::string answer) {
  std::lock_guard lock(mutex_);
  // The mutex is needed because the serving thread reads these maps. A second call for the same
  // question replaces the first answer.
  answers_[question] = std::move(answer);
}

void WhoisTestServer::DefaultAnswer(std::string answer) {
  std::lock_guard lock(mutex_);
  default_answer_ = std::move(answer);
}

void WhoisTestServer::Fail(const std::string& question, Reply reply) {
  std::lock_guard lock(mutex_);
  failures_[question] = reply;
}

void WhoisTestServer::Delay(const std::string& question, int milliseconds) {
  std::lock_guard lock(mutex_);
  delays_[question] = milliseconds;
}

void WhoisTestServer::RefuseAfter(size_t questions, Reply reply, std::string answer) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier refusal.
  refusal_ = Refusal{questions, reply, std::move(answer)};
}

std::vector<std::string> WhoisTestServer::Questions() const {
  std::lock_guard lock(mutex_);
  return questions_;
}

void WhoisTestServer::ClearQuestions() {
  std::lock_guard lock(mutex_);
  questions_.clear();
}

// Connections are served one at a time on this thread. Poll is retried after EINTR, and any other
// poll error ends the thread.
void WhoisTestServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    // Events without POLLIN, such as POLLERR alone, are skipped without accepting.
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    HandleConnection(fd);
  }
}

// Reads until a LF arrives, five seconds pass in silence, or the client closes. The question is
// the text before the first LF, minus a trailing CR; with no LF the whole received text is used,
// which may be empty.
void WhoisTestServer::HandleConnection(int fd) {
  // One question line, as whois clients send it.
  std::string received;
  char buffer[1024];
  while (received.find('\n') == std::string::npos) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 5000) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  std::string question = received.substr(0, received.find('\n'));
  if (!question.empty() && question.back() == '\r') question.pop_back();

  Reply reply = Reply::kAnswer;
  std::string answer;
  int delay_ms = 0;
  {
    std::lock_guard lock(mutex_);
    // The question is recorded before the reply is chosen, so refused questions count as well. The
    // journal entry is added under the same lock.
    questions_.push_back(question);
    if (journal_ != nullptr) journal_->Add(label_ + ": " + question);
    if (auto failure = failures_.find(question); failure != failures_.end()) {
      reply = failure->second;
    }
    auto found = answers_.find(question);
    answer = found != answers_.end() ? found->second : default_answer_;
    if (auto delay = delays_.find(question); delay != delays_.end()) delay_ms = delay->second;
    // The count is of questions recorded since the last ClearQuestions. With RefuseAfter(2, ...),
    // the third question makes the size 3, which is over 2, so it gets the refusal; that overrides
    // both Fail and Answer.
    if (refusal_ && questions_.size() > refusal_->after) {
      reply = refusal_->reply;
      answer = refusal_->answer;
    }
  }
  // The wait runs outside the lock, so setters and Questions() are not blocked. Polling the wake
  // pipe lets the destructor cut the wait short.
  if (delay_ms > 0) {
    pollfd wake{wake_[0], POLLIN, 0};
    ::poll(&wake, 1, delay_ms);
  }
  // kReset sends half the answer (10 bytes gives 5), then sets linger on with a zero timeout so
  // the close sends a reset instead of a normal close. kCloseSilently matches no branch, so
  // nothing is sent before the close.
  if (reply == Reply::kReset) {
    SendAll(fd, answer.substr(0, answer.size() / 2));
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  } else if (reply == Reply::kAnswer) {
    SendAll(fd, answer);
  } else if (reply == Reply::kHoldOpen) {
    SendAll(fd, answer);
    // Data from the client is read and discarded until it closes or errors, or until the wake pipe
    // fires.
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents != 0) break;
      if (fds[0].revents != 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
    }
  }
  ::close(fd);
}

}  // namespace tattlo::testing
