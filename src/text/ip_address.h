// Address texts: recognising them, their canonical form and the reserved ranges.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tattlo {

using IPv6Bytes = std::array<std::uint8_t, 16>;
using IPv4Bytes = std::array<std::uint8_t, 4>;

// The address of a dotted quad: four decimal groups of one to three digits, each at most
// 255, and nothing else.
std::optional<IPv4Bytes> ParseIPv4(std::string_view text);

// The address of an IPv6 literal in any of its written forms (full, compressed, with an
// IPv4 tail, hex digits in either case); nothing for anything else, brackets, zone and
// prefix length included.
std::optional<IPv6Bytes> ParseIPv6(std::string_view text);

bool IsIPv6Address(std::string_view text);

// The RFC 5952 text of an address: lower-case hex without leading zeros, the longest run
// of two or more zero groups (the first of equal runs) written as "::", and an IPv4-mapped
// address as ::ffff: followed by its dotted quad.
std::string IPv6Text(const IPv6Bytes& address);

// The dotted quad of an IPv4-mapped address (::ffff:a.b.c.d in any spelling), or nothing.
std::optional<std::string> MappedIPv4(std::string_view text);

// One spelling per address, for comparing and as the contact cache's key: an IPv4-mapped
// address becomes its dotted quad, any other IPv6 literal its RFC 5952 text; every other
// text (dotted quads included) stays exactly as it is.
std::string CanonicalAddress(std::string_view text);

// True for IPv6 space that no network outside the receiver's own can send from:
// unspecified, loopback, IPv4-mapped, discard-only, documentation (2001:db8::/32 and
// 3fff::/20), unique local, link local, site local and multicast.
bool IsReservedIPv6(std::string_view text);

// True for an address of IANA's special-purpose registries that no network outside the
// receiver's own can send mail from (RFC 6890 and its updates): "this network", private,
// shared (100.64/10), loopback, link local, IETF protocol assignments, documentation,
// benchmarking, multicast, 240/4 and broadcast; for IPv6 the ranges of IsReservedIPv6 and
// benchmarking (2001:2::/48). Any other text is not reserved.
bool IsReservedAddress(std::string_view text);

// An address read once from its text: its bytes and the one spelling (CanonicalAddress)
// that comparisons and the contact cache's keys use.
class IpAddress {
 public:
  // A dotted quad or an IPv6 literal in any written form (an IPv4-mapped one becomes its
  // IPv4 address); nothing for any other text.
  static std::optional<IpAddress> Parse(std::string_view text);

  const std::string& Text() const { return text_; }
  bool IsIPv4() const { return v4_.has_value(); }
  // The special-purpose ranges of IsReservedAddress.
  bool IsReserved() const;
  // 127/8 or ::1.
  bool IsLoopback() const;

  friend bool operator==(const IpAddress& a, const IpAddress& b) { return a.text_ == b.text_; }

 private:
  IpAddress() = default;

  std::optional<IPv4Bytes> v4_;
  IPv6Bytes v6_{};
  std::string text_;
};

// The address's text; empty for none.
inline std::string TextOf(const std::optional<IpAddress>& address) {
  return address ? address->Text() : std::string();
}

}  // namespace tattlo
