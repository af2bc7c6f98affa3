// The echo client on the machine's own loopback: the kernel's reply as the answer (never
// the own request read back), the sequence counter, failed sends; the same replies for an
// ordinary user on an ICMP datagram socket, and the error when neither socket is allowed.
#include "net/icmp_echo_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "net/net_errors.h"
#include "support/other_user.h"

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
    EXPECT_STREQ(error.what(), "The system does not permit it.");
  }
  EXPECT_EQ(echo.Sequence(), 3490);
  EXPECT_EQ(echo.LastReply().SequenceNumber, before.SequenceNumber);
  EXPECT_EQ(echo.LastReply().RoundTripMs, before.RoundTripMs);
  // The next ping goes on with the same sequence number.
  echo.SetHost("127.0.0.1");
  echo.Ping();
  EXPECT_EQ(echo.LastReply().SequenceNumber, 3490);
}

using testing::RunInNetworkNamespace;

void WriteText(int fd, const std::string& text) {
  if (write(fd, text.data(), text.size()) < 0) _exit(3);
}

// The parts of a reply that do not depend on timing, as one line.
// The test program, as the refusal names it for the capability.
std::string ProgramPath() {
  char buffer[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string Fields(const EchoReply& reply) {
  return std::string(EchoOutcomeName(reply.ReplyKind)) + " type " +
         std::to_string(reply.MessageType) + " from " + reply.SourceAddress + " ttl " +
         std::to_string(reply.ReplyTtl) + " bytes " + std::to_string(reply.BytesReceived) +
         " seq " + std::to_string(reply.SequenceNumber) + "\n";
}

// Pings the loopback by both families and by name, across the wrap of the sequence, with a
// refused send between; one line per outcome.
void PingLoopbacks(int out) {
  IcmpEchoClient echo;
  const auto ping = [&](const char* host, std::uint16_t sequence = 0) {
    echo.SetHost(host);
    echo.SetTtl(77);
    try {
      echo.Ping("with some text", sequence);
      WriteText(out, Fields(echo.LastReply()));
    } catch (const ENetError& error) {
      WriteText(out, std::string(error.what()) + "\n");
    }
  };
  ping("127.0.0.1");
  ping("0:0:0:0:0:0:0:1");
  ping("LocalHost");
  ping("255.255.255.255");  // no route in a namespace with only a loopback; the counter stays
  ping("127.0.0.1", 65535);
  ping("::1");
}

TEST(IcmpDatagram, AnOrdinaryUserGetsTheRepliesRootGets) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  // Root is not in the range "1 0", so it pings on raw sockets; the other user, refused
  // raw sockets, on datagram sockets. Fresh namespaces give both the kernel's defaults.
  const std::string as_root = RunInNetworkNamespace("", "1 0", false, PingLoopbacks);
  const std::string as_user = RunInNetworkNamespace("", "65534 65534", true, PingLoopbacks);
  EXPECT_EQ(as_user,
            "echo reply type 0 from 127.0.0.1 ttl 64 bytes 72 seq 3489\n"
            "echo reply type 129 from ::1 ttl 64 bytes 92 seq 3490\n"
            "echo reply type 0 from 127.0.0.1 ttl 64 bytes 72 seq 3491\n"
            "The network is unreachable. Is the computer online?\n"
            "echo reply type 0 from 127.0.0.1 ttl 64 bytes 72 seq 65535\n"
            "echo reply type 129 from ::1 ttl 64 bytes 92 seq 0\n");
  EXPECT_EQ(as_user, as_root);
}

TEST(IcmpPrivilege, WithoutTheRightToAnyIcmpSocketTheErrorSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  // SetTtl creates the socket, so the error shows there already; Ping shows it too.
  const auto attempts = [](int out) {
    for (const char* host : {"127.0.0.1", "::1"}) {
      IcmpEchoClient echo;
      echo.SetHost(host);
      for (int step = 0; step < 2; ++step) {
        try {
          if (step == 0) echo.SetTtl(5);
          if (step == 1) echo.Ping();
          WriteText(out, "no error|");
        } catch (const EInvalidSocket& error) {
          WriteText(out, std::string(error.what()) + "|");
        }
      }
      WriteText(out, std::to_string(echo.Sequence()) + "\n");
    }
  };
  // The kernel's default range (no group), and one that ends just below the user's group:
  // the error says what is missing and both ways to permit it.
  for (const char* range : {"1 0", "0 65533"}) {
    SCOPED_TRACE(range);
    const std::string out = RunInNetworkNamespace("", range, true, attempts);
    const std::string refusal = EIcmpNotPermitted(ProgramPath()).what();
    EXPECT_EQ(out, refusal + "|" + refusal + "|3489\n" + refusal + "|" + refusal + "|3489\n");
    for (const char* advice : {"not permitted", "net.ipv4.ping_group_range = 0 2147483647",
                               "/etc/sysctl.d/", "sysctl --system", "setcap cap_net_raw+ep /"}) {
      EXPECT_NE(refusal.find(advice), std::string::npos) << advice;
    }
  }
}

}  // namespace
}  // namespace tattlo
