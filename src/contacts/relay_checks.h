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

class InvestigatorHost;
class Settings;
class ContactCache;
struct ReportState;

class CachedRelayChecks final : public RelayChecks {
 public:
  // `relay_ip` is the relay found last; the investigation object is asked for only when a
  // question must go to the registry.
  CachedRelayChecks(std::string relay_ip, ContactCache& contact_cache, InvestigatorHost& host)
      : relay_ip_(std::move(relay_ip)), contact_cache_(contact_cache), host_(host) {}

  std::optional<std::string> KnownReason(const std::string& address) override;
  // A public answer is remembered for 30 days in the cache.
  Answer AskRegistry(const std::string& address) override;

 private:
  std::string relay_ip_;
  ContactCache& contact_cache_;
  InvestigatorHost& host_;
};

// FindRelay with the own servers of the settings and the checks above.
std::string FindRelayIP(const Lines& lines, const Settings& config, const ReportState& state,
                        ContactCache& contact_cache, InvestigatorHost& host,
                        const RelayExplainer& explain = {});
std::string FindRelayIP(std::string_view message, const Settings& config, const ReportState& state,
                        ContactCache& contact_cache, InvestigatorHost& host,
                        const RelayExplainer& explain = {});

}  // namespace tattlo
