// A whois server on a loopback address for tests: answers each question line with the text
// set for it and records every question in the order received. It can also reset the
// connection or close it without answering.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tattlo::testing {

// The questions of several servers in the order they arrived, each as "label: question".
class WhoisJournal {
 public:
  void Add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class WhoisTestServer {
 public:
  // kHoldOpen sends the answer and keeps the connection open until the client closes it
  // (or the server stops); no other question is served meanwhile.
  enum class Reply { kAnswer, kReset, kCloseSilently, kHoldOpen };

  // Listens on address:port (port 0 picks a free one). Raises std::runtime_error with the
  // reason when the address cannot be bound (port 43 needs root).
  explicit WhoisTestServer(std::string address, std::uint16_t port = 43,
                           WhoisJournal* journal = nullptr, std::string label = std::string());
  ~WhoisTestServer();
  WhoisTestServer(const WhoisTestServer&) = delete;
  WhoisTestServer& operator=(const WhoisTestServer&) = delete;

  const std::string& Address() const { return address_; }
  std::uint16_t Port() const { return port_; }

  // The answer for a question line (without its line end); other questions get the
  // default answer, which is empty unless set.
  void Answer(const std::string& question, std::string answer);
  void DefaultAnswer(std::string answer);
  void Fail(const std::string& question, Reply reply);
  // Holds the answer to a question back for that long (the server stopping ends the wait).
  void Delay(const std::string& question, int milliseconds);
  // A registry that keeps a limit: after `questions` questions, every further one gets
  // `reply` with `answer` (a refusal text, or a reset or closed connection).
  void RefuseAfter(size_t questions, Reply reply, std::string answer = std::string());

  // The question lines received so far, without their line ends.
  std::vector<std::string> Questions() const;
  void ClearQuestions();

 private:
  void Serve();
  void HandleConnection(int fd);

  std::string address_;
  std::uint16_t port_ = 0;
  WhoisJournal* journal_ = nullptr;
  std::string label_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::map<std::string, std::string> answers_;
  std::map<std::string, Reply> failures_;
  std::map<std::string, int> delays_;
  std::string default_answer_;
  std::vector<std::string> questions_;
  struct Refusal {
    size_t after;
    Reply reply;
    std::string answer;
  };
  std::optional<Refusal> refusal_;
  std::thread thread_;
};

}  // namespace tattlo::testing
