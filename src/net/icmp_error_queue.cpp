// Reading the control messages and error-queue entries of ICMP datagram sockets.
#include "net/icmp_error_queue.h"

#include <linux/errqueue.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "net/socket_handle.h"

namespace tattlo {

static_assert(kErrorFromIcmp == SO_EE_ORIGIN_ICMP && kErrorFromIcmp6 == SO_EE_ORIGIN_ICMP6);

namespace {

constexpr std::size_t kIcmpHeaderSize = 8;

bool Is(const cmsghdr& c, int level, int type) {
  return c.cmsg_level == level && c.cmsg_type == type;
}

// The data of a control message, and how many bytes of it there are.
std::span<const unsigned char> DataOf(const cmsghdr& c) {
  const std::size_t header = CMSG_LEN(0);
  const std::size_t size = c.cmsg_len > header ? c.cmsg_len - header : 0;
  return {CMSG_DATA(&c), size};
}

QueuedIcmpError ReadError(std::span<const unsigned char> data) {
  sock_extended_err extended{};
  std::memcpy(&extended, data.data(), sizeof extended);
  QueuedIcmpError error{extended.ee_origin, extended.ee_type, extended.ee_code, {}};
  // The offender's address follows the error (SO_EE_OFFENDER), as far as it was delivered.
  sockaddr_storage offender{};
  std::memcpy(&offender, data.data() + sizeof extended,
              std::min(data.size() - sizeof extended, sizeof offender));
  std::string ip;
  std::uint16_t port = 0;
  if (!AddressText(offender, &ip, &port)) ip.clear();
  // A family without the whole address behind it names no one.
  const std::size_t needed =
      offender.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (data.size() - sizeof extended < needed) ip.clear();
  error.offender = ip;
  return error;
}

}  // namespace

IcmpAncillary ReadIcmpAncillary(const msghdr& message) {
  IcmpAncillary ancillary;
  auto& writable = const_cast<msghdr&>(message);  // CMSG_NXTHDR takes no const
  for (cmsghdr* c = CMSG_FIRSTHDR(&writable); c != nullptr; c = CMSG_NXTHDR(&writable, c)) {
    const auto data = DataOf(*c);
    if (Is(*c, IPPROTO_IP, IP_TTL) || Is(*c, IPPROTO_IPV6, IPV6_HOPLIMIT)) {
      int ttl = 0;
      if (data.size() < sizeof ttl) continue;
      std::memcpy(&ttl, data.data(), sizeof ttl);
      ancillary.ttl = static_cast<std::uint8_t>(std::clamp(ttl, 0, 255));
    } else if (Is(*c, IPPROTO_IP, IP_RECVERR) || Is(*c, IPPROTO_IPV6, IPV6_RECVERR)) {
      if (data.size() < sizeof(sock_extended_err)) continue;
      ancillary.error = ReadError(data);
    }
  }
  return ancillary;
}

bool DecodeQueuedAnswer(const IcmpAncillary& ancillary, std::span<const std::uint8_t> quoted,
                        std::uint16_t identifier, std::uint16_t sequence, EchoReply* reply) {
  if (!ancillary.error) return false;
  const QueuedIcmpError& error = *ancillary.error;
  const bool ipv6 = error.origin == kErrorFromIcmp6;
  // A local error (a send the kernel refused) or an error naming no sender is no answer.
  if ((!ipv6 && error.origin != kErrorFromIcmp) || error.offender.empty()) return false;
  EchoOutcome kind;
  if (error.type == (ipv6 ? kIcmp6TimeExceeded : kIcmpTimeExceeded)) {
    kind = EchoOutcome::kTtlExceeded;
  } else if (error.type == (ipv6 ? kIcmp6DestinationUnreachable : kIcmpDestinationUnreachable)) {
    kind = EchoOutcome::kDestinationUnreachable;
  } else {
    // Redirects, source quench, parameter problems: no answer to a probe, as the raw
    // socket's filter keeps them out.
    return false;
  }
  if (quoted.size() < kIcmpHeaderSize ||
      quoted[0] != (ipv6 ? kIcmp6EchoRequest : kIcmpEchoRequest)) {
    return false;
  }
  // Identifier and sequence are read as every answer reads them: least significant first.
  const auto little16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(quoted[at] | (quoted[at + 1] << 8));
  };
  if (little16(4) != identifier || little16(6) != sequence) return false;
  // The error's IP header, its own ICMP header and the quoted request's IP header came
  // before the quote.
  const std::size_t ip_header = ipv6 ? kIPv6HeaderSize : kIPv4HeaderSize;
  reply->BytesReceived = static_cast<std::int32_t>(2 * ip_header + kIcmpHeaderSize + quoted.size());
  reply->SourceAddress = error.offender;
  reply->MessageType = error.type;
  reply->SequenceNumber = sequence;
  reply->ReplyTtl = ancillary.ttl;
  reply->ReplyKind = kind;
  return true;
}

}  // namespace tattlo
