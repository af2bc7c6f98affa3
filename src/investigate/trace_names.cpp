// Forward and reverse lookups through the socket layer, for trace route.
#include "investigate/trace_names.h"

#include "net/net_errors.h"
#include "net/socket_stack.h"

namespace tattlo {

std::string SystemTraceNames::HostByName(const std::string& name) {
  SocketStackUse stack;
  return stack->HostByName(name);
}

std::string SystemTraceNames::ReverseName(const std::string& address) {
  SocketStackUse stack;
  try {
    return stack->HostByAddr(address);
  } catch (const ESocketError&) {
    return "No rDNS";
  }
}

}  // namespace tattlo
