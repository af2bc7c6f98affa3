// Forward and reverse lookups for trace route.
#include "investigate/trace_names.h"

#include "investigate/investigation.h"
#include "net/net_errors.h"
#include "net/socket_stack.h"

namespace tattlo {

std::string SystemTraceNames::HostByName(const std::string& name) {
  SocketStackUse stack;
  return stack->HostByName(name);
}

// Any socket error becomes the text "No rDNS", so the trace row still gets a name and the hop loop
// goes on.
std::string SystemTraceNames::ReverseName(const std::string& address) {
  SocketStackUse stack;
  try {
    return stack->HostByAddr(address);
  } catch (const ESocketError&) {
    return "No rDNS";
  }
}

// Errors are not caught here; TraceRoute::Run shows an ESocketError on the status line.
std::string InvestigationTraceNames::HostByName(const std::string& name) {
  SocketStackUse stack;
  return stack->HostByName(name);
}

// Reverse names come from the investigation service.
std::string InvestigationTraceNames::ReverseName(const std::string& address) {
  return investigation_.ReverseName(address);
}

}  // namespace tattlo
