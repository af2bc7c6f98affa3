// The name lookups of trace route: the system resolver's (for the command-line front end)
// and the investigation service's (for the investigation window).
#pragma once

#include <string>

#include "investigate/trace_route.h"

namespace tattlo {

class Investigation;

class SystemTraceNames : public TraceNames {
 public:
  std::string HostByName(const std::string& name) override;
  // The reverse name, or "No rDNS" when the resolver has none (any ESocketError).
  std::string ReverseName(const std::string& address) override;
};

// Forward names from the socket layer, reverse names from the investigation service, so a
// trace in the investigation window shows the same names as its other tabs.
class InvestigationTraceNames : public TraceNames {
 public:
  explicit InvestigationTraceNames(Investigation& investigation) : investigation_(investigation) {}
  std::string HostByName(const std::string& name) override;
  std::string ReverseName(const std::string& address) override;

 private:
  Investigation& investigation_;
};

}  // namespace tattlo
