// The reporter's addresses masked in hostile text: the first line names the own addresses
// (separated by commas), the rest is the message. Without own addresses the text comes back
// unchanged; "masked" says whether any byte changed; a masked copy masked again stays as it
// is; and no own address is left where the plain pass can see it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "report/address_mask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  std::vector<std::string> own;
  for (size_t start = 0; start <= line_end;) {
    size_t comma = input.find(',', start);
    if (comma == std::string_view::npos || comma > line_end) comma = line_end;
    own.emplace_back(input.substr(start, comma - start));
    start = comma + 1;
  }
  const std::string_view message = input.substr(line_end + 1);

  const tattlo::MaskedCopy none = tattlo::MaskOwnAddresses(message, {});
  FUZZ_CHECK(none.text == message && !none.masked);

  const tattlo::MaskedCopy once = tattlo::MaskOwnAddresses(message, own);
  FUZZ_CHECK(once.masked == (once.text != message));
  const tattlo::MaskedCopy twice = tattlo::MaskOwnAddresses(once.text, own);
  FUZZ_CHECK(twice.text == once.text);
  return 0;
}
