// The Traceroute command and its hop loop.
#include "investigate/trace_route.h"

#include <string>

#include "net/anti_freeze.h"
#include "net/net_errors.h"

namespace tattlo {

namespace {

constexpr int kPreliminaryTtl = 30;

// Lets the window paint what the trace wrote: the window's pump dispatches every pending
// message. Without a pump (the command-line front end) there is nothing to dispatch.
void ProcessPendingMessages() {
  if (!AntiFreeze::IsMainThread()) return;
  if (AntiFreeze* pump = AntiFreeze::Registered()) pump->Process();
}

TraceRow RowFor(const EchoReply& reply, TraceNames& names) {
  switch (reply.ReplyKind) {
    case EchoOutcome::kEchoReply:
      return {reply.SourceAddress, "Reached in : " + std::to_string(reply.RoundTripMs) + " ms",
              names.ReverseName(reply.SourceAddress)};
    case EchoOutcome::kTimedOut:
      return {"?.?.?.?", "Timed out.", names.ReverseName(reply.SourceAddress)};
    case EchoOutcome::kTtlExceeded:
      return {reply.SourceAddress, "TTL=" + std::to_string(reply.ReplyTtl),
              names.ReverseName(reply.SourceAddress)};
    case EchoOutcome::kDestinationUnreachable:
      return {reply.SourceAddress, "Destination network unreachable", ""};
  }
  return {};
}

// Clears the busy mark however the trace ends.
class BusyScope {
 public:
  explicit BusyScope(bool& busy) : busy_(busy) { busy_ = true; }
  ~BusyScope() { busy_ = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool& busy_;
};

}  // namespace

TraceEnd TraceHops(EchoClient& echo, TraceNames& names, const std::string& target,
                   TraceTable& table, int probe_timeout_ms) {
  table.ClearRows();
  for (int hop = 1;; ++hop) {
    echo.SetHost(target);
    echo.SetTtl(hop);
    echo.SetReceiveTimeoutMs(probe_timeout_ms);
    echo.Ping();
    const EchoReply& reply = echo.LastReply();
    TraceRow row = RowFor(reply, names);
    // The probe and the reverse lookup pumped window messages: the user may have closed
    // the tab meanwhile.
    if (table.Removed()) return TraceEnd::kTableRemoved;
    table.SetRow(hop, row);
    if (reply.ReplyKind == EchoOutcome::kDestinationUnreachable) return TraceEnd::kUnreachable;
    ProcessPendingMessages();
    if (table.Removed()) return TraceEnd::kTableRemoved;
    if (reply.ReplyKind == EchoOutcome::kEchoReply) return TraceEnd::kReached;
    if (hop >= kTraceLastHop) return TraceEnd::kHopsExhausted;
  }
}

TraceRoute::TraceRoute(EchoClient& echo, TraceNames& names, StatusLine& status)
    : echo_(echo), names_(names), status_(status) {}

std::optional<TraceEnd> TraceRoute::Run(const std::string& target_text, TraceTable& table) {
  if (busy_) {
    status_.SetStatus("A trace route is running; wait for it to end.");
    return std::nullopt;
  }
  BusyScope busy(busy_);
  std::optional<TraceEnd> end;
  status_.SetStatus("resolving " + target_text);
  ProcessPendingMessages();
  try {
    target_ = names_.HostByName(target_text);
  } catch (const ESocketError& error) {
    // The failure is the trace's last word.
    status_.SetStatus(error.what());
    return std::nullopt;
  }
  if (!table.Removed()) {
    status_.SetStatus("Tracing...");
    try {
      // A first request far along the path; its outcome is not used, but it wakes the path
      // (neighbour and route caches on the way) before the hops are timed.
      echo_.SetHost(target_);
      echo_.SetTtl(kPreliminaryTtl);
      echo_.SetReceiveTimeoutMs(probe_timeout_ms_);
      echo_.Ping();
      ProcessPendingMessages();
      end = table.Removed() ? TraceEnd::kTableRemoved
                            : TraceHops(echo_, names_, target_, table, probe_timeout_ms_);
    } catch (const std::exception& error) {
      // The status line ends on what went wrong, not on "Tracing..."; the caller shows
      // the whole text.
      const std::string text = error.what();
      status_.SetStatus(text.substr(0, text.find('\n')));
      throw;
    }
  }
  status_.SetStatus("Disconnected");
  return end;
}

}  // namespace tattlo
