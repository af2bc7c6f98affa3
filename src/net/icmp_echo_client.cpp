// Sending ICMP echo requests on a raw socket and waiting for the answer that belongs to them.
#include "net/icmp_echo_client.h"

#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "net/socket_stack.h"
#include "net/tick.h"
#include "text/ip_address.h"

namespace tattlo {

namespace {

// Asks the kernel to pass only the ICMP types that can answer a request to the socket.
// Without the filter a router's redirect or another program's timestamp request would end a
// ping with "Non-echo type response received" although it has nothing to do with it, and on
// loopback the socket would read back its own echo request. Where the filter is not
// supported the decoding still passes requests over, so a refusal is no error.
void FilterEchoTypes(int fd) {
  const std::uint32_t wanted =
      (1u << kIcmpEchoReply) | (1u << kIcmpDestinationUnreachable) | (1u << kIcmpTimeExceeded);
  icmp_filter filter{~wanted};
  setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
}

// The same for ICMPv6, where the filter is part of the standard API (RFC 3542). Echo
// requests stay out: a raw ICMPv6 socket would read back its own request on loopback, and
// that is no answer.
void FilterEchoTypesV6(int fd) {
  icmp6_filter filter;
  ICMP6_FILTER_SETBLOCKALL(&filter);
  ICMP6_FILTER_SETPASS(kIcmp6EchoReply, &filter);
  ICMP6_FILTER_SETPASS(kIcmp6DestinationUnreachable, &filter);
  ICMP6_FILTER_SETPASS(kIcmp6TimeExceeded, &filter);
  setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
}

}  // namespace

void IcmpEchoClient::PrepareSocket(int family) {
  if (socket_.HandleAllocated() && socket_.Family() != family) socket_.CloseSocket();
  if (!socket_.HandleAllocated()) {
    if (family == AF_INET6) {
      socket_.AllocateSocket(SOCK_RAW, IPPROTO_ICMPV6, AF_INET6);
      FilterEchoTypesV6(socket_.Handle());
      // The hop limit of each answer comes beside it, as the TTL comes in the IPv4 header.
      socket_.SetSockOpt(IPPROTO_IPV6, IPV6_RECVHOPLIMIT, 1);
    } else {
      socket_.AllocateSocket(SOCK_RAW, IPPROTO_ICMP);
      FilterEchoTypes(socket_.Handle());
    }
  }
  if (family == AF_INET6) {
    socket_.SetSockOpt(IPPROTO_IPV6, IPV6_UNICAST_HOPS, ttl_);
  } else {
    socket_.SetSockOpt(IPPROTO_IP, IP_TTL, ttl_);
  }
}

void IcmpEchoClient::SetTtl(int ttl) {
  ttl_ = ttl;
  PrepareSocket(AddressFamily(host_));
}

void IcmpEchoClient::Ping(std::string_view text, std::uint16_t sequence) {
  if (sequence != 0) sequence_ = sequence;
  const std::uint16_t identifier = EchoIdentifier();
  const std::string address = stack_->ResolveHost(host_);
  const int family = AddressFamily(address);
  const auto request = family == AF_INET6
                           ? BuildEchoRequestV6(identifier, sequence_, TickCount(), text)
                           : BuildEchoRequest(identifier, sequence_, TickCount(), text);
  const std::uint32_t start = TickCount();
  PrepareSocket(family);
  socket_.SendTo(address, port_,
                 std::string_view(reinterpret_cast<const char*>(request.data()), request.size()));
  EchoReply reply = WaitForAnswer(identifier);
  reply.RoundTripMs = TickDifference(start, TickCount());
  socket_.CloseSocket();
  last_reply_ = reply;
  ++sequence_;
}

EchoReply IcmpEchoClient::WaitForAnswer(std::uint16_t identifier) {
  EchoReply reply;
  const int budget = receive_timeout_ms_ > 0 ? receive_timeout_ms_ : 0;
  const std::uint32_t start = TickCount();
  int left = budget;
  for (;;) {
    PrepareSocket(socket_.Family());
    if (!socket_.Readable(left)) break;
    if (ReceiveOne(identifier, &reply)) return reply;
    // Someone else's datagram: wait on for what is left of the time limit, so that busy
    // ICMP traffic does not cut the wait short.
    const std::uint32_t spent = TickDifference(start, TickCount());
    if (spent >= static_cast<std::uint32_t>(budget)) break;
    left = budget - static_cast<int>(spent);
  }
  DecodeEchoAnswer({}, identifier, sequence_, &reply);
  return reply;
}

bool IcmpEchoClient::ReceiveOne(std::uint16_t identifier, EchoReply* reply) {
  std::array<std::uint8_t, kEchoAnswerBufferSize> buffer{};
  if (socket_.Family() != AF_INET6) {
    const long received = socket_.Recv(buffer.data(), buffer.size());
    SocketStack::CheckForSocketError(received);
    return received > 0 &&
           DecodeEchoAnswer(std::span(buffer.data(), static_cast<std::size_t>(received)),
                            identifier, sequence_, reply);
  }
  // ICMPv6 comes without its IPv6 header: the source is the sender's address and the hop
  // limit an ancillary datum.
  sockaddr_in6 from{};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
  iovec data{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  long received;
  do {
    received = recvmsg(socket_.Handle(), &message, 0);
  } while (received < 0 && errno == EINTR);
  SocketStack::CheckForSocketError(received);
  if (received <= 0) return false;
  int hop_limit = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT) {
      std::memcpy(&hop_limit, CMSG_DATA(c), sizeof hop_limit);
    }
  }
  IPv6Bytes source;
  std::memcpy(source.data(), &from.sin6_addr, source.size());
  return DecodeEchoAnswerV6(std::span(buffer.data(), static_cast<std::size_t>(received)),
                            IPv6Text(source), static_cast<std::uint8_t>(hop_limit), identifier,
                            sequence_, reply);
}

}  // namespace tattlo
