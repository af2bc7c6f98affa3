// Test helper: a small routed IPv4 network in network namespaces of its own, for ICMP
// tests that need routers (time exceeded, unreachable routes, silent hops).
#pragma once

#include <optional>
#include <string>

namespace tattlo::testing {

// Four namespaces in a chain, made by iproute2 and deleted at the end of the test:
//
//   A 10.66.1.2 --- 10.66.1.1 B 10.66.2.1 --- 10.66.2.2 C 10.66.3.1 --- 10.66.3.2 D
//
// B and C forward, with ICMP rate limits off; A, C and D route everything via their
// neighbour towards the chain's other end. On B, 10.66.9.0/24 is an unreachable route
// (B answers destination unreachable) and 10.66.8.0/24 a blackhole (nothing answers).
// The names are unique per process, so tests in parallel processes do not collide.
class NamespaceNetwork {
 public:
  static constexpr const char* kHostA = "10.66.1.2";
  static constexpr const char* kRouterB = "10.66.1.1";
  static constexpr const char* kRouterBFar = "10.66.2.1";
  static constexpr const char* kHostC = "10.66.2.2";
  static constexpr const char* kHostD = "10.66.3.2";
  static constexpr const char* kUnreachable = "10.66.9.5";
  static constexpr const char* kBlackholed = "10.66.8.5";

  // Why the network cannot be made here (not root, no iproute2, no namespaces), or
  // nothing when it can. Tests call this first and skip with the reason.
  static std::optional<std::string> Unavailable();

  NamespaceNetwork();
  ~NamespaceNetwork();
  NamespaceNetwork(const NamespaceNetwork&) = delete;
  NamespaceNetwork& operator=(const NamespaceNetwork&) = delete;

  // The namespace name of host 'a'..'d', for `ip netns exec`.
  std::string Name(char host) const;

  // Makes C silent: it still forwards, but its own answers (time exceeded, echo replies)
  // have no route back and are dropped.
  void SilenceC();

  // Runs a shell command inside host's namespace and returns its stdout; raises when
  // the command fails.
  std::string Exec(char host, const std::string& command) const;

 private:
  std::string prefix_;
};

// Moves the calling thread into a network namespace until the end of the scope: sockets
// made meanwhile belong to that namespace.
class ScopedNetworkNamespace {
 public:
  explicit ScopedNetworkNamespace(const std::string& name);
  ~ScopedNetworkNamespace();
  ScopedNetworkNamespace(const ScopedNetworkNamespace&) = delete;
  ScopedNetworkNamespace& operator=(const ScopedNetworkNamespace&) = delete;

 private:
  int original_ = -1;
};

// Runs a shell command and returns its stdout; raises when it exits with non-zero status.
std::string RunCommand(const std::string& command);

}  // namespace tattlo::testing
