// Address texts.
#include "text/ip_address.h"

#include <arpa/inet.h>

#include <cstring>
#include <initializer_list>

namespace tattlo {

namespace {

// Lower-case digits, so AppendHex writes the lower-case form of the RFC 5952 text.
constexpr char kHexDigits[] = "0123456789abcdef";

// The 16-bit group i (0..7) from bytes 2i and 2i+1, high byte first; for 2001:db8:: group 1 is
// 0x0d << 8 | 0xb8 = 0xdb8.
std::uint16_t Group(const IPv6Bytes& address, int i) {
  return static_cast<std::uint16_t>(address[2 * i] << 8 | address[2 * i + 1]);
}

// True only for ten zero bytes followed by ff ff, the ::ffff:0:0/96 block, whatever the last four
// bytes hold.
bool IsMapped(const IPv6Bytes& address) {
  for (int i = 0; i < 10; ++i) {
    if (address[i] != 0) return false;
  }
  return address[10] == 0xff && address[11] == 0xff;
}

std::string DottedTail(const IPv6Bytes& address) {
  return std::to_string(address[12]) + "." + std::to_string(address[13]) + "." +
         std::to_string(address[14]) + "." + std::to_string(address[15]);
}

// Writes nibbles from the top down and skips leading zeros; the shift == 0 case still writes "0"
// for a zero group, and 0x0db8 gives "db8".
void AppendHex(std::string& out, std::uint16_t value) {
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const int digit = (value >> shift) & 0xF;
    if (digit != 0 || started || shift == 0) {
      out += kHexDigits[digit];
      started = true;
    }
  }
}

// Whether the first `bits` bits of the address equal those of `prefix`, which must hold
// at least that many bits.
bool InPrefix(const IPv6Bytes& address, std::initializer_list<std::uint8_t> prefix, int bits) {
  int i = 0;
  for (std::uint8_t byte : prefix) {
    const int left = bits - 8 * i;
    if (left <= 0) break;
    // Whole bytes use mask 0xFF, and the byte where the prefix ends keeps only its top `left`
    // bits: for fe80/10 the second byte uses 0xC0, so fe bf matches and fe c0 does not.
    const std::uint8_t mask = left >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - left));
    if ((address[i] & mask) != (byte & mask)) return false;
    ++i;
  }
  return true;
}

}  // namespace

std::optional<IPv6Bytes> ParseIPv6(std::string_view text) {
  // The longest literal is eight groups of four digits with seven colons, or six groups
  // and a dotted quad: 45 characters. Longer text cannot be one.
  if (text.empty() || text.size() > 45 || text.find(':') == std::string_view::npos) {
    return std::nullopt;
  }
  // inet_pton needs a NUL-terminated string and a string_view has none; 45 characters plus the
  // terminator fill the 46 bytes exactly.
  char buffer[46];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  in6_addr address;
  // inet_pton returns 1 only for a valid literal; any other result gives nothing.
  if (inet_pton(AF_INET6, buffer, &address) != 1) return std::nullopt;
  IPv6Bytes bytes;
  std::memcpy(bytes.data(), &address, bytes.size());
  return bytes;
}

bool IsIPv6Address(std::string_view text) { return ParseIPv6(text).has_value(); }

std::string IPv6Text(const IPv6Bytes& address) {
  // Mapped addresses are handled first so that their last four bytes are written as a dotted quad
  // rather than as two hex groups.
  if (IsMapped(address)) return "::ffff:" + DottedTail(address);
  // The longest run of zero groups; a single zero group is written as "0".
  int best_start = -1, best_length = 0;
  for (int i = 0; i < 8;) {
    if (Group(address, i) != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && Group(address, end) == 0) ++end;
    // Only a strictly longer run replaces the best one, so the first of equal runs wins:
    // 2001:db8:0:0:1:0:0:1 gives 2001:db8::1:0:0:1.
    if (end - i > best_length) {
      best_start = i;
      best_length = end - i;
    }
    i = end;
  }
  if (best_length < 2) best_start = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // Skips the rest of the run; the next group finds out ending in ':' and adds no separator,
      // so all zeros give "::" and 1:0:0:0:0:0:0:0 gives "1::".
      i += best_length - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    AppendHex(out, Group(address, i));
  }
  return out;
}

std::optional<std::string> MappedIPv4(std::string_view text) {
  const auto address = ParseIPv6(text);
  if (!address || !IsMapped(*address)) return std::nullopt;
  return DottedTail(*address);
}

// Text that is not an IPv6 literal, a dotted quad or a host name alike, comes back byte for byte,
// leading zeros included.
std::string CanonicalAddress(std::string_view text) {
  const auto address = ParseIPv6(text);
  if (!address) return std::string(text);
  if (IsMapped(*address)) return DottedTail(*address);
  return IPv6Text(*address);
}

