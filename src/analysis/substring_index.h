// The duplicate test of harvesting for many candidates at once: which candidate addresses
// are part of a given text or of an earlier candidate, in time that grows with the input
// as n log^2 n rather than with the square of the number of addresses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tattlo {

// For each candidate (a local part of a-z 0-9 . - _, one "@", a domain of a-z 0-9 . -, both
// non-empty, as ExtractEmail gives them): true when it occurs as a substring of one of the
// texts or of an earlier candidate. Since a candidate holds no comma, this is exactly
// whether it occurs in the comma list of the texts' addresses and the earlier candidates
// that were not themselves left out.
std::vector<bool> ContainedCandidates(const std::vector<std::string>& candidates,
                                      const std::vector<std::string_view>& texts);

}  // namespace tattlo
