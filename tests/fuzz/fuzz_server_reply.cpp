// Numbered server replies: the parse of the lines of one reply.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/tcp_connection.h"
#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tattlo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Lines lines;
  // Lines are trimmed before parsing, so the checks below compare the reply with trimmed lines.
  for (const std::string& line : SplitLines(text)) lines.push_back(Trimmed(line));
  ServerReply reply;
  reply.Parse(lines);
  // With no lines, the reply keeps its empty defaults.
  if (lines.empty()) {
    FUZZ_CHECK(reply.NumericCode == 0 && reply.TextCode.empty() && reply.Text.empty());
    return 0;
  }
  FUZZ_CHECK(reply.Text.size() == lines.size());
  // TextCode is at most four characters, and its first three start the first line; the numeric
  // code fits four digits.
  FUZZ_CHECK(reply.TextCode.size() <= 4);
  FUZZ_CHECK(reply.NumericCode >= 0 && reply.NumericCode <= 9999);
  FUZZ_CHECK(lines.front().starts_with(reply.TextCode.substr(0, 3)));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    FUZZ_CHECK(reply.Text[i].size() <= lines[i].size());
    // Each line's text is a suffix of its line, so parsing only drops a leading part.
    FUZZ_CHECK(lines[i].ends_with(reply.Text[i]));
  }
  return 0;
}
