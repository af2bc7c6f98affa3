// The arguments shared by the ICMP commands ping and trace: options with numbers and a host.
#pragma once

#include <optional>
#include <string>

#include "cli/command.h"

namespace tattlo::cli {

struct IcmpOptions {
  std::string host;
  int ttl = 128;
  int wait_ms = 5000;
};

// Reads "--wait MS", "--ttl N" (when allow_ttl) and one host from context.args; prints a
// usage error and returns nothing when they do not fit.
std::optional<IcmpOptions> ParseIcmpOptions(Context& context, const std::string& command,
                                            bool allow_ttl);

}  // namespace tattlo::cli
