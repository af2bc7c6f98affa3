// Relay discovery on the program's own parts: the relay found last, the contact cache and
// its memo of public addresses, and the registry asked through the investigation service.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/relay.h"
#include "text/text.h"

namespace tattlo {

class ContactCache;
class Investigation;
class Settings;

class CachedRelayChecks final : public RelayChecks {
 public:
  // `relay_ip` is the relay found last; the investigation service asks the registry.
  CachedRelayChecks(std::string relay_ip, ContactCache& contact_cache, Investigation& investigation)
      : relay_ip_(std::move(relay_ip)),
        contact_cache_(contact_cache),
        investigation_(investigation) {}

  std::optional<std::string> KnownReason(const IpAddress& address) override;
  // A public answer is remembered for 30 days in the cache.
  Answer AskRegistry(const IpAddress& address) override;

 private:
  std::string relay_ip_;
  ContactCache& contact_cache_;
  Investigation& investigation_;
};

// FindRelay with the own servers of the settings and the checks above; `last_relay` is the
// text of the relay found last.
std::optional<IpAddress> FindRelayIP(const Lines& lines, const Settings& config,
                                     const std::string& last_relay, ContactCache& contact_cache,
                                     Investigation& investigation,
                                     const RelayExplainer& explain = {},
                                     RelayWalkEnd* end = nullptr);
std::optional<IpAddress> FindRelayIP(std::string_view message, const Settings& config,
                                     const std::string& last_relay, ContactCache& contact_cache,
                                     Investigation& investigation,
                                     const RelayExplainer& explain = {},
                                     RelayWalkEnd* end = nullptr);

}  // namespace tattlo
