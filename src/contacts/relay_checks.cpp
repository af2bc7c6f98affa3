// Relay discovery on the program's own parts.
#include "contacts/relay_checks.h"

#include "config/settings.h"
#include "contacts/contact_cache.h"
#include "investigate/investigation.h"

namespace tattlo {

// Answers from what the program already knows, before any registry query. It checks three things
// in order: the relay found last (compared as text), then the contact cache's rows, then its memo
// of public addresses. The first match gives the reason; nullopt leaves the address to
// AskRegistry.
std::optional<std::string> CachedRelayChecks::KnownReason(const IpAddress& address) {
  if (address.Text() == relay_ip_) return "the relay found last";
  if (contact_cache_.IsCached(address)) return "in the contact cache";
  if (contact_cache_.IsKnownPublic(address)) return "checked with the registry within 30 days";
  return std::nullopt;
}

// Maps the service's three-way answer: no value means the registry gave none, true means IANA
// holds the address, and false means it is public. Only the public answer is stored in the cache.
RelayChecks::Answer CachedRelayChecks::AskRegistry(const IpAddress& address) {
  const std::optional<bool> held = investigation_.AskIanaHolds(address.Text());
  if (!held) return Answer::kNoAnswer;
  if (*held) return Answer::kHeldByIana;
  contact_cache_.RememberPublic(address);
  return Answer::kPublic;
}

// Both overloads pair these checks with the settings' own mail hosts and pass them to FindRelay.
// One takes the message as lines, the other as raw text.
std::optional<IpAddress> FindRelayIP(const Lines& lines, const Settings& config,
                                     const std::string& last_relay, ContactCache& contact_cache,
                                     Investigation& investigation, const RelayExplainer& explain,
                                     RelayWalkEnd* end) {
  CachedRelayChecks checks(last_relay, contact_cache, investigation);
  return FindRelay(lines, config.PopMailHostList, checks, explain, end);
}

std::optional<IpAddress> FindRelayIP(std::string_view message, const Settings& config,
                                     const std::string& last_relay, ContactCache& contact_cache,
                                     Investigation& investigation, const RelayExplainer& explain,
                                     RelayWalkEnd* end) {
  CachedRelayChecks checks(last_relay, contact_cache, investigation);
  return FindRelay(message, config.PopMailHostList, checks, explain, end);
}

}  // namespace tattlo
