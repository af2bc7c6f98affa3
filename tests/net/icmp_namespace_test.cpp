// The echo client on a real routed path between network namespaces: a router's time
// exceeded, the target's echo reply, an unreachable route, a blackhole, a loopback that
// does not answer, and other ICMP traffic arriving while the client waits.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "net/icmp_echo_client.h"
#include "support/network_namespaces.h"

namespace tattlo {
namespace {

using testing::NamespaceNetwork;
using testing::ScopedNetworkNamespace;

class IcmpNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = NamespaceNetwork::Unavailable()) GTEST_SKIP() << *reason;
    network_.emplace();
    inside_a_.emplace(network_->Name('a'));
  }
  void TearDown() override {
    inside_a_.reset();
    network_.reset();
  }

  EchoReply PingFromA(const std::string& host, int ttl, int timeout_ms = 5000) {
    echo_.SetHost(host);
    echo_.SetTtl(ttl);
    echo_.SetReceiveTimeoutMs(timeout_ms);
    echo_.Ping();
    return echo_.LastReply();
  }

  std::optional<NamespaceNetwork> network_;
  std::optional<ScopedNetworkNamespace> inside_a_;
  IcmpEchoClient echo_;
};

TEST_F(IcmpNamespace, AnswersAlongTheRoute) {
  struct Case {
    const char* label;
    const char* host;
    int ttl;
    EchoOutcome kind;
    std::uint8_t type;
    const char* source;
    std::uint8_t reply_ttl;
  } cases[] = {
      // B sends time exceeded with TTL 64; it arrives unchanged, one link away.
      {"TTL 1 towards C", NamespaceNetwork::kHostC, 1, EchoOutcome::kTtlExceeded, 11,
       NamespaceNetwork::kRouterB, 64},
      // C's reply crossed B: 64 - 1.
      {"TTL 2 reaches C", NamespaceNetwork::kHostC, 2, EchoOutcome::kEchoReply, 0,
       NamespaceNetwork::kHostC, 63},
      {"TTL 2 towards D", NamespaceNetwork::kHostD, 2, EchoOutcome::kTtlExceeded, 11,
       NamespaceNetwork::kHostC, 63},
      {"TTL 64 reaches D", NamespaceNetwork::kHostD, 64, EchoOutcome::kEchoReply, 0,
       NamespaceNetwork::kHostD, 62},
  };
  std::uint16_t sequence = kFirstEchoSequence;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const EchoReply reply = PingFromA(c.host, c.ttl);
    EXPECT_EQ(reply.ReplyKind, c.kind);
    EXPECT_EQ(reply.MessageType, c.type);
    EXPECT_EQ(reply.SourceAddress, c.source);
    EXPECT_EQ(reply.ReplyTtl, c.reply_ttl);
    EXPECT_EQ(reply.SequenceNumber, sequence++);
    EXPECT_GT(reply.BytesReceived, 20 + 8);
  }
}

TEST_F(IcmpNamespace, UnreachableRouteOnTheRouter) {
  const EchoReply reply = PingFromA(NamespaceNetwork::kUnreachable, 30);
  EXPECT_EQ(reply.ReplyKind, EchoOutcome::kDestinationUnreachable);
  EXPECT_EQ(reply.MessageType, 3);
  EXPECT_EQ(reply.SourceAddress, NamespaceNetwork::kRouterB);
  EXPECT_EQ(reply.ReplyTtl, 64);
  EXPECT_EQ(reply.SequenceNumber, kFirstEchoSequence);
}

TEST_F(IcmpNamespace, BlackholedHopTimesOut) {
  const EchoReply reply = PingFromA(NamespaceNetwork::kBlackholed, 1, 200);
  EXPECT_EQ(reply.ReplyKind, EchoOutcome::kTimedOut);
  EXPECT_EQ(reply.SourceAddress, "0.0.0.0");
  EXPECT_EQ(reply.BytesReceived, 0);
  EXPECT_EQ(reply.MessageType, 0);
  EXPECT_EQ(reply.ReplyTtl, 0);
  EXPECT_EQ(reply.SequenceNumber, kFirstEchoSequence);
  EXPECT_EQ(echo_.Sequence(), kFirstEchoSequence + 1);
}

// A host that does not answer pings: its loopback still carries the own request back to
// the raw socket, and that is no answer.
TEST_F(IcmpNamespace, LoopbackOfAHostThatIgnoresPingsTimesOut) {
  network_->Exec('a', "sysctl -qw net.ipv4.icmp_echo_ignore_all=1");
  const EchoReply reply = PingFromA("127.0.0.1", 64, 300);
  EXPECT_EQ(reply.ReplyKind, EchoOutcome::kTimedOut);
  EXPECT_EQ(reply.SourceAddress, "0.0.0.0");
  EXPECT_EQ(reply.MessageType, 0);
}

// Another program's ICMP traffic in A while the client waits: echo requests to A's own
// loopback (other identifiers, and our identifier with other sequence numbers) and ICMP
// types the client cannot read. None of it answers the client's request.
class IcmpNamespaceNoise : public IcmpNamespace {
 protected:
  void StartNoise() {
    noise_ = std::thread([this] {
      const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
      if (fd < 0) return;
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      for (std::uint16_t n = 0; !stop_; ++n) {
        std::array<std::uint8_t, kEchoRequestSize> packet;
        switch (n % 3) {
          case 0:  // someone else's ping with our sequence number
            packet = BuildEchoRequest(EchoIdentifier() + 1, echo_.Sequence(), 0, "");
            break;
          case 1:  // our identifier, another sequence number
            packet = BuildEchoRequest(EchoIdentifier(), echo_.Sequence() + 7, 0, "");
            break;
          default:  // a timestamp request, a type the client does not read
            packet = BuildEchoRequest(1, 2, 3, "");
            packet[0] = 13;
            packet[2] = packet[3] = 0;
            const std::uint16_t sum = InternetChecksum(packet);
            packet[2] = static_cast<std::uint8_t>(sum >> 8);
            packet[3] = static_cast<std::uint8_t>(sum);
        }
        if (sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to) > 0) {
          ++sent_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      close(fd);
    });
  }
  void TearDown() override {
    stop_ = true;
    if (noise_.joinable()) noise_.join();
    IcmpNamespace::TearDown();
  }

  std::thread noise_;  // made after entering A, so its socket belongs to A
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
};

TEST_F(IcmpNamespaceNoise, ForeignDatagramsAreSkipped) {
  StartNoise();
  while (sent_ < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const EchoReply reply = PingFromA(NamespaceNetwork::kBlackholed, 30, 300);
  EXPECT_EQ(reply.ReplyKind, EchoOutcome::kTimedOut);
  EXPECT_EQ(reply.SourceAddress, "0.0.0.0");
  EXPECT_GT(sent_, 10);
}

TEST_F(IcmpNamespaceNoise, TheRealAnswerIsFoundAmongForeignDatagrams) {
  StartNoise();
  while (sent_ < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (int ttl : {1, 2}) {
    const EchoReply reply = PingFromA(NamespaceNetwork::kHostC, ttl);
    EXPECT_EQ(reply.SourceAddress,
              ttl == 1 ? NamespaceNetwork::kRouterB : NamespaceNetwork::kHostC);
  }
}

}  // namespace
}  // namespace tattlo
