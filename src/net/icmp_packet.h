// ICMP echo on the wire: the 52-byte request and the reading of answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "net/net_errors.h"

namespace tattlo {

inline constexpr std::size_t kEchoRequestSize = 52;
inline constexpr std::size_t kEchoDataSize = 32;
// Raw IPv4 sockets deliver the whole datagram; answers are read into a buffer this large.
inline constexpr std::size_t kEchoAnswerBufferSize = 1024;
// An IPv4 header without options: what a reply counts for the header a socket did not
// deliver.
inline constexpr std::size_t kIPv4HeaderSize = 20;

inline constexpr std::uint8_t kIcmpEchoReply = 0;
inline constexpr std::uint8_t kIcmpDestinationUnreachable = 3;
inline constexpr std::uint8_t kIcmpEchoRequest = 8;
inline constexpr std::uint8_t kIcmpTimeExceeded = 11;

// ICMPv6 (RFC 4443) types.
inline constexpr std::uint8_t kIcmp6DestinationUnreachable = 1;
inline constexpr std::uint8_t kIcmp6TimeExceeded = 3;
inline constexpr std::uint8_t kIcmp6EchoRequest = 128;
inline constexpr std::uint8_t kIcmp6EchoReply = 129;
// The IPv6 header a raw ICMPv6 socket does not deliver.
inline constexpr std::size_t kIPv6HeaderSize = 40;

// What answered a ping (the reply's `ReplyKind`).
enum class EchoOutcome { kEchoReply, kTimedOut, kDestinationUnreachable, kTtlExceeded };

// The outcome of one ping.
struct EchoReply {
  std::int32_t BytesReceived = 0;  // IP header included; 0 when nothing came
  std::string SourceAddress = "0.0.0.0";
  std::uint8_t MessageType = 0;
  std::uint16_t SequenceNumber = 0;
  std::uint32_t RoundTripMs = 0;
  std::uint8_t ReplyTtl = 0;
  EchoOutcome ReplyKind = EchoOutcome::kTimedOut;
};

// An answer that cannot be read as one of the echo answers.
class EIcmpError : public ENetError {
 public:
  using ENetError::ENetError;
};

// RFC 1071 Internet checksum: the one's complement of the one's-complement sum of 16-bit
// words in network order.
std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes);

// The echo request. Identifier, sequence and tick are stored least significant byte first
// (the same order in which answers are read back); the data is the text cut at 32 bytes,
// padded with "E".
std::array<std::uint8_t, kEchoRequestSize> BuildEchoRequest(std::uint16_t identifier,
                                                            std::uint16_t sequence,
                                                            std::uint32_t tick,
                                                            std::string_view text);

// The ICMPv6 echo request: the same layout with type 128 and the checksum left to the
// kernel, which computes it over the IPv6 pseudo-header on every raw ICMPv6 socket.
std::array<std::uint8_t, kEchoRequestSize> BuildEchoRequestV6(std::uint16_t identifier,
                                                              std::uint16_t sequence,
                                                              std::uint32_t tick,
                                                              std::string_view text);

// The identifier this process puts into its requests: the low 16 bits of the process id.
std::uint16_t EchoIdentifier();

// Reads one received IPv4 datagram (n bytes of buffer). Returns true with *reply filled
// when the datagram answers the request with this identifier and sequence number (an echo
// reply, or a time exceeded / destination unreachable quoting the request), false when it
// belongs to someone else or is an echo request (our own, read back on loopback, is no
// answer). n = 0 means nothing came: the outcome is timed out. Raises EIcmpError for a
// datagram shorter than its header plus 8 bytes and for ICMP types other than echo
// reply/request, destination unreachable and time exceeded.
bool DecodeEchoAnswer(std::span<const std::uint8_t> datagram, std::uint16_t identifier,
                      std::uint16_t sequence, EchoReply* reply);

// Reads one ICMP message as an ICMP datagram socket delivers it: without the IPv4 header,
// with the source address and time-to-live the kernel reported beside it (0 when it gave
// none). Otherwise as DecodeEchoAnswer; BytesReceived counts a header without options.
bool DecodeEchoMessage(std::span<const std::uint8_t> message, const std::string& source,
                       std::uint8_t ttl, std::uint16_t identifier, std::uint16_t sequence,
                       EchoReply* reply);

// Reads one ICMPv6 message as an ICMPv6 socket (raw or datagram) delivers it (no IPv6 header), with
// the source address and hop limit the kernel reported beside it. Returns true with *reply filled
// when it answers the request with this identifier and sequence number (echo reply, or time
// exceeded / destination unreachable quoting the request), false when it belongs to someone else.
// The reply counts the IPv6 header in BytesReceived and gives the hop limit as ReplyTtl. Raises
// EIcmpError for a message shorter than 8 bytes and for other types.
bool DecodeEchoAnswerV6(std::span<const std::uint8_t> message, const std::string& source,
                        std::uint8_t hop_limit, std::uint16_t identifier, std::uint16_t sequence,
                        EchoReply* reply);

// Milliseconds from an earlier reading of the 32-bit tick (TickCount) to a later one,
// across a wrap of the counter.
std::uint32_t TickDifference(std::uint32_t earlier, std::uint32_t later);

// The user's name for a reply kind, as the ping command prints it.
std::string_view EchoOutcomeName(EchoOutcome kind);

}  // namespace tattlo
