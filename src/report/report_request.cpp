// The report's macro.
#include "report/report_request.h"

#include <string_view>

#include "text/text.h"

namespace tattlo {

std::string ExpandMacros(const std::string& text, const std::string& relay) {
  static constexpr std::string_view kMacro = "%ip%";
  const std::string value = relay.empty() ? "unknown" : relay;
  // The search runs on this lowered copy while the pieces are copied from text, so each offset
  // found here must also point at the same character in text.
  const std::string lower = LowerCased(text);
  std::string out;
  size_t pos = 0;
  for (size_t hit = lower.find(kMacro); hit != std::string::npos; hit = lower.find(kMacro, pos)) {
    out.append(text, pos, hit - pos);
    out += value;
    pos = hit + kMacro.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

}  // namespace tattlo
