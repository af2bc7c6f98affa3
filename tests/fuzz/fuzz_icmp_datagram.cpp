// ICMP datagrams as the sockets deliver them: a raw socket IPv4 with its header and ICMPv6
// without, a datagram socket IPv4 without its header and its error-queue entries.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_check.h"
#include "net/icmp_error_queue.h"
#include "net/icmp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tattlo;
  if (size < 4) return 0;
  const std::uint16_t identifier = static_cast<std::uint16_t>(data[0] | data[1] << 8);
  const std::uint16_t sequence = static_cast<std::uint16_t>(data[2] | data[3] << 8);
  const std::span<const std::uint8_t> datagram(data + 4, size - 4);
  for (int kind = 0; kind < 3; ++kind) {
    EchoReply reply;
    try {
      const bool ours =
          kind == 0 ? DecodeEchoAnswer(datagram, identifier, sequence, &reply)
          : kind == 1
              ? DecodeEchoAnswerV6(datagram, "2001:db8::1", 64, identifier, sequence, &reply)
              : DecodeEchoMessage(datagram, "192.0.2.1", 64, identifier, sequence, &reply);
      // Nothing received is a time-out, and only that (the datagram socket gets nothing
      // when nothing came, and never decodes it).
      if (ours) FUZZ_CHECK(datagram.empty() == (reply.ReplyKind == EchoOutcome::kTimedOut));
    } catch (const EIcmpError&) {
    }
  }
  // An error-queue entry of either family, its type taken from the input: only time
  // exceeded and unreachable answer.
  const IcmpAncillary queued{
      64, QueuedIcmpError{data[0] % 2 ? kErrorFromIcmp6 : kErrorFromIcmp, data[1], 0, "192.0.2.1"}};
  EchoReply reply;
  if (DecodeQueuedAnswer(queued, datagram, identifier, sequence, &reply)) {
    FUZZ_CHECK(reply.ReplyKind == EchoOutcome::kTtlExceeded ||
               reply.ReplyKind == EchoOutcome::kDestinationUnreachable);
  }
  // A request built here is one the decoder reads as an echo of itself.
  const auto request = BuildEchoRequest(identifier, sequence, 7, "");
  FUZZ_CHECK(InternetChecksum(request) == 0);
  return 0;
}
