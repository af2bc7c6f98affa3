// Whois answers: harvesting (against the per-candidate text test it must equal), the
// line ends shown to the user and the registry referral rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/harvest.h"
#include "fuzz/fuzz_check.h"
#include "investigate/investigation.h"
#include "text/text.h"

namespace {

bool IsAddressChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

// The harvest as each candidate tested against the list as it grows.
std::string ReferenceHarvest(std::string_view answer, bool strict, std::uint16_t level) {
  using namespace tattlo;
  std::string list;
  for (const std::string& line : SplitLines(answer)) {
    const std::string lower = LowerCased(line);
    if (strict && level <= 1 && lower.find("abuse") == std::string::npos &&
        lower.find("security") == std::string::npos && lower.find("email:") == std::string::npos &&
        lower.find("e-mail:") == std::string::npos) {
      continue;
    }
    const std::string candidate = ExtractEmail(lower);
    if (candidate.empty() || Contains(list, candidate)) continue;
    list = JoinList(list, ",", candidate);
  }
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tattlo;
  if (size < 1) return 0;
  const bool strict = (data[0] & 1) != 0;
  const std::uint16_t level = (data[0] >> 1) & 3;
  const std::string_view answer(reinterpret_cast<const char*>(data + 1), size - 1);

  // No exclusion files in a folder that does not exist.
  const std::string list = HarvestEmails("/nonexistent-tattlo-fuzz/", "", answer, strict, level);
  if (answer.size() <= 4096) FUZZ_CHECK(list == ReferenceHarvest(answer, strict, level));
  // A comma list of local@domain items, none part of an earlier one.
  std::size_t start = 0;
  std::string seen;
  while (!list.empty() && start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(start, end - start);
    const std::size_t at = item.find('@');
    FUZZ_CHECK(at != std::string::npos && at > 0 && at + 1 < item.size());
    for (std::size_t i = 0; i < item.size(); ++i) {
      FUZZ_CHECK(i == at || (IsAddressChar(item[i]) && (i < at || item[i] != '_')));
    }
    FUZZ_CHECK(!Contains(seen, item));
    seen += item + ",";
    start = end + 1;
  }

  const std::string shown = ToDisplayLineEnds(answer);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\n') FUZZ_CHECK(i > 0 && shown[i - 1] == '\r');
  }
  // The markers in their order of precedence.
  const bool ripe = answer.find("RIPE Network Coordination Centre") != std::string_view::npos;
  const bool apnic = answer.find("search-apnic-not-arin") != std::string_view::npos;
  const bool lacnic = answer.find("LACNIC") != std::string_view::npos;
  const RegistryReferral expected = ripe     ? RegistryReferral::kRipe
                                    : apnic  ? RegistryReferral::kApnic
                                    : lacnic ? RegistryReferral::kLacnic
                                             : RegistryReferral::kNone;
  FUZZ_CHECK(ReferralIn(answer) == expected);
  return 0;
}
