// Saved messages read for an abuse report's machine-readable part: every field it gives is
// one header line of printable ASCII of at most 998 bytes, however the message is written,
// and it names no more than the first few links.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "mail/message_writer.h"
#include "report/feedback_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tattlo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* relay : {"192.0.2.1", "2001:db8::1"}) {
    const std::optional<IpAddress> address = IpAddress::Parse(relay);
    const FeedbackFacts facts = ReadFeedbackFacts(text, address);
    FUZZ_CHECK(facts.reported_uris.size() <= kMaxReportedUris);
    FUZZ_CHECK(facts.uris_left_out == 0 || facts.reported_uris.size() == kMaxReportedUris);
    const std::string fields = FeedbackReportFields(FeedbackType::kAbuse, address, facts);
    std::size_t start = 0;
    for (std::size_t end; (end = fields.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
      const std::string_view line = std::string_view(fields).substr(start, end - start);
      FUZZ_CHECK(line.find(": ") != std::string_view::npos);
      FUZZ_CHECK(line.size() <= kMaxMailLine);
      for (const char c : line) FUZZ_CHECK(c >= ' ' && c <= '~');
    }
    FUZZ_CHECK(start == fields.size());
  }
  return 0;
}
