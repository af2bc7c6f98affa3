// The plain whois exchange over TCP.
#include "net/whois_client.h"

#include "net/net_errors.h"

namespace tattlo {

WhoisClient::WhoisClient() { Port = kWhoisPort; }

// Disconnects on the way out whether the exchange succeeds or throws, rethrowing any error; the
// deadline built from ReadLimit lives only for the write and the read.
std::string WhoisClient::Query(const std::string& question) {
  Connect();
  std::string answer;
  try {
    const AnswerDeadline deadline(*this, ReadLimit);
    WriteLn(question);
    answer = ReadAnswer();
  } catch (...) {
    Disconnect();
    throw;
  }
  Disconnect();
  return answer;
}

void WhoisClient::CopyOptionsFrom(const WhoisClient& other) {
  Port = other.Port;
  ConnectTimeOut = other.ConnectTimeOut;
  ReadLimit = other.ReadLimit;
  AnswerCap = other.AnswerCap;
  MaxLineLength = other.MaxLineLength;
  ReadTimeOut = other.ReadTimeOut;
  ReplyTimeOut = other.ReplyTimeOut;
}

// Gathers everything until the server closes the connection. An AnswerCap of 0 means no cap; with
// a cap of 100, a 101st byte throws EAnswerTooLong.
std::string WhoisClient::ReadAnswer() {
  std::string answer;
  while (Connected()) {
    answer += CurrentReadBuffer();
    if (AnswerCap != 0 && answer.size() > AnswerCap) throw EAnswerTooLong(AnswerCap);
  }
  return answer;
}

}  // namespace tattlo
