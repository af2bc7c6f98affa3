// The echo client on the machine's own loopback: the kernel's reply as the answer (never
// the own request read back), the sequence counter, failed sends, and the missing right to
// raw sockets.
#include "net/icmp_echo_client.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "net/net_errors.h"

namespace tattlo {
namespace {

class IcmpLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const int probe = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (probe < 0) GTEST_SKIP() << "raw ICMP sockets need root or cap_net_raw";
    close(probe);
  }
};

// The kernel's default time-to-live for what this machine sends (its echo replies).
int DefaultTtl() {
  std::ifstream file("/proc/sys/net/ipv4/ip_default_ttl");
  int ttl = 64;
  file >> ttl;
  return ttl;
}

TEST_F(IcmpLoopbackTest, TheKernelsEchoReplyAnswersNotTheOwnRequestReadBack) {
  IcmpEchoClient echo;
  echo.SetHost("127.0.0.1");
  echo.SetTtl(77);
  echo.Ping();
  const EchoReply& reply = echo.LastReply();
  // The raw socket would read its own request first (type 8, with the TTL we set): it is
  // passed over, and the answer is the kernel's reply with the kernel's own TTL.
  EXPECT_EQ(reply.ReplyKind, EchoOutcome::kEchoReply);
  EXPECT_EQ(reply.MessageType, kIcmpEchoReply);
  EXPECT_EQ(reply.ReplyTtl, DefaultTtl());
  EXPECT_EQ(reply.SourceAddress, "127.0.0.1");
  EXPECT_EQ(reply.BytesReceived, 72);
  EXPECT_EQ(reply.SequenceNumber, kFirstEchoSequence);
}

TEST_F(IcmpLoopbackTest, IPv6LoopbackAnswersWithAnEchoReply) {
  const int probe = socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
  if (probe < 0) GTEST_SKIP() << "no raw ICMPv6 sockets here";
  close(probe);
  IcmpEchoClient echo;
  echo.SetHost("0:0:0:0:0:0:0:1");
  echo.SetTtl(77);
  echo.Ping();
  const EchoReply& reply = echo.LastReply();
  // The own request is filtered out: what comes is the kernel's reply, with its own hop
  // limit; 40 bytes of IPv6 header and the 52 of the message.
  EXPECT_EQ(reply.ReplyKind, EchoOutcome::kEchoReply);
  EXPECT_EQ(reply.MessageType, kIcmp6EchoReply);
  EXPECT_EQ(reply.SourceAddress, "::1");
  EXPECT_EQ(reply.ReplyTtl, 64);
  EXPECT_EQ(reply.BytesReceived, 92);
  EXPECT_EQ(reply.SequenceNumber, kFirstEchoSequence);

  // The same client goes on with IPv4.
  echo.SetHost("127.0.0.1");
  echo.Ping();
  EXPECT_EQ(echo.LastReply().SourceAddress, "127.0.0.1");
  EXPECT_EQ(echo.LastReply().SequenceNumber, kFirstEchoSequence + 1);
}

TEST_F(IcmpLoopbackTest, HostNamesAreResolved) {
  IcmpEchoClient echo;
  echo.SetHost("LocalHost");
  echo.Ping("with some text");
  EXPECT_EQ(echo.LastReply().ReplyKind, EchoOutcome::kEchoReply);
  EXPECT_EQ(echo.LastReply().SourceAddress, "127.0.0.1");
}

TEST_F(IcmpLoopbackTest, SequenceStartsAt3489AndAdvancesPerPing) {
  IcmpEchoClient echo;
  EXPECT_EQ(echo.Sequence(), 3489);
  echo.SetHost("127.0.0.1");
  echo.Ping();
  EXPECT_EQ(echo.LastReply().SequenceNumber, 3489);
  EXPECT_EQ(echo.Sequence(), 3490);
  echo.Ping();
  EXPECT_EQ(echo.LastReply().SequenceNumber, 3490);
  // A sequence given to Ping sets the counter first.
  echo.Ping({}, 65535);
  EXPECT_EQ(echo.LastReply().SequenceNumber, 65535);
  EXPECT_EQ(echo.Sequence(), 0);  // 16 bits, wrapping
  echo.Ping();
  EXPECT_EQ(echo.LastReply().SequenceNumber, 0);
  EXPECT_EQ(echo.Sequence(), 1);
}

TEST_F(IcmpLoopbackTest, FailedSendKeepsLastReplyAndCounter) {
  IcmpEchoClient echo;
  echo.SetHost("127.0.0.1");
  echo.Ping();
  const EchoReply before = echo.LastReply();
  // A broadcast without SO_BROADCAST is refused by the system before anything is sent.
  echo.SetHost("255.255.255.255");
  try {
    echo.Ping();
    ADD_FAILURE() << "no error";
  } catch (const ESocketError& error) {
    EXPECT_TRUE(error.Errno() == EACCES || error.Errno() == EPERM) << error.Errno();
    EXPECT_STREQ(error.what(), "Socket Error # 10013\r\nAccess denied.");
  }
  EXPECT_EQ(echo.Sequence(), 3490);
  EXPECT_EQ(echo.LastReply().SequenceNumber, before.SequenceNumber);
  EXPECT_EQ(echo.LastReply().RoundTripMs, before.RoundTripMs);
  // The next ping goes on with the same sequence number.
  echo.SetHost("127.0.0.1");
  echo.Ping();
  EXPECT_EQ(echo.LastReply().SequenceNumber, 3490);
}

// Runs fn in a child process that has given up root; returns what it wrote to the pipe.
std::string AsUnprivilegedUser(void (*fn)(int out_fd)) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    fn(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char chunk[256];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return text;
}

void WriteText(int fd, const std::string& text) {
  if (write(fd, text.data(), text.size()) < 0) _exit(3);
}

TEST(IcmpPrivilege, WithoutTheRightToRawSocketsTheErrorSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  // SetTtl creates the socket, so the error shows there already; Ping shows it too.
  const std::string texts = AsUnprivilegedUser([](int out) {
    IcmpEchoClient echo;
    echo.SetHost("127.0.0.1");
    for (int step = 0; step < 2; ++step) {
      try {
        if (step == 0) echo.SetTtl(5);
        if (step == 1) echo.Ping();
        WriteText(out, "no error|");
      } catch (const EInvalidSocket& error) {
        WriteText(out, std::string(error.what()) + "|");
      }
    }
    WriteText(out, std::to_string(echo.Sequence()));
  });
  EXPECT_EQ(texts, "Cannot allocate socket.|Cannot allocate socket.|3489");
}

}  // namespace
}  // namespace tattlo
