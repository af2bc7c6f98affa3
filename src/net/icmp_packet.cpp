// Building echo requests and reading what ICMP and ICMPv6 sockets receive.
#include "net/icmp_packet.h"

#include <unistd.h>

#include <algorithm>

namespace tattlo {

namespace {

constexpr std::size_t kIpTtlOffset = 8;
constexpr std::size_t kIpProtocolOffset = 9;
constexpr std::size_t kIpSourceOffset = 12;
constexpr std::size_t kIcmpHeaderSize = 8;
constexpr std::uint8_t kProtocolIcmp = 1;
constexpr std::uint8_t kNextHeaderIcmpV6 = 58;
constexpr std::size_t kIPv6NextHeaderOffset = 6;

void PutLittle16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t GetLittle16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::size_t HeaderLength(std::uint8_t first_byte) { return (first_byte & 0x0Fu) * 4u; }

std::string DottedAddress(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::string text;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(bytes[at + i]);
  }
  return text;
}

// Where the identifier of the request that an ICMP error quotes starts in the message (from
// its ICMP header on), or 0 when the quote is cut short or quotes something other than an
// ICMP message. The quoted IP header is read with its own length: it need not carry the
// options of the outer one.
std::size_t QuotedEchoAt(std::span<const std::uint8_t> message) {
  const std::size_t inner = kIcmpHeaderSize;
  if (inner + 20 > message.size()) return 0;
  const std::size_t inner_length = HeaderLength(message[inner]);
  if (inner_length < 20 || message[inner + kIpProtocolOffset] != kProtocolIcmp) return 0;
  const std::size_t quoted = inner + inner_length;
  if (quoted + kIcmpHeaderSize > message.size()) return 0;
  return quoted + 4;
}

// Reads an ICMP message from its header on, sent by source with the given TTL;
// ip_header_size is what BytesReceived counts for the IPv4 header before it.
bool DecodeIcmpV4(std::span<const std::uint8_t> message, std::size_t ip_header_size,
                  const std::string& source, std::uint8_t ttl, std::uint16_t identifier,
                  std::uint16_t sequence, EchoReply* reply) {
  if (message.size() < kIcmpHeaderSize) throw EIcmpError("Not enough bytes received");
  const std::uint8_t type = message[0];
  EchoOutcome kind;
  std::size_t echo_at;  // where the identifier and sequence of our request stand
  switch (type) {
    case kIcmpEchoReply:
      kind = EchoOutcome::kEchoReply;
      echo_at = 4;
      break;
    case kIcmpEchoRequest:
      // A request is never an answer, even with our identifier and sequence: on loopback the
      // raw socket reads back its own request before the kernel's reply, and taking it would
      // report a host as reached that never answered.
      return false;
    case kIcmpDestinationUnreachable:
      kind = EchoOutcome::kDestinationUnreachable;
      echo_at = QuotedEchoAt(message);
      break;
    case kIcmpTimeExceeded:
      kind = EchoOutcome::kTtlExceeded;
      echo_at = QuotedEchoAt(message);
      break;
    default:
      throw EIcmpError("Non-echo type response received");
  }
  if (echo_at == 0) return false;
  const std::uint16_t found_identifier = GetLittle16(message, echo_at);
  const std::uint16_t found_sequence = GetLittle16(message, echo_at + 2);
  if (found_identifier != identifier || found_sequence != sequence) return false;
  reply->BytesReceived = static_cast<std::int32_t>(ip_header_size + message.size());
  reply->SourceAddress = source;
  reply->MessageType = type;
  reply->SequenceNumber = found_sequence;
  reply->ReplyTtl = ttl;
  reply->ReplyKind = kind;
  return true;
}

}  // namespace

std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) sum += (bytes[i] << 8) | bytes[i + 1];
  if (i < bytes.size()) sum += bytes[i] << 8;
  while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::array<std::uint8_t, kEchoRequestSize> BuildEchoRequest(std::uint16_t identifier,
                                                            std::uint16_t sequence,
                                                            std::uint32_t tick,
                                                            std::string_view text) {
  std::array<std::uint8_t, kEchoRequestSize> packet{};
  packet[0] = kIcmpEchoRequest;
  PutLittle16(&packet[4], identifier);
  PutLittle16(&packet[6], sequence);
  PutLittle16(&packet[8], static_cast<std::uint16_t>(tick));
  PutLittle16(&packet[10], static_cast<std::uint16_t>(tick >> 16));
  std::uint8_t* data = &packet[kEchoRequestSize - kEchoDataSize];
  std::fill(data, data + kEchoDataSize, static_cast<std::uint8_t>('E'));
  std::copy_n(text.begin(), std::min(text.size(), kEchoDataSize), data);
  // The checksum is summed in network order and stored that way, whatever the host order.
  const std::uint16_t checksum = InternetChecksum(packet);
  packet[2] = static_cast<std::uint8_t>(checksum >> 8);
  packet[3] = static_cast<std::uint8_t>(checksum);
  return packet;
}

