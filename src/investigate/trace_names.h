// The system resolver's answers for trace route, for callers without an investigation
// window (the command-line front end).
#pragma once

#include <string>

#include "investigate/trace_route.h"

namespace tattlo {

class SystemTraceNames : public TraceNames {
 public:
  std::string HostByName(const std::string& name) override;
  // The reverse name, or "No rDNS" when the resolver has none (any ESocketError).
  std::string ReverseName(const std::string& address) override;
};

}  // namespace tattlo
