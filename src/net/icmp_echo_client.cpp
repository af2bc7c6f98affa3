// Sending ICMP echo requests on a raw socket and waiting for the answer that belongs to them.
#include "net/icmp_echo_client.h"

#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>

#include "net/socket_stack.h"
#include "net/tick.h"

namespace tattlo {

namespace {

// Asks the kernel to pass only the ICMP types we can read to the socket. Without the filter
// a router's redirect or another program's timestamp request would end a ping with
// "Non-echo type response received" although it has nothing to do with it. Where the
// filter is not supported the decoding still copes, so a refusal is no error.
void FilterEchoTypes(int fd) {
  const std::uint32_t wanted = (1u << kIcmpEchoReply) | (1u << kIcmpDestinationUnreachable) |
                               (1u << kIcmpEchoRequest) | (1u << kIcmpTimeExceeded);
  icmp_filter filter{~wanted};
  setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
}

}  // namespace

void IcmpEchoClient::PrepareSocket() {
  if (!socket_.HandleAllocated()) {
    socket_.AllocateSocket(SOCK_RAW, IPPROTO_ICMP);
    FilterEchoTypes(socket_.Handle());
  }
  socket_.SetSockOpt(IPPROTO_IP, IP_TTL, ttl_);
}

void IcmpEchoClient::SetTtl(int ttl) {
  ttl_ = ttl;
  PrepareSocket();
}

void IcmpEchoClient::Ping(std::string_view text, std::uint16_t sequence) {
  if (sequence != 0) sequence_ = sequence;
  const std::uint16_t identifier = EchoIdentifier();
  const auto request = BuildEchoRequest(identifier, sequence_, TickCount(), text);
  const std::uint32_t start = TickCount();
  const std::string address = stack_->ResolveHost(host_);
  PrepareSocket();
  socket_.SendTo(address, port_,
                 std::string_view(reinterpret_cast<const char*>(request.data()), request.size()));
  EchoReply reply = WaitForAnswer(identifier);
  reply.RoundTripMs = TickDifference(start, TickCount());
  socket_.CloseSocket();
  last_reply_ = reply;
  ++sequence_;
}

EchoReply IcmpEchoClient::WaitForAnswer(std::uint16_t identifier) {
  std::array<std::uint8_t, kEchoAnswerBufferSize> buffer;
  EchoReply reply;
  const int budget = receive_timeout_ms_ > 0 ? receive_timeout_ms_ : 0;
  const std::uint32_t start = TickCount();
  int left = budget;
  for (;;) {
    buffer.fill(0);
    PrepareSocket();
    if (!socket_.Readable(left)) break;
    const long received = socket_.Recv(buffer.data(), buffer.size());
    SocketStack::CheckForSocketError(received);
    if (received > 0 &&
        DecodeEchoAnswer(std::span(buffer.data(), static_cast<std::size_t>(received)), identifier,
                         sequence_, &reply)) {
      return reply;
    }
    // Someone else's datagram: wait on for what is left of the time limit, so that busy
    // ICMP traffic does not cut the wait short.
    const std::uint32_t spent = TickDifference(start, TickCount());
    if (spent >= static_cast<std::uint32_t>(budget)) break;
    left = budget - static_cast<int>(spent);
  }
  DecodeEchoAnswer({}, identifier, sequence_, &reply);
  return reply;
}

}  // namespace tattlo
