// Header lines for relay discovery: the line splitting, ExtractIP on every line, and the
// reading of every header field as a Received: field.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/received_header.h"
#include "analysis/relay.h"
#include "fuzz/fuzz_check.h"
#include "text/ip_address.h"
#include "text/text.h"

namespace {

bool IsDottedQuad(std::string_view text) {
  int dots = 0;
  bool digit_before = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit_before = true;
    } else if (c == '.' && digit_before) {
      ++dots;
      digit_before = false;
    } else {
      return false;
    }
  }
  return dots == 3 && digit_before;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tattlo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Lines lines = SplitLines(text);
  FUZZ_CHECK(ListTextOf(text) == ListText(lines));
  std::size_t n = 0;
  std::string_view line;
  for (LineReader reader(text); reader.Next(line); ++n) {
    FUZZ_CHECK(n < lines.size() && line == lines[n]);
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos);
    const std::string ip = ExtractIP(line);
    if (ip.empty()) continue;
    // A dotted quad as it was written in the line (or the IPv4 address of an IPv4-mapped
    // IPv6 literal), or a canonical IPv6 literal.
    if (IsDottedQuad(ip)) {
      FUZZ_CHECK(line.find(ip) != std::string_view::npos ||
                 line.find(':') != std::string_view::npos);
    } else {
      FUZZ_CHECK(IsIPv6Address(ip));
      FUZZ_CHECK(CanonicalAddress(ip) == ip);
    }
  }
  FUZZ_CHECK(n == lines.size());

  // Every address a Received: field gives is valid and canonical, whatever the text.
  const std::vector<std::string_view> views(lines.begin(), lines.end());
  for (const HeaderField& field : HeaderFields(views)) {
    const ReceivedConnection connection = ReadReceived(field.body);
    if (connection.address) {
      const std::string& text = connection.address->Text();
      FUZZ_CHECK(ParseIPv4(text) || IsIPv6Address(text));
      FUZZ_CHECK(CanonicalAddress(text) == text);
      FUZZ_CHECK(IpAddress::Parse(text) == connection.address);
    }
    FUZZ_CHECK(connection.has_from || !connection.address);
    ReceivedBy(field.body, "mx.example.org");
  }
  return 0;
}
