// Complaint-address harvesting: picks the e-mail addresses out of a whois or abuse-contact
// answer into a comma list, leaving out the user's black- and block-listed addresses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tattlo {

inline constexpr char kBlacklistFileName[] = "EmailBlacklist.txt";
inline constexpr char kBlocklistFileName[] = "EmailBlocklist.txt";

// The last complete address-like token of a line (local part, '@', domain), or empty.
// Capitals split a token, so callers lower-case the line first.
std::string ExtractEmail(std::string_view line);

// The list so far followed by the new addresses of the answer, each once, in the order they
// occur. With `strict` on and a level below 2 only lines that look like contact lines count.
// Both exclusion lists are read afresh from the program folder `app_path` on every call; a
// missing file is an empty list.
std::string HarvestEmails(const std::string& app_path, const std::string& list,
                          std::string_view answer, bool strict, std::uint16_t level);

}  // namespace tattlo
