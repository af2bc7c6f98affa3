// Sending ICMP echo requests on a raw or datagram socket and waiting for the answer that
// belongs to them.
#include "net/icmp_echo_client.h"

#include <limits.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <span>
#include <string>

#include "net/icmp_error_queue.h"
#include "net/socket_stack.h"
#include "net/tick.h"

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

// The path of the running program, as a capability would be given to it.
std::string RunningProgram() {
  char buffer[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "/usr/bin/tattlo";
}

// recvmsg, restarted after signals.
long ReceiveMessage(int fd, msghdr* message, int flags) {
  long received;
  do {
    received = recvmsg(fd, message, flags);
  } while (received < 0 && errno == EINTR);
  return received;
}

}  // namespace

void IcmpEchoClient::AllocateSocket(int family) {
  const bool ipv6 = family == AF_INET6;
  const int protocol = ipv6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP};
  try {
    socket_.AllocateSocket(SOCK_RAW, protocol, family);
    datagram_ = false;
  } catch (const EInvalidSocket&) {
    try {
      socket_.AllocateSocket(SOCK_DGRAM, protocol, family);
    } catch (const EInvalidSocket&) {
      // The user's group is not allowed either: say how to permit it.
      const int refusal = SocketStack::LastError().Errno();
      if (refusal == EACCES || refusal == EPERM) throw EIcmpNotPermitted(RunningProgram());
      throw;
    }
    datagram_ = true;
  }
  if (datagram_) {
    // Time exceeded and unreachable answers come on the error queue, with the router's
    // address; the IPv4 TTL comes beside each message, as there is no IP header.
    if (ipv6) {
      socket_.SetSockOpt(IPPROTO_IPV6, IPV6_RECVERR, 1);
    } else {
      socket_.SetSockOpt(IPPROTO_IP, IP_RECVERR, 1);
      socket_.SetSockOpt(IPPROTO_IP, IP_RECVTTL, 1);
    }
  } else if (ipv6) {
    FilterEchoTypesV6(socket_.Handle());
  } else {
    FilterEchoTypes(socket_.Handle());
  }
  // ICMPv6 comes without its IPv6 header: the hop limit of each answer comes beside it.
  if (ipv6) socket_.SetSockOpt(IPPROTO_IPV6, IPV6_RECVHOPLIMIT, 1);
}

void IcmpEchoClient::PrepareSocket(int family) {
  if (socket_.HandleAllocated() && socket_.Family() != family) socket_.CloseSocket();
  if (!socket_.HandleAllocated()) AllocateSocket(family);
  if (family == AF_INET6) {
    socket_.SetSockOpt(IPPROTO_IPV6, IPV6_UNICAST_HOPS, ttl_);
  } else {
    socket_.SetSockOpt(IPPROTO_IP, IP_TTL, ttl_);
  }
}

std::uint16_t IcmpEchoClient::KernelIdentifier() {
  // The kernel replaces the identifier by the socket's port, in network order; requests
  // and answers are read least significant byte first, so the port's bytes swap.
  socket_.ReadBackEnds();
  return static_cast<std::uint16_t>((socket_.Port >> 8) | (socket_.Port << 8));
}

void IcmpEchoClient::SetTtl(int ttl) {
  ttl_ = ttl;
  PrepareSocket(AddressFamily(host_));
}

void IcmpEchoClient::Ping(std::string_view text, std::uint16_t sequence) {
  if (sequence != 0) sequence_ = sequence;
  std::uint16_t identifier = EchoIdentifier();
  const std::string address = stack_->ResolveHost(host_);
  const int family = AddressFamily(address);
  const auto request = family == AF_INET6
                           ? BuildEchoRequestV6(identifier, sequence_, TickCount(), text)
                           : BuildEchoRequest(identifier, sequence_, TickCount(), text);
  const std::uint32_t start = TickCount();
  PrepareSocket(family);
  socket_.SendTo(address, port_,
                 std::string_view(reinterpret_cast<const char*>(request.data()), request.size()));
  if (datagram_) identifier = KernelIdentifier();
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
  sockaddr_storage from{};
  // Room for a TTL and for a queued error with its offender's address.
  alignas(cmsghdr) std::array<char, 256> control{};
  iovec data{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  long received;
  if (datagram_) {
    // A queued error makes the socket ready as data does; it is read first, as the socket
    // reports its errno to the plain receive below until the queue is read.
    received = ReceiveMessage(socket_.Handle(), &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (received >= 0) {
      return DecodeQueuedAnswer(ReadIcmpAncillary(message),
                                std::span(buffer.data(), static_cast<std::size_t>(received)),
                                identifier, sequence_, reply);
    }
    message.msg_namelen = sizeof from;
    message.msg_controllen = control.size();
    // A failure here is the errno of an ICMP error whose queue entry the next round reads.
    received = ReceiveMessage(socket_.Handle(), &message, MSG_DONTWAIT);
  } else {
    received = ReceiveMessage(socket_.Handle(), &message, 0);
    SocketStack::CheckForSocketError(received);
  }
  if (received <= 0) return false;
  const std::span answer(buffer.data(), static_cast<std::size_t>(received));
  // A raw IPv4 socket delivers the IP header, with the source and the TTL in it.
  if (!datagram_ && socket_.Family() == AF_INET) {
    return DecodeEchoAnswer(answer, identifier, sequence_, reply);
  }
  std::string source;
  std::uint16_t port = 0;
  AddressText(from, &source, &port);
  const std::uint8_t ttl = ReadIcmpAncillary(message).ttl;
  return socket_.Family() == AF_INET6
             ? DecodeEchoAnswerV6(answer, source, ttl, identifier, sequence_, reply)
             : DecodeEchoMessage(answer, source, ttl, identifier, sequence_, reply);
}

}  // namespace tattlo
