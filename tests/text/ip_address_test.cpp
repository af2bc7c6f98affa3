// IPv6 literals: which texts are addresses, their RFC 5952 form and the reserved ranges.
#include "text/ip_address.h"

#include <gtest/gtest.h>

namespace tattlo {
namespace {

TEST(IPv6Text, CanonicalFormOfEveryWrittenForm) {
  struct Case {
    const char* written;
    const char* canonical;  // nullptr: no IPv6 literal, stays as written
  };
  const Case cases[] = {
      // RFC 5952 section 4 examples and the forms mail headers carry.
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:0db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8::0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:DB8:0000:0000:0001:0000:0000:0001", "2001:db8::1:0:0:1"},
      {"2001:db8:0:0:0::1", "2001:db8::1"},
      {"2001:db8::1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays "0"
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longest run is shortened
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // equal runs: the first
      {"::", "::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"1::", "1::"},
      {"2a00:1450:4864:20:0:0:0:a2e", "2a00:1450:4864:20::a2e"},
      {"2001:db8::192.0.2.33", "2001:db8::c000:221"},
      {"::FFFF:192.0.2.1", "192.0.2.1"},  // mapped: its IPv4 address
      {"::ffff:c000:201", "192.0.2.1"},
      {"192.0.2.1", nullptr},
      {"[2001:db8::1]", nullptr},
      {"IPv6:2001:db8::1", nullptr},
      {"fe80::1%eth0", nullptr},
      {"2001:db8::/32", nullptr},
      {"2001:db8:::1", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"12345::1", nullptr},
      {"09:14:03", nullptr},
      {"g::1", nullptr},
      {"", nullptr},
      {"2001:0db8:0000:0000:0000:0000:0000:0000:0001", nullptr},  // too long to be one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(IsIPv6Address(c.written), c.canonical != nullptr);
    EXPECT_EQ(CanonicalAddress(c.written), c.canonical ? c.canonical : c.written);
  }
}

TEST(IPv6Text, MappedAddressesAreWrittenWithTheirDottedQuad) {
  EXPECT_EQ(IPv6Text(*ParseIPv6("::ffff:c000:201")), "::ffff:192.0.2.1");
  EXPECT_EQ(MappedIPv4("::ffff:192.0.2.1"), "192.0.2.1");
  EXPECT_EQ(MappedIPv4("::192.0.2.1"), std::nullopt);  // the old compatible form is not mapped
  EXPECT_EQ(MappedIPv4("192.0.2.1"), std::nullopt);
  EXPECT_EQ(CanonicalAddress("::192.0.2.1"), "::c000:201");
}

TEST(IPv6Text, ReservedRanges) {
  struct Case {
    const char* address;
    bool reserved;
  };
  const Case cases[] = {
      {"::", true},
      {"::1", true},
      {"::ffff:192.0.2.1", true},
      {"100::1", true},
      {"100:0:0:1::1", false},  // outside the discard-only /64
      {"2001:db8::25", true},
      {"2001:db9::25", false},
      {"3fff:fff::1", true},
      {"3fff:1000::1", false},
      {"fc00::1", true},
      {"fd12:3456::1", true},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", true},
      {"ff02::1", true},
      {"2a00:1450:4864:20::a2e", false},
      {"2603:10a6:208:16b::18", false},
      {"2001:240:10c:1::ca20:9d1d", false},
      {"10.0.0.1", false},  // IPv4 space is the whois server's to judge
      {"not an address", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(IsReservedIPv6(c.address), c.reserved);
  }
}

TEST(ParseIPv4, TakesOnlyDottedQuadsOfByteValues) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"185.234.72.19", true},    {"0.0.0.0", true},
      {"255.255.255.255", true},  {"001.02.3.4", true},
      {"999.999.999.999", false}, {"256.1.1.1", false},
      {"1.2.3", false},           {"1.2.3.4.5", false},
      {"1.2.3.4.", false},        {".1.2.3.4", false},
      {"1..2.3", false},          {"1.2.3.4 ", false},
      {"1.2.3.0004", false},      {"", false},
      {"a.b.c.d", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseIPv4(c.text).has_value(), c.valid);
  }
}

// An address is read once into a value whose text is the cache's key and whose ranges
// agree with the text functions.
TEST(IpAddress, ParsesOnceIntoItsOneSpelling) {
  struct Case {
    const char* text;
    const char* spelling;  // nullptr: not an address
    bool ipv4, reserved, loopback;
  };
  const Case cases[] = {
      {"185.234.72.19", "185.234.72.19", true, false, false},
      {"001.02.3.4", "001.02.3.4", true, false, false},  // a dotted quad stays as written
      {"10.1.2.3", "10.1.2.3", true, true, false},
      {"127.0.0.2", "127.0.0.2", true, true, true},
      {"2A01:04F8:0:0:0:0:0:20", "2a01:4f8::20", false, false, false},
      {"::ffff:91.215.85.77", "91.215.85.77", true, false, false},
      {"::FFFF:5bd7:554d", "91.215.85.77", true, false, false},
      {"::ffff:192.168.1.1", "192.168.1.1", true, true, false},
      {"2001:db8::25", "2001:db8::25", false, true, false},
      {"2001:2::1", "2001:2::1", false, true, false},
      {"::1", "::1", false, true, true},
      {"1.2.3", nullptr, false, false, false},
      {"[2001:db8::1]", nullptr, false, false, false},
      {"mail.example", nullptr, false, false, false},
      {"", nullptr, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<IpAddress> address = IpAddress::Parse(c.text);
    ASSERT_EQ(address.has_value(), c.spelling != nullptr);
    EXPECT_EQ(TextOf(address), c.spelling ? c.spelling : "");
    if (!address) continue;
    EXPECT_EQ(address->Text(), CanonicalAddress(c.text));
    EXPECT_EQ(address->IsIPv4(), c.ipv4);
    EXPECT_EQ(address->IsReserved(), c.reserved);
    EXPECT_EQ(address->IsReserved(), IsReservedAddress(address->Text()));
    EXPECT_EQ(address->IsLoopback(), c.loopback);
  }
}

}  // namespace
}  // namespace tattlo
