// The whois client against loopback whois servers, including servers that misbehave, and
// the same exchange made by Debian's whois program.
#include "net/whois_client.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/anti_freeze.h"
#include "net/net_errors.h"
#include "support/loopback_server.h"

namespace tattlo {
namespace {

using testing::LoopbackPeer;
using testing::LoopbackServer;

// A whois server: records each question (the bytes up to the LF) and answers it.
class WhoisServer {
 public:
  // For each connection the handler reads one line, stores it under lock_, then sends the answer
  // the lambda holds by value. With port 0 the tests read the port in use back through
  // Server().Port() or Aim().
  WhoisServer(const std::string& address, std::string answer, std::uint16_t port = 0)
      : server_(address, port, [this, answer](LoopbackPeer& peer) {
          // This is the line as the client sent it, line end included: the tests expect CR LF in
          // the recorded question.
          const std::string question = peer.ReadLine();
          {
            // The handler fills questions_ while the test may call Questions(), so both take
            // lock_.
            std::lock_guard<std::mutex> hold(lock_);
            questions_.push_back(question);
          }
          peer.Send(answer);
        }) {}

  const LoopbackServer& Server() const { return server_; }
  // Returns a copy made under the lock, so the caller compares it without holding lock_.
  std::vector<std::string> Questions() {
    std::lock_guard<std::mutex> hold(lock_);
    return questions_;
  }
  // Points the client at whatever address and port this server listens on.
  void Aim(WhoisClient& client) const {
    client.Host = server_.Address();
    client.Port = server_.Port();
  }