std::array<std::uint8_t, kEchoRequestSize> BuildEchoRequestV6(std::uint16_t identifier,
                                                              std::uint16_t sequence,
                                                              std::uint32_t tick,
                                                              std::string_view text) {
  auto packet = BuildEchoRequest(identifier, sequence, tick, text);
  packet[0] = kIcmp6EchoRequest;
  packet[2] = 0;
  packet[3] = 0;
  return packet;
}

std::uint16_t EchoIdentifier() { return static_cast<std::uint16_t>(getpid()); }

bool DecodeEchoAnswer(std::span<const std::uint8_t> datagram, std::uint16_t identifier,
                      std::uint16_t sequence, EchoReply* reply) {
  if (datagram.empty()) {
    *reply = EchoReply{};
    reply->SequenceNumber = sequence;
    return true;
  }
  const std::size_t header_length = HeaderLength(datagram[0]);
  // A header length below the minimum (a corrupt first byte) cannot hold the addresses read
  // below; it is as short as a datagram can be.
  if (header_length < 20 || header_length + kIcmpHeaderSize > datagram.size()) {
    throw EIcmpError("Not enough bytes received");
  }
  return DecodeIcmpV4(datagram.subspan(header_length), header_length,
                      DottedAddress(datagram, kIpSourceOffset), datagram[kIpTtlOffset], identifier,
                      sequence, reply);
}

bool DecodeEchoMessage(std::span<const std::uint8_t> message, const std::string& source,
                       std::uint8_t ttl, std::uint16_t identifier, std::uint16_t sequence,
                       EchoReply* reply) {
  return DecodeIcmpV4(message, kIPv4HeaderSize, source, ttl, identifier, sequence, reply);
}

bool DecodeEchoAnswerV6(std::span<const std::uint8_t> message, const std::string& source,
                        std::uint8_t hop_limit, std::uint16_t identifier, std::uint16_t sequence,
                        EchoReply* reply) {
  if (message.size() < kIcmpHeaderSize) throw EIcmpError("Not enough bytes received");
  const std::uint8_t type = message[0];
  EchoOutcome kind;
  std::size_t echo_at = 0;  // where the identifier and sequence of our request stand
  // An error quotes the request after its own 8-byte header: the IPv6 header of the
  // request, then the echo request itself. Requests carry no extension headers.
  const std::size_t quoted = kIcmpHeaderSize + kIPv6HeaderSize;
  const bool quotes_echo = message.size() >= quoted + kIcmpHeaderSize &&
                           message[kIcmpHeaderSize + kIPv6NextHeaderOffset] == kNextHeaderIcmpV6 &&
                           message[quoted] == kIcmp6EchoRequest;
  switch (type) {
    case kIcmp6EchoReply:
      kind = EchoOutcome::kEchoReply;
      echo_at = 4;
      break;
    case kIcmp6EchoRequest:
      return false;  // never an answer, as for IPv4
    case kIcmp6DestinationUnreachable:
      kind = EchoOutcome::kDestinationUnreachable;
      if (quotes_echo) echo_at = quoted + 4;
      break;
    case kIcmp6TimeExceeded:
      kind = EchoOutcome::kTtlExceeded;
      if (quotes_echo) echo_at = quoted + 4;
      break;
    default:
      throw EIcmpError("Non-echo type response received");
  }
  if (echo_at == 0) return false;
  const std::uint16_t found_identifier = GetLittle16(message, echo_at);
  const std::uint16_t found_sequence = GetLittle16(message, echo_at + 2);
  if (found_identifier != identifier || found_sequence != sequence) return false;
  reply->BytesReceived = static_cast<std::int32_t>(message.size() + kIPv6HeaderSize);
  reply->SourceAddress = source;
  reply->MessageType = type;
  reply->SequenceNumber = found_sequence;
  reply->ReplyTtl = hop_limit;
  reply->ReplyKind = kind;
  return true;
}

std::uint32_t TickDifference(std::uint32_t earlier, std::uint32_t later) {
  if (earlier <= later) return later - earlier;
  return (4294967295u - earlier) + later;
}

std::string_view EchoOutcomeName(EchoOutcome kind) {
  switch (kind) {
    case EchoOutcome::kEchoReply:
      return "echo reply";
    case EchoOutcome::kTimedOut:
      return "timed out";
    case EchoOutcome::kDestinationUnreachable:
      return "destination unreachable";
    case EchoOutcome::kTtlExceeded:
      return "TTL exceeded";
  }
  return "";
}

}  // namespace tattlo
