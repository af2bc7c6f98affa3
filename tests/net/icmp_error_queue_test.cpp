// What an ICMP datagram socket hands beside its messages: control messages as the kernel
// lays them out, and error-queue entries read as answers to a request or passed over.
#include "net/icmp_error_queue.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/errqueue.h>
#include <netinet/in.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tattlo {
namespace {

// The identifier and sequence the decoder is asked to match; kSeq equals the echo client's first
// sequence number, 3489.
constexpr std::uint16_t kId = 0x8c3f;
constexpr std::uint16_t kSeq = 3489;

// Control messages laid out as recvmsg leaves them.
class Control {
 public:
  // Writes one header at the end of the used part. cmsg_len is CMSG_LEN(size), the header plus
  // data, while used_ grows by CMSG_SPACE(size), the padded length, so the next header starts
  // aligned as recvmsg places it. On 64-bit Linux, an int gives cmsg_len 20 and advances used_ by
  // 24.
  void Add(int level, int type, const void* data, std::size_t size) {
    auto* c = reinterpret_cast<cmsghdr*>(buffer_.data() + used_);
    c->cmsg_level = level;
    c->cmsg_type = type;
    c->cmsg_len = CMSG_LEN(size);
    std::memcpy(CMSG_DATA(c), data, size);
    used_ += CMSG_SPACE(size);
  }
  void AddInt(int level, int type, int value) { Add(level, type, &value, sizeof value); }
  // A queued error with its offender's address (none for an empty one), the whole of it or
  // only its first `keep` bytes.
  void AddError(int level, int type, std::uint8_t origin, std::uint8_t icmp_type,
                const std::string& offender, std::optional<std::size_t> keep = {}) {
    // A sock_extended_err followed by room for a sockaddr_in6, the larger address, placed right
    // after the error as the kernel puts the offender. An address containing ':' is taken as IPv6.
    // An empty string leaves the zeroed bytes, family 0, which the reader treats as no offender.
    std::array<unsigned char, sizeof(sock_extended_err) + sizeof(sockaddr_in6)> data{};
    sock_extended_err error{};
    error.ee_errno = EHOSTUNREACH;
    error.ee_origin = origin;
    error.ee_type = icmp_type;
    std::memcpy(data.data(), &error, sizeof error);
    unsigned char* address = data.data() + sizeof error;
    if (offender.find(':') != std::string::npos) {
      sockaddr_in6 in6{};
      in6.sin6_family = AF_INET6;
      inet_pton(AF_INET6, offender.c_str(), &in6.sin6_addr);
      std::memcpy(address, &in6, sizeof in6);
    } else if (!offender.empty()) {
      sockaddr_in in{};
      in.sin_family = AF_INET;
      inet_pton(AF_INET, offender.c_str(), &in.sin_addr);
      std::memcpy(address, &in, sizeof in);
    }
    // Without `keep`, the whole array is written; with it, only its first bytes, to build
    // truncated entries.
    Add(level, type, data.data(), keep.value_or(data.size()));
  }
  // Only the control fields are filled; the tests need no name or data buffers.
  msghdr Message() {
    msghdr message{};
    message.msg_control = buffer_.data();
    message.msg_controllen = used_;
    return message;
  }

