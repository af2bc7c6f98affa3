// What an ICMP datagram socket hands beside its messages: the time-to-live or hop limit,
// and on its error queue the ICMP error that answered a request, with the router's address.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "net/icmp_packet.h"

namespace tattlo {

// Where a queued error came from (sock_extended_err's ee_origin): an ICMP or ICMPv6
// message; other origins (local errors, time stamps) answer no request.
inline constexpr std::uint8_t kErrorFromIcmp = 2;   // SO_EE_ORIGIN_ICMP
inline constexpr std::uint8_t kErrorFromIcmp6 = 3;  // SO_EE_ORIGIN_ICMP6

// An ICMP error as the kernel queued it for a socket (its sock_extended_err).
struct QueuedIcmpError {
  std::uint8_t origin = 0;  // kErrorFromIcmp, kErrorFromIcmp6 or another origin
  std::uint8_t type = 0;
  std::uint8_t code = 0;
  std::string offender;  // the address that sent it; empty when the kernel names none
};

// The control messages of one received message.
struct IcmpAncillary {
  std::uint8_t ttl = 0;  // time-to-live or hop limit of the message; 0 when not given
  std::optional<QueuedIcmpError> error;
};

// Reads the time-to-live (IP_TTL), the hop limit (IPV6_HOPLIMIT) and a queued error
// (IP_RECVERR, IPV6_RECVERR) from what recvmsg left in message; control messages cut
// short are passed over.
IcmpAncillary ReadIcmpAncillary(const msghdr& message);

// Reads an entry of an ICMP datagram socket's error queue: quoted is what the kernel
// delivers with it, the request the error quotes from its ICMP header on. Returns true with
// *reply filled when it is a time exceeded or destination unreachable sent about the
// request with this identifier and sequence number (source: the offender; TTL: the one
// reported beside it); false for anything else (a local error, other ICMP types, another
// request, a quote too short to tell). BytesReceived counts IP headers without options.
bool DecodeQueuedAnswer(const IcmpAncillary& ancillary, std::span<const std::uint8_t> quoted,
                        std::uint16_t identifier, std::uint16_t sequence, EchoReply* reply);

}  // namespace tattlo