std::optional<IPv4Bytes> ParseIPv4(std::string_view text) {
  IPv4Bytes address{};
  size_t i = 0;
  for (int group = 0; group < 4; ++group) {
    if (group > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    int value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4; ++i, ++digits) {
      value = value * 10 + (text[i] - '0');
    }
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    address[group] = static_cast<std::uint8_t>(value);
  }
  // Anything after the fourth group, such as a port or a fifth group, rejects the text.
  if (i != text.size()) return std::nullopt;
  return address;
}

namespace {

bool IsReservedV6Bytes(const IPv6Bytes& a) {
  IPv6Bytes loopback{};
  loopback[15] = 1;
  return a == IPv6Bytes{} || a == loopback || IsMapped(a) ||
         InPrefix(a, {0x01, 0x00, 0, 0, 0, 0, 0, 0}, 64) ||  // 100::/64 discard only
         InPrefix(a, {0x20, 0x01, 0x0d, 0xb8}, 32) ||        // documentation
         InPrefix(a, {0x3f, 0xff, 0x00}, 20) ||              // documentation
         InPrefix(a, {0xfc}, 7) ||                           // unique local
         InPrefix(a, {0xfe, 0x80}, 10) ||                    // link local
         InPrefix(a, {0xfe, 0xc0}, 10) ||                    // site local (deprecated)
         InPrefix(a, {0xff}, 8);                             // multicast
}

bool IsReservedV4Bytes(const IPv4Bytes& a) {
  const auto in = [&a](std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, int bits) {
    const std::uint32_t value = std::uint32_t{a[0]} << 24 | a[1] << 16 | a[2] << 8 | a[3];
    const std::uint32_t prefix = std::uint32_t{b0} << 24 | b1 << 16 | b2 << 8;
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (value & mask) == (prefix & mask);
  };
  return in(0, 0, 0, 8) ||        // this network
         in(10, 0, 0, 8) ||       // private
         in(100, 64, 0, 10) ||    // shared address space
         in(127, 0, 0, 8) ||      // loopback
         in(169, 254, 0, 16) ||   // link local
         in(172, 16, 0, 12) ||    // private
         in(192, 0, 0, 24) ||     // IETF protocol assignments
         in(192, 0, 2, 24) ||     // documentation (TEST-NET-1)
         in(192, 168, 0, 16) ||   // private
         in(198, 18, 0, 15) ||    // benchmarking
         in(198, 51, 100, 24) ||  // documentation (TEST-NET-2)
         in(203, 0, 113, 24) ||   // documentation (TEST-NET-3)
         in(224, 0, 0, 4) ||      // multicast
         in(240, 0, 0, 4);        // reserved, and the limited broadcast address
}

// Adds benchmarking to IsReservedV6Bytes, so IsReservedAddress and IpAddress::IsReserved count
// 2001:2::/48 while IsReservedIPv6 does not.
bool IsReservedV6Address(const IPv6Bytes& a) {
  return IsReservedV6Bytes(a) ||
         InPrefix(a, {0x20, 0x01, 0x00, 0x02, 0x00, 0x00}, 48);  // benchmarking
}

}  // namespace

bool IsReservedIPv6(std::string_view text) {
  const auto parsed = ParseIPv6(text);
  return parsed && IsReservedV6Bytes(*parsed);
}

bool IsReservedAddress(std::string_view text) {
  // A dotted quad has no colon and ParseIPv6 would refuse it, so IPv4 is tried first.
  if (const auto v4 = ParseIPv4(text)) return IsReservedV4Bytes(*v4);
  const auto v6 = ParseIPv6(text);
  return v6 && IsReservedV6Address(*v6);
}

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
  IpAddress address;
  if (const auto v4 = ParseIPv4(text)) {
    address.v4_ = *v4;
    // The dotted quad keeps its text exactly as given, as CanonicalAddress keeps it.
    address.text_ = std::string(text);
    return address;
  }
  const auto v6 = ParseIPv6(text);
  if (!v6) return std::nullopt;
  // A mapped address is stored as its IPv4 bytes and dotted text, so it equals the plain dotted
  // quad under operator== and is judged by the IPv4 ranges; v6_ stays all zero.
  if (IsMapped(*v6)) {
    address.v4_ = IPv4Bytes{(*v6)[12], (*v6)[13], (*v6)[14], (*v6)[15]};
    address.text_ = DottedTail(*v6);
    return address;
  }
  address.v6_ = *v6;
  address.text_ = IPv6Text(*v6);
  return address;
}

bool IpAddress::IsReserved() const {
  return v4_ ? IsReservedV4Bytes(*v4_) : IsReservedV6Address(v6_);
}

bool IpAddress::IsLoopback() const {
  IPv6Bytes loopback{};
  loopback[15] = 1;
  // Any 127.x.y.z counts for IPv4, but only ::1 for IPv6.
  return v4_ ? (*v4_)[0] == 127 : v6_ == loopback;
}

}  // namespace tattlo
