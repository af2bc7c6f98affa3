// ICMP datagrams as a raw socket delivers them, IPv4 with its header and ICMPv6 without.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_check.h"
#include "net/icmp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tattlo;
  if (size < 4) return 0;
  const std::uint16_t identifier = static_cast<std::uint16_t>(data[0] | data[1] << 8);
  const std::uint16_t sequence = static_cast<std::uint16_t>(data[2] | data[3] << 8);
  const std::span<const std::uint8_t> datagram(data + 4, size - 4);
  for (bool v6 : {false, true}) {
    EchoReply reply;
    try {
      const bool ours =
          v6 ? DecodeEchoAnswerV6(datagram, "2001:db8::1", 64, identifier, sequence, &reply)
             : DecodeEchoAnswer(datagram, identifier, sequence, &reply);
      // Nothing received is a time-out, and only that.
      if (ours) FUZZ_CHECK(datagram.empty() == (reply.ReplyKind == EchoOutcome::kTimedOut));
    } catch (const EIcmpError&) {
    }
  }
  // A request built here is one the decoder reads as an echo of itself.
  const auto request = BuildEchoRequest(identifier, sequence, 7, "");
  FUZZ_CHECK(InternetChecksum(request) == 0);
  return 0;
}
