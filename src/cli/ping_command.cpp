// tattlo-cli ping: one ICMP echo request with a chosen time-to-live.
#include <ostream>

#include "cli/command.h"
#include "cli/icmp_options.h"
#include "net/icmp_echo_client.h"

namespace tattlo::cli {

namespace {

// Reads the options, sends exactly one echo request, and prints one tab-separated line describing
// the reply. Only an echo reply gives exit 0.
int RunPing(Context& context) {
  const auto options = ParseIcmpOptions(context, "ping", true);
  if (!options) return kExitUsage;
  IcmpEchoClient echo;
  echo.SetHost(options->host);
  echo.SetTtl(options->ttl);
  echo.SetReceiveTimeoutMs(options->wait_ms);
  // Ping's own result is not used; the outcome is read from LastReply afterwards.
  echo.Ping();
  const EchoReply& reply = echo.LastReply();
  context.out << EchoOutcomeName(reply.ReplyKind) << "\t" << reply.SourceAddress << "\t"
              << static_cast<int>(reply.ReplyTtl) << "\t" << reply.RoundTripMs << " ms"
              << std::endl;
  // Every other reply kind, including no answer, gives kExitFailed.
  return reply.ReplyKind == EchoOutcome::kEchoReply ? kExitOk : kExitFailed;
}

// This is a namespace-scope object, so it is constructed before main runs and the command is known
// by name.
const Registration ping_registration({
    "ping",
    "ping [--ttl N] [--wait MS] HOST",
    "Sends one ICMP echo request (time-to-live N, default 128; waiting at most MS "
    "milliseconds, default 5000) and prints the answer's kind, source address, time-to-live "
    "and round trip, tab-separated. Exit 0 for an echo reply, 1 otherwise. Without root or "
    "cap_net_raw, the user's group must be in net.ipv4.ping_group_range.",
    RunPing,
});

}  // namespace

}  // namespace tattlo::cli
