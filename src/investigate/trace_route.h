// Trace route: ICMP echo requests with growing time-to-live, one table row per hop.
#pragma once

#include <optional>
#include <string>

#include "investigate/trace_table.h"
#include "net/icmp_echo.h"
#include "ui/text_outputs.h"

namespace tattlo {

// The name lookups trace route uses.
class TraceNames {
 public:
  virtual ~TraceNames() = default;
  // The first IPv4 address of a name; raises ESocketError when it cannot be resolved.
  virtual std::string HostByName(const std::string& name) = 0;
  // The reverse DNS name of an address, or "No rDNS".
  virtual std::string ReverseName(const std::string& address) = 0;
};

enum class TraceEnd {
  kReached,        // the target answered
  kUnreachable,    // a destination-unreachable answer ended the trace
  kHopsExhausted,  // time-to-live 1 to 31 probed without reaching the target
  kTableRemoved,   // the table went away while the trace waited
};

inline constexpr int kTraceProbeTimeoutMs = 5000;
inline constexpr int kTraceLastHop = 31;

// The hop loop on table for the target address: time-to-live 1, 2, ... until the target
// answers, a destination-unreachable answer comes, or hop 31 has been probed. Each row is
// written as soon as its probe ended and the window messages are processed after it.
TraceEnd TraceHops(EchoClient& echo, TraceNames& names, const std::string& target,
                   TraceTable& table, int probe_timeout_ms = kTraceProbeTimeoutMs);

// The Traceroute command. One trace at a time runs on its echo client: a second start
// while the first waits is refused with a status text.
class TraceRoute {
 public:
  TraceRoute(EchoClient& echo, TraceNames& names, StatusLine& status);

  // Resolves target_text, sends one preliminary request with time-to-live 30 and runs
  // the hop loop on table. Returns how the trace ended; nothing when the name could not be
  // resolved (its error is shown in the status line and then replaced) or the command was
  // refused because a trace is running. Other errors (no right to an ICMP socket, unreadable
  // answers) pass to the caller and leave the rows written so far.
  std::optional<TraceEnd> Run(const std::string& target_text, TraceTable& table);

  bool Busy() const { return busy_; }
  // The address of the last trace, once resolved.
  const std::string& Target() const { return target_; }
  // Each probe's longest wait; 5000 ms unless a caller (a test, the CLI) asks otherwise.
  void SetProbeTimeoutMs(int timeout_ms) { probe_timeout_ms_ = timeout_ms; }

 private:
  EchoClient& echo_;
  TraceNames& names_;
  StatusLine& status_;
  std::string target_;
  bool busy_ = false;
  int probe_timeout_ms_ = kTraceProbeTimeoutMs;
};

}  // namespace tattlo