 private:
  std::mutex lock_;
  std::vector<std::string> questions_;
  // Declared after lock_ and questions_, so it is built after them and destroyed before them. Its
  // handler uses both.
  LoopbackServer server_;
};

// The question keeps its double and trailing spaces, and the client only adds CR LF. OnStatus
// records the status texts in the order they come.
TEST(WhoisQuery, SendsTheQuestionUnchangedAsOneLine) {
  WhoisServer server("127.0.3.30", "answer\n");
  WhoisClient client;
  server.Aim(client);
  std::vector<std::string> status;
  client.OnStatus = [&status](TcpConnection&, ConnectionStatus, const std::string& text) {
    status.push_back(text);
  };
  EXPECT_EQ(client.Query("-B  192.0.2.1 "), "answer\n");
  // Waits for the server side to finish before the recorded question is read.
  ASSERT_TRUE(server.Server().WaitFinished(1));
  EXPECT_EQ(server.Questions(), (std::vector<std::string>{"-B  192.0.2.1 \r\n"}));
  EXPECT_EQ(status,
            (std::vector<std::string>{"Connecting to 127.0.3.30.", "Connected.", "Disconnected."}));
  // The connection is closed once the answer has been read.
  EXPECT_FALSE(client.Connected());
}

TEST(WhoisQuery, ReturnsTheAnswerExactlyAsReceived) {
  // Each pass adds 33 bytes, mixing CR LF and LF ends, until the text reaches 3 MiB (3145728
  // bytes). That takes 95326 passes and gives 3145758 bytes, under the 16 MiB AnswerCap checked
  // further down.
  std::string big;
  while (big.size() < 3 * 1024 * 1024) big += "% a long answer line\r\nnetname: X\n";
  struct Case {
    const char* name;
    std::string answer;
  };
  // The explicit length 10 keeps the leading NUL and the bytes after it. Built from the literal
  // alone, the string would be empty.
  const Case cases[] = {
      {"no final line end", "inetnum: 192.0.2.0 - 192.0.2.255\r\nabuse-mailbox: a@b.example"},
      {"LF-only line ends", "line one\nline two\n\n"},
      {"nothing at all", ""},
      {"any bytes", std::string("\0\xff\r\r\n\x80 end", 10)},
      {"several megabytes", big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server per case, destroyed at the end of each pass.
    WhoisServer server("127.0.3.31", c.answer);
    WhoisClient client;
    server.Aim(client);
    // The answer comes back unchanged: line ends are not converted, no final line end is added,
    // and an empty answer gives an empty string.
    EXPECT_EQ(client.Query("q"), c.answer);
  }
}

TEST(WhoisQuery, UsesPort43) {
  WhoisClient client;
  EXPECT_EQ(client.Port, 43);
  WhoisServer server("127.0.3.32", "on the whois port\n", 43);
  // Only Host is set, so reaching this server shows the default port is used.
  client.Host = "127.0.3.32";
  EXPECT_EQ(client.Query("x"), "on the whois port\n");
}

// One client goes through three failures of different kinds, then a working query. Nothing left
// from a failure stops the next question.
TEST(WhoisQuery, UsableAgainAtOnceAfterAFailure) {
  WhoisClient client;
  // Refused.
  std::uint16_t port = 0;
  // Listen fills in a free port and close gives it up again, so nothing listens there and the
  // connection is refused.
  close(testing::loopback_detail::Listen("127.0.3.33", port, 1));
  client.Host = "127.0.3.33";
  client.Port = port;
  EXPECT_THROW(client.Query("x"), ESocketError);
  // Reset part-way through the answer: what was read is lost.
  LoopbackServer resetting("127.0.3.34", 0, [](LoopbackPeer& peer) {
    peer.ReadLine();
    peer.Send("partial");
    // The reset comes after the partial bytes, and Query throws instead of returning them.
    peer.Reset();
  });
  client.Host = resetting.Address();
  client.Port = resetting.Port();
  EXPECT_THROW(client.Query("x"), ESocketError);
  EXPECT_FALSE(client.Connected());
  // Unknown host.
  client.Host = "no-such-host.invalid";
  // Names under .invalid never resolve, so this fails at the name lookup.
  EXPECT_THROW(client.Query("x"), ESocketError);
  // Another host works at once.
  WhoisServer good("127.0.3.35", "fine\n");
  good.Aim(client);
  EXPECT_EQ(client.Query("x"), "fine\n");
}

TEST(WhoisQuery, ServerThatSendsNothingForTooLongFailsTheQuestion) {
  LoopbackServer silent("127.0.3.36", 0, [](LoopbackPeer& peer) {
    peer.ReadLine();
    peer.Send("% one line, then silence\n");
    // Keeps the connection open without sending more, so only the read limit ends the wait.
    peer.HoldOpen();
  });
  WhoisClient client;
  EXPECT_EQ(client.ReadLimit, 60000);
  // Lowered from the 60000 default to keep the test short.
  client.ReadLimit = 300;
  client.Host = silent.Address();
  client.Port = silent.Port();
  try {
    client.Query("x");
    FAIL() << "no error";
  } catch (const ESocketError& e) {
    // The dynamic_cast shows the ESocketError caught here is an EAnswerTimeout.
    EXPECT_NE(dynamic_cast<const EAnswerTimeout*>(&e), nullptr);
    // The text names the limit in milliseconds here, and in whole seconds for kWhoisReadLimit
    // below.
    EXPECT_STREQ(e.what(),
                 "Read timed out: the server did not finish its answer within 300 milliseconds.");
    EXPECT_EQ(e.Errno(), ETIMEDOUT);
  }
  EXPECT_FALSE(client.Connected());
  // Query does not leave its limit behind in the ReadTimeOut setting.
  EXPECT_EQ(client.ReadTimeOut, 0);  // the limit belongs to the question only
  EXPECT_STREQ(EAnswerTimeout(kWhoisReadLimit).what(),
               "Read timed out: the server did not finish its answer within 60 seconds.");
}

// A server that sends a byte now and then is never silent for long, but its answer has to
// be whole within the limit all the same.
TEST(WhoisQuery, TrickledAnswerFailsAtTheLimit) {
  // Sends one byte every 50 ms for as long as Send succeeds, so no single read waits much longer
  // than 50 ms. Only a limit on the whole answer stops it, here at 600 ms after about 12 bytes.
  LoopbackServer trickle("127.0.3.60", 0, [](LoopbackPeer& peer) {
    peer.ReadLine();
    while (peer.Send("x")) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  WhoisClient client;
  client.ReadLimit = 600;
  client.Host = trickle.Address();
  client.Port = trickle.Port();
  EXPECT_THROW(client.Query("x"), EAnswerTimeout);
  EXPECT_FALSE(client.Connected());
  // The next question has a limit of its own.
  WhoisServer good("127.0.3.61", "fine\n");
  good.Aim(client);
  // The limit starts again for this question, and the answer comes at once.
  EXPECT_EQ(client.Query("x"), "fine\n");
}

TEST(WhoisQuery, ReadLimitPumpsWhileItWaits) {
  std::vector<PumpAmount> pumped;
  // The dispatcher is set for the whole process, so it is cleared again below once the pump is
  // gone.
  AntiFreeze::SetDispatcher([&pumped](PumpAmount a) { pumped.push_back(a); });
  {
    AntiFreeze pump;
    pump.OnlyWhenIdle = false;
    // This server does not even read the question, and the client just waits for an answer.
    LoopbackServer silent("127.0.3.37", 0, [](LoopbackPeer& peer) { peer.HoldOpen(); });
    WhoisClient client;
    client.ReadLimit = 700;
    client.Host = silent.Address();
    client.Port = silent.Port();
    EXPECT_THROW(client.Query("x"), EReadTimeout);
  }
  AntiFreeze::SetDispatcher(nullptr);
  // A single blocking read of 700 ms would not reach the dispatcher three times.
  EXPECT_GE(pumped.size(), 3u);  // slices of the pump's length, not one long wait
}

TEST(WhoisQuery, AnswerWithoutEndFailsAtTheCap) {
  LoopbackServer endless("127.0.3.38", 0, [](LoopbackPeer& peer) {
    peer.ReadLine();
    // 8 KiB chunks are sent for as long as Send succeeds.
    const std::string chunk(8192, 'a');
    while (peer.Send(chunk)) {
    }
  });
  WhoisClient client;
  EXPECT_EQ(client.AnswerCap, 16u * 1024 * 1024);
  // 256 KiB is 262144 bytes, or 32 of the server's chunks. The 33rd chunk takes the answer past
  // the cap.
  client.AnswerCap = 256 * 1024;
  client.Host = endless.Address();
  client.Port = endless.Port();
  try {
    client.Query("x");
    FAIL() << "no error";
  } catch (const EAnswerTooLong& e) {
    // The cap is named in KiB here, and in MiB for kWhoisAnswerCap below.
    EXPECT_STREQ(e.what(), "Answer too long: the server sent more than 256 KiB.");
  }
  EXPECT_FALSE(client.Connected());
  EXPECT_STREQ(EAnswerTooLong(kWhoisAnswerCap).what(),
               "Answer too long: the server sent more than 16 MiB.");
}

TEST(WhoisQuery, SecondQuestionDuringAWaitIsRefusedAndTheFirstCarriesOn) {
  // Read by the server's handler while the dispatcher sets it, hence atomic.
  std::atomic<bool> release{false};
  LoopbackServer server("127.0.3.39", 0, [&release](LoopbackPeer& peer) {
    // The server holds back its answer until the nested attempt is over. Stopping() ends the wait
    // if the server shuts down first, so a failed test does not hang.
    peer.ReadLine();
    while (!release && !peer.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    peer.Send("first answer\n");
  });
  WhoisClient client;
  client.Host = server.Address();
  client.Port = server.Port();
  std::string nested_error;
  AntiFreeze::SetDispatcher([&](PumpAmount) {
    // Acts only once, and only while the first question holds the connection. Pumps before the
    // connection is made do nothing.
    if (!nested_error.empty() || !client.Connected()) return;
    try {
      client.Query("second");
    } catch (const ENetError& e) {
      nested_error = e.what();
    }
    // Set whatever the nested call did, so the server then sends the first answer.
    release = true;
  });
  std::string answer;
  {
    AntiFreeze pump;
    pump.OnlyWhenIdle = false;
    answer = client.Query("first");
  }
  AntiFreeze::SetDispatcher(nullptr);
  // The nested call is refused with this text, and the first question still gets its whole answer.
  EXPECT_EQ(nested_error, "Already connected.");
  EXPECT_EQ(answer, "first answer\n");
}

// Runs a command and returns its standard output; nothing when it could not run.
std::optional<std::string> Output(const std::string& command) {
  // popen runs the command through the shell and hands back its standard output to read.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  // Reads 4 KiB at a time until the output ends, appending the bytes as they are, NULs included.
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  // A shell that cannot find the command exits with 127, and a run ended by a signal has no exit
  // status.
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return std::nullopt;
  return out;
}

TEST(WhoisQuery, SameBytesAsDebiansWhoisProgram) {
  // command -v succeeds only when a whois program is found on PATH.
  if (system("command -v whois >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "Debian's whois program is not installed";
  }
  // Whois servers end lines with LF. (Debian's program also turns CR LF into LF and adds a
  // missing final LF; this client hands over the bytes as received.)
  const std::string answer =
      "% This is a test whois server\n\ninetnum:        192.0.2.0 - 192.0.2.255\n"
      "abuse-mailbox:  abuse@example.net\nremarks:        8-bit \xe9\xff bytes\n\n";
  // One server answers both clients and records both questions.
  WhoisServer server("127.0.3.40", answer);
  WhoisClient client;
  server.Aim(client);
  const std::string ours = client.Query("192.0.2.1");
  const auto theirs =
      Output("whois -h 127.0.3.40 -p " + std::to_string(server.Server().Port()) + " 192.0.2.1");
  ASSERT_TRUE(theirs.has_value());
  ASSERT_TRUE(server.Server().WaitFinished(2));
  const auto questions = server.Questions();
  // Exactly one question comes from each client, and both are the same bytes.
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0], questions[1]);
  EXPECT_EQ(ours, answer);
  // The answer already uses LF only and ends with one, so the program's conversions leave it as is
  // and both outputs match.
  EXPECT_EQ(*theirs, ours);
}

}  // namespace
}  // namespace tattlo
