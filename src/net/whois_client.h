// The whois client: one question to one whois server, the whole answer back as received.
#pragma once

#include <cstddef>
#include <string>

#include "net/tcp_connection.h"

namespace tattlo {

inline constexpr int kWhoisPort = 43;
// A server that has not sent its whole answer (and closed) this long after the question
// fails it, however its bytes trickle in.
inline constexpr int kWhoisReadLimit = 60000;
// An answer longer than this fails the question.
inline constexpr std::size_t kWhoisAnswerCap = 16 * 1024 * 1024;

class WhoisClient : public TcpClient {
 public:
  WhoisClient();

  // Milliseconds the whole answer may take after the question (0: no limit).
  int ReadLimit = kWhoisReadLimit;
  // Bytes beyond which Query fails (0: no cap).
  std::size_t AnswerCap = kWhoisAnswerCap;

  // Connects to Host:Port, sends the question and CR LF as one write, reads until the
  // server closes and disconnects. The answer is the bytes as received. Every error
  // reaches the caller after the connection is closed; EAlreadyConnected leaves an open
  // connection alone.
  std::string Query(const std::string& question);

  // Takes the other client's port, limits and time-outs (not its host, status callback or
  // connection), so that a second client asks as the first would.
  void CopyOptionsFrom(const WhoisClient& other);

 private:
  std::string ReadAnswer();
};

}  // namespace tattlo
