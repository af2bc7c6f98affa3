// tattlo-cli trace: trace route, each hop's row on stdout as soon as it is known.
#include <ostream>

#include "cli/command.h"
#include "cli/icmp_options.h"
#include "investigate/trace_names.h"
#include "investigate/trace_route.h"
#include "net/icmp_echo_client.h"

namespace tattlo::cli {

namespace {

// Rows as lines: hop, IP, note, reverse name, separated by tabs.
class StreamTraceTable : public TraceTable {
 public:
  // Each row is written the moment it is set. ClearRows does nothing, because printed lines cannot
  // be taken back.
  explicit StreamTraceTable(std::ostream& out) : out_(out) {}
  void ClearRows() override {}
  void SetRow(int hop, const TraceRow& row) override {
    // std::endl flushes the stream, so each hop appears on stdout as soon as it is known, even
    // through a pipe.
    out_ << hop << "\t" << row.ip << "\t" << row.note << "\t" << row.rdns << std::endl;
  }

 private:
  std::ostream& out_;
};

class StreamStatusLine : public StatusLine {
 public:
  explicit StreamStatusLine(std::ostream& err) : err_(err) {}
  // Status texts go to stderr, flushed, so they stay apart from the hop rows on stdout.
  void SetStatus(const std::string& text) override { err_ << text << std::endl; }

 private:
  std::ostream& err_;
};

// Wires the echo client, the reverse-name lookup and the stderr status into TraceRoute. Run then
// fills the stdout table hop by hop, and its bool result becomes the exit status.
int RunTrace(Context& context) {
  const auto options = ParseIcmpOptions(context, "trace", false);
  if (!options) return kExitUsage;
  IcmpEchoClient echo;
  SystemTraceNames names;
  StreamStatusLine status(context.err);
  StreamTraceTable table(context.out);
  // All of these are locals declared before trace, so they outlive it. The table is given to Run,
  // not to the constructor.
  TraceRoute trace(echo, names, status);
  trace.SetProbeTimeoutMs(options->wait_ms);
  return trace.Run(options->host, table) ? kExitOk : kExitFailed;
}

const Registration trace_registration({
    "trace",
    "trace [--wait MS] HOST",
    "Traces the route to HOST with ICMP echo requests of time-to-live 1 to 31 (each "
    "waiting at most MS milliseconds, default 5000). Prints one line per hop: hop, address "
    "(?.?.?.? when nothing answered), note and reverse name, tab-separated; the status on "
    "stderr. Exit 1 when HOST cannot be resolved. Without root or cap_net_raw, the user's "
    "group must be in net.ipv4.ping_group_range.",
    RunTrace,
});

}  // namespace

}  // namespace tattlo::cli
