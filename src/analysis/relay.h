// Relay discovery: from a message's Received: headers to the address of the relay that
// handed the message to the user's own mail servers.
#pragma once

#include <string>
#include <string_view>

#include "text/text.h"

namespace tattlo {

class TConfig;
class TDM;
class InvestigatorHost;
struct ReportState;

// The first address of a line, or empty. An IPv4 address is the first run of exactly four
// dot-joined digit groups that is followed by neither a digit nor a dot (group lengths and
// values are not checked), returned as written. An IPv6 address is a word that is an IPv6
// literal, optionally tagged "IPv6:", returned in its canonical form (an IPv4-mapped one
// as its dotted quad). Whichever starts first in the line wins.
std::string ExtractIP(std::string_view line);

// The relay address of the message's header lines, or empty when none is accepted.
// Addresses that are neither the current RelayIP nor cached are checked with the first
// whois server through the investigation object, which is created hidden when absent.
std::string FindRelayIP(const Lines& lines, const TConfig& config, const ReportState& state,
                        TDM& dm, InvestigatorHost& host);
// The same for a whole message text: only its header block is split into lines, so a long
// body costs nothing.
std::string FindRelayIP(std::string_view message, const TConfig& config, const ReportState& state,
                        TDM& dm, InvestigatorHost& host);

}  // namespace tattlo