 private:
  // Aligned like cmsghdr so that the first header, at offset 0, is one the CMSG macros can read.
  alignas(cmsghdr) std::array<unsigned char, 512> buffer_{};
  std::size_t used_ = 0;
};

// Each case fills a fresh Control, reads it back, and checks the TTL found (0 when none) and the
// queued error with its origin, type and offender.
TEST(IcmpAncillary, ControlMessagesAsTheKernelLaysThemOut) {
  struct Case {
    const char* label;
    void (*fill)(Control&);
    int ttl;
    bool error;
    std::uint8_t origin, type;
    const char* offender;
  } cases[] = {
      {"IPv4 TTL", [](Control& c) { c.AddInt(IPPROTO_IP, IP_TTL, 63); }, 63, false, 0, 0, ""},
      {"IPv6 hop limit", [](Control& c) { c.AddInt(IPPROTO_IPV6, IPV6_HOPLIMIT, 255); }, 255, false,
       0, 0, ""},
      {"IPv4 time exceeded with its TTL",
       [](Control& c) {
         c.AddError(IPPROTO_IP, IP_RECVERR, SO_EE_ORIGIN_ICMP, 11, "10.66.1.1");
         c.AddInt(IPPROTO_IP, IP_TTL, 64);
       },
       64, true, SO_EE_ORIGIN_ICMP, 11, "10.66.1.1"},
      {"IPv6 unreachable after its hop limit",
       [](Control& c) {
         c.AddInt(IPPROTO_IPV6, IPV6_HOPLIMIT, 62);
         c.AddError(IPPROTO_IPV6, IPV6_RECVERR, SO_EE_ORIGIN_ICMP6, 1, "fd66:1::1");
       },
       62, true, SO_EE_ORIGIN_ICMP6, 1, "fd66:1::1"},
      {"a local error names no offender",
       [](Control& c) { c.AddError(IPPROTO_IP, IP_RECVERR, SO_EE_ORIGIN_LOCAL, 0, ""); }, 0, true,
       SO_EE_ORIGIN_LOCAL, 0, ""},
      {"an offender cut short is none",
       [](Control& c) {
         // Keeping 12 bytes of the 28-byte sockaddr_in6 keeps its family, port, flow info and only
         // 4 of the 16 address bytes. The error is still reported, but with no offender.
         c.AddError(IPPROTO_IPV6, IPV6_RECVERR, SO_EE_ORIGIN_ICMP6, 3, "fd66:1::1",
                    sizeof(sock_extended_err) + 12);
       },
       0, true, SO_EE_ORIGIN_ICMP6, 3, ""},
      {"an error cut short is passed over",
       [](Control& c) {
         // Eight bytes is less than a sock_extended_err, so the entry is dropped entirely: no
         // error, TTL 0.
         c.AddError(IPPROTO_IP, IP_RECVERR, SO_EE_ORIGIN_ICMP, 11, "10.66.1.1", 8);
       },
       0, false, 0, 0, ""},
      {"a TTL cut short is passed over",
       [](Control& c) {
         const std::uint8_t one = 9;
         // One byte is less than the int a TTL takes, so it is ignored and the TTL stays 0.
         c.Add(IPPROTO_IP, IP_TTL, &one, 1);
       },
       0, false, 0, 0, ""},
      {"other control messages are passed over",
       [](Control& c) {
         // Messages of other levels and types are skipped, and the IP_TTL after them is still
         // read, giving 1.
         c.AddInt(SOL_SOCKET, SO_MARK, 7);
         c.AddInt(IPPROTO_IP, IP_TOS, 0);
         c.AddInt(IPPROTO_IP, IP_TTL, 1);
       },
       1, false, 0, 0, ""},
      {"none", [](Control&) {}, 0, false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Control control;
    c.fill(control);
    const msghdr message = control.Message();
    const IcmpAncillary ancillary = ReadIcmpAncillary(message);
    EXPECT_EQ(ancillary.ttl, c.ttl);
    ASSERT_EQ(ancillary.error.has_value(), c.error);
    if (!c.error) continue;
    EXPECT_EQ(ancillary.error->origin, c.origin);
    EXPECT_EQ(ancillary.error->type, c.type);
    EXPECT_EQ(ancillary.error->offender, c.offender);
  }
}

using Bytes = std::vector<std::uint8_t>;

// The request as the error quotes it, from its ICMP header on, cut to `size` bytes.
Bytes Quoted(bool ipv6, std::uint16_t id, std::uint16_t seq, std::size_t size = 52) {
  // The request is built with no text; the default cut of 52 bytes is the length a whole request
  // is counted with in the byte totals below.
  const auto request = ipv6 ? BuildEchoRequestV6(id, seq, 0, "") : BuildEchoRequest(id, seq, 0, "");
  return Bytes(request.begin(), request.begin() + static_cast<long>(size));
}

IcmpAncillary Queued(std::uint8_t origin, std::uint8_t type, const std::string& offender,
                     std::uint8_t ttl = 64) {
  // The ancillary data as ReadIcmpAncillary returns it, with TTL 64 unless given. An offender of
  // "" marks an error that names none.
  return {ttl, QueuedIcmpError{origin, type, 0, offender}};
}

// BytesReceived is rebuilt as IP header + ICMP header + the quoted request's IP header + the
// quote. For IPv4: 20+8+20+52 = 100, or 56 when only 8 bytes are quoted. For IPv6: 40+8+40+52 =
// 140. ICMPv6 uses type 3 for time exceeded and 1 for unreachable, where IPv4 uses 11 and 3.
TEST(IcmpErrorQueue, ErrorsThatAnswerTheRequest) {
  struct Case {
    const char* label;
    IcmpAncillary ancillary;
    Bytes quoted;
    EchoOutcome kind;
    int bytes;  // IP header, ICMP header, the request's IP header, the quote
  } cases[] = {
      {"IPv4 time exceeded", Queued(SO_EE_ORIGIN_ICMP, 11, "10.66.1.1"), Quoted(false, kId, kSeq),
       EchoOutcome::kTtlExceeded, 20 + 8 + 20 + 52},
      {"IPv4 unreachable", Queued(SO_EE_ORIGIN_ICMP, 3, "10.66.1.1"), Quoted(false, kId, kSeq),
       EchoOutcome::kDestinationUnreachable, 100},
      {"IPv4, the request quoted only to its first 8 bytes",
       Queued(SO_EE_ORIGIN_ICMP, 11, "10.66.1.1"), Quoted(false, kId, kSeq, 8),
       EchoOutcome::kTtlExceeded, 56},
      {"IPv6 time exceeded", Queued(SO_EE_ORIGIN_ICMP6, 3, "fd66:1::1"), Quoted(true, kId, kSeq),
       EchoOutcome::kTtlExceeded, 40 + 8 + 40 + 52},
      {"IPv6 unreachable", Queued(SO_EE_ORIGIN_ICMP6, 1, "fd66:1::1"), Quoted(true, kId, kSeq),
       EchoOutcome::kDestinationUnreachable, 140},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EchoReply reply;
    ASSERT_TRUE(DecodeQueuedAnswer(c.ancillary, c.quoted, kId, kSeq, &reply));
    EXPECT_EQ(reply.ReplyKind, c.kind);
    // Type and source come from the queued error, the TTL from the control message beside it, and
    // the sequence from the quote.
    EXPECT_EQ(reply.MessageType, c.ancillary.error->type);
    EXPECT_EQ(reply.SourceAddress, c.ancillary.error->offender);
    EXPECT_EQ(reply.ReplyTtl, 64);
    EXPECT_EQ(reply.SequenceNumber, kSeq);
    EXPECT_EQ(reply.BytesReceived, c.bytes);
  }
  // Without a TTL beside the error the reply says 0, as the raw socket's header never does.
  EchoReply reply;
  ASSERT_TRUE(DecodeQueuedAnswer(Queued(SO_EE_ORIGIN_ICMP, 11, "10.66.1.1", 0),
                                 Quoted(false, kId, kSeq), kId, kSeq, &reply));
  EXPECT_EQ(reply.ReplyTtl, 0);
}

// Each entry must return false and leave the reply as it was, checked through the "untouched"
// source address. Covered: a quote that fails to match identifier or sequence, is under 8 bytes,
// is not a request, or is of the other family; ICMP types other than time exceeded and
// unreachable; a local origin; a missing offender; and no error at all.
TEST(IcmpErrorQueue, EntriesThatAnswerNothingArePassedOver) {
  struct Case {
    const char* label;
    IcmpAncillary ancillary;
    Bytes quoted;
  } cases[] = {
      {"another sequence", Queued(SO_EE_ORIGIN_ICMP, 11, "10.66.1.1"),
       Quoted(false, kId, kSeq + 1)},
      {"another identifier", Queued(SO_EE_ORIGIN_ICMP6, 3, "fd66:1::1"),
       Quoted(true, kId ^ 0x0100, kSeq)},
      {"a quote shorter than the echo header", Queued(SO_EE_ORIGIN_ICMP, 11, "10.66.1.1"),
       Quoted(false, kId, kSeq, 7)},
      {"a quote of an echo reply", Queued(SO_EE_ORIGIN_ICMP, 11, "10.66.1.1"),
       [] {
         Bytes quoted = Quoted(false, kId, kSeq);
         // Setting the first byte, the ICMP type, to echo reply makes the quote no longer one of
         // our requests.
         quoted[0] = kIcmpEchoReply;
         return quoted;
       }()},
      {"an IPv6 error quoting an IPv4 request", Queued(SO_EE_ORIGIN_ICMP6, 3, "fd66:1::1"),
       Quoted(false, kId, kSeq)},
      {"source quench", Queued(SO_EE_ORIGIN_ICMP, 4, "10.66.1.1"), Quoted(false, kId, kSeq)},
      {"redirect", Queued(SO_EE_ORIGIN_ICMP, 5, "10.66.1.1"), Quoted(false, kId, kSeq)},
      {"parameter problem", Queued(SO_EE_ORIGIN_ICMP, 12, "10.66.1.1"), Quoted(false, kId, kSeq)},
      {"IPv6 packet too big", Queued(SO_EE_ORIGIN_ICMP6, 2, "fd66:1::1"), Quoted(true, kId, kSeq)},
      {"a local error", Queued(SO_EE_ORIGIN_LOCAL, 0, ""), Quoted(false, kId, kSeq)},
      {"an ICMP error naming no offender", Queued(SO_EE_ORIGIN_ICMP, 11, ""),
       Quoted(false, kId, kSeq)},
      {"no queued error at all", IcmpAncillary{64, std::nullopt}, Quoted(false, kId, kSeq)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EchoReply reply;
    reply.SourceAddress = "untouched";
    EXPECT_FALSE(DecodeQueuedAnswer(c.ancillary, c.quoted, kId, kSeq, &reply));
    EXPECT_EQ(reply.SourceAddress, "untouched");
  }
}

TEST(IcmpErrorQueue, EchoRepliesWithoutTheirIPv4Header) {
  const auto request = BuildEchoRequest(kId, kSeq, 0, "text");
  Bytes message(request.begin(), request.end());
  message[0] = kIcmpEchoReply;
  EchoReply reply;
  // A datagram socket hands the ICMP message without an IP header, so the source and TTL are
  // passed in separately.
  ASSERT_TRUE(DecodeEchoMessage(message, "10.66.2.2", 63, kId, kSeq, &reply));
  EXPECT_EQ(reply.ReplyKind, EchoOutcome::kEchoReply);
  EXPECT_EQ(reply.SourceAddress, "10.66.2.2");
  EXPECT_EQ(reply.ReplyTtl, 63);
  EXPECT_EQ(reply.BytesReceived, 72);  // as a raw socket counts it: the header and 52 bytes
  // The same reply, checked against another sequence, is rejected with false.
  EXPECT_FALSE(DecodeEchoMessage(message, "10.66.2.2", 63, kId, kSeq + 1, &reply));
  // Unlike a mismatch, a message shorter than the 8-byte ICMP header throws EIcmpError.
  EXPECT_THROW(DecodeEchoMessage(Bytes(7, 0), "10.66.2.2", 63, kId, kSeq, &reply), EIcmpError);
}

}  // namespace
}  // namespace tattlo
