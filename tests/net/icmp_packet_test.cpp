// The echo request's bytes and the reading of crafted answer datagrams.
#include "net/icmp_packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tattlo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The identifier and sequence have two different nonzero bytes each (0x34/0x12 and 0xA1/0x0D for
// 3489), so a swapped byte order shows up as a wrong value.
constexpr std::uint16_t kId = 0x1234;
constexpr std::uint16_t kSeq = 3489;

// One's-complement sum of 16-bit network-order words, folded.
std::uint32_t OnesComplementSum(const std::uint8_t* bytes, std::size_t n) {
  std::uint32_t sum = 0;
  // Sums whole big-endian words and skips a trailing odd byte, which is enough for the even-length
  // 52-byte requests; the fold adds carries back in, e.g. 0x2DDF0 becomes 0xDDF0 + 2 = 0xDDF2.
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += (bytes[i] << 8) | bytes[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum;
}

// An IPv4 header of 20 bytes plus options_words * 4, from source with ttl and protocol.
Bytes IpHeader(const std::string& source, std::uint8_t ttl, int options_words = 0,
               std::uint8_t protocol = 1) {
  // Only version and header length, TTL, protocol and source are set; the checksum and destination
  // stay zero. The length nibble counts 4-byte words, e.g. options_words 2 gives 0x47 and 28
  // bytes.
  Bytes header(20 + options_words * 4, 0);
  header[0] = static_cast<std::uint8_t>(0x40 | (5 + options_words));
  header[8] = ttl;
  header[9] = protocol;
  unsigned a, b, c, d;
  std::sscanf(source.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
  header[12] = a, header[13] = b, header[14] = c, header[15] = d;
  return header;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// An ICMP header of the given type with identifier and sequence little-endian.
Bytes Icmp(std::uint8_t type, std::uint16_t id = 0, std::uint16_t seq = 0) {
  // The checksum is left zero, and identifier and sequence are written low byte first, matching
  // what BuildEchoRequest produces.
  return Bytes{type,
               0,
               0,
               0,
               static_cast<std::uint8_t>(id),
               static_cast<std::uint8_t>(id >> 8),
               static_cast<std::uint8_t>(seq),
               static_cast<std::uint8_t>(seq >> 8)};
}

Bytes Request(std::uint16_t id, std::uint16_t seq) {
  const auto request = BuildEchoRequest(id, seq, 0, "");
  return Bytes(request.begin(), request.end());
}

// A router's ICMP error quoting our request (its IP header and the request's start).
Bytes ErrorQuoting(std::uint8_t type, const std::string& router, std::uint8_t ttl, std::uint16_t id,
                   std::uint16_t seq, int outer_options = 0, int inner_options = 0) {
  // Only the first 8 bytes of our request are quoted: type, code, checksum, identifier and
  // sequence.
  Bytes quoted = Request(id, seq);
  quoted.resize(8);
  // The layout is outer IP header, 8-byte error header, then the quoted IP header (protocol 1) and
  // the quote. With no options, the quoted protocol byte sits at 20 + 8 + 9 = 37.
  return Concat({IpHeader(router, ttl, outer_options), Icmp(type),
                 IpHeader("10.0.0.1", 1, inner_options), quoted});
}

TEST(IcmpEchoRequest, HoldsTypeIdentifierSequenceTickAndEData) {
  // The 52 bytes are an 8-byte header, the tick in 4 bytes low first (0x01020304 gives 4,3,2,1), 8
  // zero bytes and 32 data bytes.
  const auto packet = BuildEchoRequest(0xBEEF, 3489, 0x01020304, "");
  ASSERT_EQ(packet.size(), 52u);
  EXPECT_EQ(packet[0], 8);
  EXPECT_EQ(packet[1], 0);
  EXPECT_EQ(packet[4], 0xEF);  // least significant byte first
  EXPECT_EQ(packet[5], 0xBE);
  EXPECT_EQ(packet[6], 3489 & 0xFF);
  EXPECT_EQ(packet[7], 3489 >> 8);
  EXPECT_EQ(Bytes(packet.begin() + 8, packet.begin() + 12), (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(Bytes(packet.begin() + 12, packet.begin() + 20), Bytes(8, 0));
  EXPECT_EQ(std::string(packet.begin() + 20, packet.end()), std::string(32, 'E'));
}

TEST(IcmpEchoRequest, DataIsTheTextPaddedWithEAndCutAt32Bytes) {
  struct Case {
    std::string text, data;
  } cases[] = {
      {"abc", "abc" + std::string(29, 'E')},
      {std::string(32, 'x'), std::string(32, 'x')},
      {std::string(40, 'y') + "z", std::string(32, 'y')},
      {std::string("a\0b", 3), std::string("a\0b", 3) + std::string(29, 'E')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto packet = BuildEchoRequest(1, 2, 3, c.text);
    EXPECT_EQ(std::string(packet.begin() + 20, packet.end()), c.data);
  }
}

TEST(IcmpEchoRequest, ChecksumMakesTheSumOfAll52BytesFFFF) {
  // All-ones identifier and tick force many carries. A correct checksum makes the folded sum of
  // every byte, checksum included, equal 0xFFFF.
  for (std::uint16_t seq : {0, 1, 3489, 65535}) {
    for (const char* text : {"", "hello", "\xff\xff\xff"}) {
      SCOPED_TRACE(std::to_string(seq) + text);
      const auto packet = BuildEchoRequest(0xFFFF, seq, 0xFFFFFFFF, text);
      EXPECT_EQ(OnesComplementSum(packet.data(), packet.size()), 0xFFFFu);
    }
  }
}

TEST(IcmpEchoRequest, InternetChecksumOfTheRfc1071Example) {
  // The words 0x0001 + 0xF203 + 0xF4F5 + 0xF6F7 add up to 0x2DDF0, which folds to 0xDDF2; the
  // checksum is its complement.
  const Bytes example{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  EXPECT_EQ(InternetChecksum(example), static_cast<std::uint16_t>(~0xddf2));
  const Bytes odd{0x01, 0x02, 0x03};  // the last byte is padded with zero
  EXPECT_EQ(InternetChecksum(odd), static_cast<std::uint16_t>(~(0x0102 + 0x0300)));
}

TEST(IcmpEchoDecode, AnswersThatBelongToTheRequest) {
  struct Case {
    const char* label;
    // The source and TTL come from the outer IP header, and BytesReceived counts the whole
    // datagram. The option cases check that both the outer and the quoted header lengths are taken
    // from their length nibbles.
    Bytes datagram;
    EchoOutcome kind;
    std::uint8_t type;
    std::string source;
    std::uint8_t ttl;
  } cases[] = {
      {"echo reply", Concat({IpHeader("192.0.2.7", 57), Icmp(0, kId, kSeq), Bytes(44, 'E')}),
       EchoOutcome::kEchoReply, 0, "192.0.2.7", 57},
      {"time exceeded", ErrorQuoting(11, "10.1.2.3", 254, kId, kSeq), EchoOutcome::kTtlExceeded, 11,
       "10.1.2.3", 254},
      {"unreachable", ErrorQuoting(3, "10.9.9.9", 61, kId, kSeq),
       EchoOutcome::kDestinationUnreachable, 3, "10.9.9.9", 61},
      {"options outside, none inside", ErrorQuoting(11, "10.1.2.4", 9, kId, kSeq, 2, 0),
       EchoOutcome::kTtlExceeded, 11, "10.1.2.4", 9},
      {"options inside, none outside", ErrorQuoting(3, "10.1.2.5", 9, kId, kSeq, 0, 3),
       EchoOutcome::kDestinationUnreachable, 3, "10.1.2.5", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EchoReply reply;
    ASSERT_TRUE(DecodeEchoAnswer(c.datagram, kId, kSeq, &reply));
    EXPECT_EQ(reply.ReplyKind, c.kind);
    EXPECT_EQ(reply.MessageType, c.type);
    EXPECT_EQ(reply.SourceAddress, c.source);
    EXPECT_EQ(reply.ReplyTtl, c.ttl);
    EXPECT_EQ(reply.SequenceNumber, kSeq);
    EXPECT_EQ(reply.BytesReceived, static_cast<std::int32_t>(c.datagram.size()));
  }
}

TEST(IcmpEchoDecode, ForeignDatagramsAreSkipped) {
  Bytes quoted_udp = ErrorQuoting(11, "10.1.2.3", 64, kId, kSeq);
  // Byte 37 is the quoted header's protocol field (see ErrorQuoting); 17 makes the quote a UDP
  // datagram, which cannot be our request.
  quoted_udp[20 + 8 + 9] = 17;  // the quoted datagram is UDP, not our request
  Bytes cut_quote = ErrorQuoting(11, "10.1.2.3", 64, kId, kSeq);
  // Cutting 2 bytes leaves a 6-byte quote, so the quoted sequence can no longer be read.
  cut_quote.resize(cut_quote.size() - 2);
  struct Case {
    const char* label;
    Bytes datagram;
  } cases[] = {
      {"reply with another sequence", Concat({IpHeader("192.0.2.7", 57), Icmp(0, kId, kSeq + 1)})},
      {"reply of another process", Concat({IpHeader("192.0.2.7", 57), Icmp(0, kId + 1, kSeq)})},
      // Pinging the own machine: the raw socket reads back the request itself, with our
      // identifier and sequence. It is no answer; the kernel's echo reply comes after it.
      {"own request read back", Concat({IpHeader("127.0.0.1", 128), Request(kId, kSeq)})},
      {"another program's request", Concat({IpHeader("127.0.0.1", 64), Request(kId + 1, kSeq)})},
      {"time exceeded for another sequence", ErrorQuoting(11, "10.1.2.3", 64, kId, kSeq - 1)},
      {"unreachable for another process", ErrorQuoting(3, "10.1.2.3", 64, kId + 1, kSeq)},
      {"time exceeded quoting UDP", quoted_udp},
      {"quote cut short", cut_quote},
      {"error with no quote", Concat({IpHeader("10.1.2.3", 64), Icmp(11)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EchoReply reply;
    reply.SourceAddress = "untouched";
    // A foreign datagram returns false and writes nothing into the reply, so a caller can keep
    // reading into the same object.
    EXPECT_FALSE(DecodeEchoAnswer(c.datagram, kId, kSeq, &reply));
    EXPECT_EQ(reply.SourceAddress, "untouched");
  }
}

TEST(IcmpEchoDecode, NothingReceivedIsTimedOutWithTheRequestsSequence) {
  EchoReply reply;
  reply.SourceAddress = "10.0.0.1";
  reply.ReplyTtl = 9;
  ASSERT_TRUE(DecodeEchoAnswer({}, kId, 4711, &reply));
  EXPECT_EQ(reply.ReplyKind, EchoOutcome::kTimedOut);
  EXPECT_EQ(reply.SourceAddress, "0.0.0.0");
  EXPECT_EQ(reply.SequenceNumber, 4711);
  EXPECT_EQ(reply.BytesReceived, 0);
  EXPECT_EQ(reply.MessageType, 0);
  EXPECT_EQ(reply.ReplyTtl, 0);
}

TEST(IcmpEchoDecode, UnreadableDatagramsRaiseTheirErrors) {
  Bytes bad_header_length = Concat({IpHeader("10.0.0.1", 1), Icmp(0, kId, kSeq)});
  // The length nibble 2 means 8 bytes of header, too short to reach the source address at bytes 12
  // to 15.
  bad_header_length[0] = 0x42;  // 8 bytes of header cannot hold the addresses
  struct Case {
    const char* label;
    Bytes datagram;
    const char* message;
  } cases[] = {
      {"header only", IpHeader("10.0.0.1", 1), "Not enough bytes received"},
      {"7 bytes of ICMP", Concat({IpHeader("10.0.0.1", 1), Bytes(7, 0)}),
       "Not enough bytes received"},
      {"options make the header longer than the datagram",
       Concat({IpHeader("10.0.0.1", 1, 10), Bytes(4, 0)}), "Not enough bytes received"},
      {"one byte", Bytes{0x45}, "Not enough bytes received"},
      {"header length below 20", bad_header_length, "Not enough bytes received"},
      {"redirect", Concat({IpHeader("10.0.0.1", 1), Icmp(5, kId, kSeq)}),
       "Non-echo type response received"},
      {"source quench", ErrorQuoting(4, "10.0.0.1", 1, kId, kSeq),
       "Non-echo type response received"},
      {"timestamp reply", Concat({IpHeader("10.0.0.1", 1), Icmp(14, kId, kSeq)}),
       "Non-echo type response received"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EchoReply reply;
    try {
      DecodeEchoAnswer(c.datagram, kId, kSeq, &reply);
      ADD_FAILURE() << "no error";
    } catch (const EIcmpError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(IcmpTick, DifferenceAcrossTheWrapOfTheCounter) {
  struct Case {
    std::uint32_t earlier, later, difference;
  } cases[] = {
      {0, 0, 0},
      {100, 350, 250},
      {4294967295u, 4294967295u, 0},
      {4294967290u, 10, 15},  // the counter wrapped: (4294967295 - E) + L
      {1, 0, 4294967294u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.earlier) + " -> " + std::to_string(c.later));
    EXPECT_EQ(TickDifference(c.earlier, c.later), c.difference);
  }
}

// An IPv6 header of 40 bytes whose next header is `next` (58: ICMPv6).
Bytes Ipv6Header(std::uint8_t next = 58) {
  // Only the version nibble and the next-header byte are set; the payload length and addresses
  // stay zero.
  Bytes header(40, 0);
  header[0] = 0x60;
  header[6] = next;
  return header;
}

Bytes RequestV6(std::uint16_t id, std::uint16_t seq) {
  const auto request = BuildEchoRequestV6(id, seq, 0, "");
  return Bytes(request.begin(), request.end());
}

TEST(Icmp6Packet, TheRequestLeavesTheChecksumToTheKernel) {
  const Bytes v4 = Request(kId, kSeq);
  const Bytes v6 = RequestV6(kId, kSeq);
  EXPECT_EQ(v6[0], kIcmp6EchoRequest);
  EXPECT_EQ(v6[2], 0);
  EXPECT_EQ(v6[3], 0);
  // From byte 4 on, identifier, sequence, tick, zero bytes and data equal the IPv4 request. The
  // checksum bytes stay zero.
  EXPECT_TRUE(std::equal(v4.begin() + 4, v4.end(), v6.begin() + 4));
}

TEST(Icmp6Packet, AnswersThatBelongToTheRequest) {
  struct Case {
    const char* label;
    Bytes message;
    bool ours;
    EchoOutcome kind;
  };
  const Case cases[] = {
      {"echo reply", Icmp(kIcmp6EchoReply, kId, kSeq), true, EchoOutcome::kEchoReply},
      {"echo reply of another program", Icmp(kIcmp6EchoReply, kId + 1, kSeq), false, {}},
      {"echo reply to an older request", Icmp(kIcmp6EchoReply, kId, kSeq - 1), false, {}},
      {"own request read back", RequestV6(kId, kSeq), false, {}},
      {"time exceeded quoting the request",
       Concat({Icmp(kIcmp6TimeExceeded), Ipv6Header(), RequestV6(kId, kSeq)}), true,
       EchoOutcome::kTtlExceeded},
      {"unreachable quoting the request",
       Concat({Icmp(kIcmp6DestinationUnreachable), Ipv6Header(), RequestV6(kId, kSeq)}), true,
       EchoOutcome::kDestinationUnreachable},
      {"time exceeded quoting someone else's request",
       Concat({Icmp(kIcmp6TimeExceeded), Ipv6Header(), RequestV6(kId, kSeq + 1)}),
       false,
       {}},
      {"time exceeded quoting UDP",
       Concat({Icmp(kIcmp6TimeExceeded), Ipv6Header(17), RequestV6(kId, kSeq)}),
       false,
       {}},
      {"time exceeded with the quote cut short",
       Concat({Icmp(kIcmp6TimeExceeded), Ipv6Header(), Bytes{128, 0, 0, 0, 0x34}}),
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EchoReply reply;
    // The message starts at the ICMPv6 header; source and hop limit come in as arguments.
    // BytesReceived adds 40 for the IPv6 header it does not contain, e.g. an 8-byte reply counts
    // 48.
    ASSERT_EQ(DecodeEchoAnswerV6(c.message, "fd66:1::1", 63, kId, kSeq, &reply), c.ours);
    if (!c.ours) continue;
    EXPECT_EQ(reply.ReplyKind, c.kind);
    EXPECT_EQ(reply.SourceAddress, "fd66:1::1");
    EXPECT_EQ(reply.ReplyTtl, 63);
    EXPECT_EQ(reply.MessageType, c.message[0]);
    EXPECT_EQ(reply.SequenceNumber, kSeq);
    EXPECT_EQ(reply.BytesReceived, static_cast<std::int32_t>(c.message.size() + 40));
  }
}

TEST(Icmp6Packet, UnreadableMessagesAreErrors) {
  EchoReply reply;
  // Seven bytes end one byte before the sequence's high byte, so even a plausible reply header is
  // too short.
  for (const Bytes& message : {Bytes{}, Bytes{129, 0, 0, 0, 0x34, 0x12, 0xA1}}) {
    EXPECT_THROW(
        {
          try {
            DecodeEchoAnswerV6(message, "::1", 64, kId, kSeq, &reply);
          } catch (const EIcmpError& error) {
            EXPECT_STREQ(error.what(), "Not enough bytes received");
            // Rethrowing after the message check lets EXPECT_THROW still see the EIcmpError.
            throw;
          }
        },
        EIcmpError);
  }
  // Packet too big, neighbour solicitation: not an answer to an echo request.
  for (std::uint8_t type : {2, 135}) {
    SCOPED_TRACE(type);
    try {
      // Types that are neither echo replies nor the two error kinds raise an error, even when
      // their identifier and sequence match.
      DecodeEchoAnswerV6(Icmp(type, kId, kSeq), "::1", 64, kId, kSeq, &reply);
      ADD_FAILURE() << "no error";
    } catch (const EIcmpError& error) {
      EXPECT_STREQ(error.what(), "Non-echo type response received");
    }
  }
}

}  // namespace
}  // namespace tattlo
