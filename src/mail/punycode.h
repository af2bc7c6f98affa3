// Internationalized domain names in their two forms: Unicode (UTF-8) and the ASCII form whose
// labels begin with "xn--" (Punycode, RFC 3492).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tattlo {

// The other form of a domain: the "xn--" form of one with non-ASCII labels, the UTF-8 form
// of one with "xn--" labels; nothing for a plain ASCII domain or one that cannot be converted.
// Labels are converted as they are (no case folding or normalisation).
std::optional<std::string> OtherIdnForm(std::string_view domain);

}  // namespace tattlo
