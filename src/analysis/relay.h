// Relay discovery: from a message's Received: headers to the address of the relay that
// handed the message to the user's own mail servers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "text/ip_address.h"
#include "text/text.h"

namespace tattlo {

// The first address of a line, or empty. An IPv4 address is the first run of exactly four
// dot-joined digit groups that is followed by neither a digit nor a dot (group lengths and
// values are not checked), returned as written. An IPv6 address is a word that is an IPv6
// literal, optionally tagged "IPv6:", returned in its canonical form (an IPv4-mapped one
// as its dotted quad). Whichever starts first in the line wins.
std::string ExtractIP(std::string_view line);

// One header read by relay discovery, for showing the walk.
struct RelayStep {
  std::string field;    // "Received" or "X-Trace"
  std::string address;  // the address the header records for the connection, or empty
  std::string verdict;  // "own hop", "accepted", "reserved", "passed over" or "stop"
  std::string reason;
};
using RelayExplainer = std::function<void(const RelayStep&)>;

// What relay discovery needs to know about a candidate address that is not reserved.
class RelayChecks {
 public:
  virtual ~RelayChecks() = default;
  // Why the address is accepted without a question (for example: it is the relay found
  // last, or cached), or nothing when it must be asked about.
  virtual std::optional<std::string> KnownReason(const IpAddress& address) = 0;
  enum class Answer { kPublic, kHeldByIana, kNoAnswer };
  // Asks the registry whether IANA holds the address; kNoAnswer when it could not be
  // asked (the candidate is then accepted).
  virtual Answer AskRegistry(const IpAddress& address) = 0;
};

// The most registry questions one walk asks: a message cannot spend the registries' budgets
// with forged fields. The walk stops before the question past these, keeping the candidate
// accepted last.
inline constexpr int kRelayWalkQuestions = 4;

// How a walk ended, where that is worth telling.
struct RelayWalkEnd {
  // Why the walk stopped before the fields it would read ran out (the questions one message
  // may cost were asked); empty when it read them all.
  std::string stopped;
};

// The relay address of the message's header lines, or nothing when none is accepted.
//
// The walk reads the Received: fields (unfolded) from the newest down, while they were
// received "by" one of the own servers (`own_hosts`, the comma list of PopMailHostList),
// and stops at the first field that was not once such a field was seen. Each field's
// candidate is the address the receiving server recorded for the connection; a field whose
// connecting host is one of the own servers gives none, so a message that never left them
// has no relay. Reserved (special-purpose) addresses are passed over without a question;
// other candidates are accepted when `checks` knows them, else when the registry does not
// say IANA holds them. The result is the last accepted candidate. With `own_hosts` empty,
// the own servers are inferred from the message (InferOwnServers: the writer of the topmost
// field and the hosts of its registered domain); a message that names no such writer is
// read down to its lowest field. With inferred servers, a field whose connecting host is a
// host of that domain (by its recorded name, or by its greeting where the server records
// only that) is an own hop and keeps the walk among the own servers; when the walk ends
// without an accepted candidate, the address of the last such hop is judged and may be the
// relay (the provider's own outbound server, for mail from another of its users).
// A walk asks the registry about at most kRelayWalkQuestions candidates. `explain`, when
// given, hears of every field read; `end`, when given, learns how the walk ended.
std::optional<IpAddress> FindRelay(const Lines& lines, const std::string& own_hosts,
                                   RelayChecks& checks, const RelayExplainer& explain = {},
                                   RelayWalkEnd* end = nullptr);
// The same for a whole message text: only its header block is split into lines, so a long
// body costs nothing.
std::optional<IpAddress> FindRelay(std::string_view message, const std::string& own_hosts,
                                   RelayChecks& checks, const RelayExplainer& explain = {},
                                   RelayWalkEnd* end = nullptr);

}  // namespace tattlo
