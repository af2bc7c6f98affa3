// IP address literals: the IPv4 forms of the socket layer and IPv6 text, with their
// canonical forms read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/socket_stack.h"
#include "text/ip_address.h"
#include "text/text.h"

// Each input is tried as an IPv4 literal of the socket layer and as IPv6 text, and each accepted
// form must read back unchanged from its canonical text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tattlo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The dotted text made from the parsed bytes must pass both IP tests and parse to the same
  // bytes.
  if (SocketStack::IsIP(text)) {
    const IPv4Bytes address = SocketStack::StringToAddr(text);
    const std::string dotted = SocketStack::AddrToString(address);
    FUZZ_CHECK(SocketStack::IsIP(dotted) && IsIPAddress(dotted));
    FUZZ_CHECK(SocketStack::StringToAddr(dotted) == address);
  }
  // ParseIPv6 and IsIPv6Address must agree on every input, and canonicalizing twice gives the
  // first result.
  if (const auto bytes = ParseIPv6(text)) {
    const std::string canonical = IPv6Text(*bytes);
    FUZZ_CHECK(ParseIPv6(canonical) == bytes);
    FUZZ_CHECK(IsIPv6Address(text));
    const std::string again = CanonicalAddress(text);
    FUZZ_CHECK(CanonicalAddress(again) == again);
  } else {
    FUZZ_CHECK(!IsIPv6Address(text));
  }
  // Results are unused: these calls only need to finish on any text.
  IsReservedIPv6(text);
  MappedIPv4(text);
  return 0;
}
