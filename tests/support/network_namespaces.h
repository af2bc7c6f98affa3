// Test helper: a small routed IPv4 and IPv6 network in network namespaces of its own, for
// ICMP tests that need routers (time exceeded, unreachable routes, silent hops). Header
// only, so that benchmarks can use it too.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace tattlo::testing {

// Four namespaces in a chain, made by iproute2 and deleted at the end of the test:
//
//   A 10.66.1.2 --- 10.66.1.1 B 10.66.2.1 --- 10.66.2.2 C 10.66.3.1 --- 10.66.3.2 D
//
// B and C forward, with ICMP rate limits off; A routes 10.66.0.0/16 via B, C and D route
// everything via their neighbour towards A. On B, 10.66.9.0/24 is an unreachable route
// (B answers destination unreachable) and 10.66.8.0/24 a blackhole (nothing answers).
// B's unreachable answers draw on a per-sender token bucket that B's time-exceeded answers
// empty (with the ICMP rate limit off), so a test that wants one sends to the unreachable
// route before anything crosses B.
// The same chain carries IPv6 (fd66:N::/64 for the 10.66.N.0/24 links, the same last
// parts), with forwarding and the ICMPv6 rate limit off on B and C, fd66:9::/64
// unreachable and fd66:8::/64 blackholed on B.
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
  static constexpr const char* kHostA6 = "fd66:1::2";
  static constexpr const char* kRouterB6 = "fd66:1::1";
  static constexpr const char* kHostC6 = "fd66:2::2";
  static constexpr const char* kRouterC6Far = "fd66:3::1";
  static constexpr const char* kHostD6 = "fd66:3::2";
  static constexpr const char* kUnreachable6 = "fd66:9::5";
  static constexpr const char* kBlackholed6 = "fd66:8::5";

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

namespace network_namespaces_detail {

// Runs a shell command without its output; returns the exit status.
inline int RunQuietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

}  // namespace network_namespaces_detail

// Runs a shell command and returns its stdout; raises when it exits with non-zero status.
inline std::string RunCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
  std::string output;
  std::array<char, 4096> chunk;
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), n);
  const int status = pclose(pipe);
  if (status != 0) throw std::runtime_error("failed (" + std::to_string(status) + "): " + command);
  return output;
}

inline std::optional<std::string> NamespaceNetwork::Unavailable() {
  using network_namespaces_detail::RunQuietly;
  if (geteuid() != 0) return "network namespaces need root";
  if (RunQuietly("command -v ip") != 0) return "iproute2 (ip) is not installed";
  const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (raw < 0) return "raw ICMP sockets are not allowed here";
  close(raw);
  const std::string probe = "ttprobe" + std::to_string(getpid());
  if (RunQuietly("ip netns add " + probe) != 0) return "cannot create network namespaces";
  RunQuietly("ip netns del " + probe);
  return std::nullopt;
}

inline NamespaceNetwork::NamespaceNetwork() : prefix_("tt" + std::to_string(getpid())) {
  const std::string a = "ip -n " + Name('a') + " ";
  const std::string b = "ip -n " + Name('b') + " ";
  const std::string c = "ip -n " + Name('c') + " ";
  const std::string d = "ip -n " + Name('d') + " ";
  std::string script = "set -e\n";
  for (char host : {'a', 'b', 'c', 'd'}) {
    // A namespace left by a crashed run of a process with the same id goes first.
    script += "ip netns del " + Name(host) + " 2>/dev/null || true\n";
    script += "ip netns add " + Name(host) + "\n";
    script += "ip -n " + Name(host) + " link set lo up\n";
    // Without duplicate address detection the link-local addresses that neighbour
    // discovery speaks from are usable at once, not a second or two after the links come
    // up (until then IPv6 traffic is dropped).
    script += "ip netns exec " + Name(host) +
              " sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0\n";
  }
  script += a + "link add a0 type veth peer name b0 netns " + Name('b') + "\n";
  script += b + "link add b1 type veth peer name c0 netns " + Name('c') + "\n";
  script += c + "link add c1 type veth peer name d0 netns " + Name('d') + "\n";
  script += a + "addr add 10.66.1.2/24 dev a0\n" + a + "link set a0 up\n";
  script += b + "addr add 10.66.1.1/24 dev b0\n" + b + "link set b0 up\n";
  script += b + "addr add 10.66.2.1/24 dev b1\n" + b + "link set b1 up\n";
  script += c + "addr add 10.66.2.2/24 dev c0\n" + c + "link set c0 up\n";
  script += c + "addr add 10.66.3.1/24 dev c1\n" + c + "link set c1 up\n";
  script += d + "addr add 10.66.3.2/24 dev d0\n" + d + "link set d0 up\n";
  // A has no default route: a resolver question from A (for a reverse name) fails at once
  // instead of waiting on a router that drops it, and nothing leaves the chain.
  script += a + "route add 10.66.0.0/16 via 10.66.1.1\n";
  script += b + "route add 10.66.3.0/24 via 10.66.2.2\n";
  script += b + "route add unreachable 10.66.9.0/24\n";
  script += b + "route add blackhole 10.66.8.0/24\n";
  script += c + "route add default via 10.66.2.1\n";
  script += d + "route add default via 10.66.3.1\n";
  // IPv6 on the same links.
  const auto add6 = [&](const std::string& ip, const std::string& address, const char* dev) {
    script += ip + "-6 addr add " + address + "/64 dev " + dev + " nodad\n";
  };
  add6(a, "fd66:1::2", "a0");
  add6(b, "fd66:1::1", "b0");
  add6(b, "fd66:2::1", "b1");
  add6(c, "fd66:2::2", "c0");
  add6(c, "fd66:3::1", "c1");
  add6(d, "fd66:3::2", "d0");
  script += a + "-6 route add fd66::/16 via fd66:1::1\n";
  script += b + "-6 route add fd66:3::/64 via fd66:2::2\n";
  script += b + "-6 route add unreachable fd66:9::/64\n";
  script += b + "-6 route add blackhole fd66:8::/64\n";
  script += c + "-6 route add default via fd66:2::1\n";
  script += d + "-6 route add default via fd66:3::1\n";
  // Without these the routers drop time-exceeded answers: in bursts per destination, and
  // beyond 1000 a second in all (a loop of probes sends faster than that).
  for (char router : {'b', 'c'}) {
    script += "ip netns exec " + Name(router) +
              " sysctl -qw net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0"
              " net.ipv4.icmp_msgs_per_sec=1000000 net.ipv4.icmp_msgs_burst=1000000"
              " net.ipv6.conf.all.forwarding=1 net.ipv6.icmp.ratelimit=0\n";
  }
  try {
    RunCommand("sh -c '" + script + "' 2>&1");
  } catch (...) {
    using network_namespaces_detail::RunQuietly;
    for (char host : {'a', 'b', 'c', 'd'}) RunQuietly("ip netns del " + Name(host));
    throw;
  }
}

inline NamespaceNetwork::~NamespaceNetwork() {
  using network_namespaces_detail::RunQuietly;
  for (char host : {'a', 'b', 'c', 'd'}) RunQuietly("ip netns del " + Name(host));
}

inline std::string NamespaceNetwork::Name(char host) const { return prefix_ + host; }

inline void NamespaceNetwork::SilenceC() {
  // Forwarded traffic (arriving from D's side) finds its way back through table 100; what
  // C itself sends towards A finds no route.
  const std::string c = "ip -n " + Name('c') + " ";
  RunCommand(c + "route del default");
  RunCommand(c + "route add default via 10.66.2.1 table 100");
  RunCommand(c + "rule add iif c1 lookup 100");
  RunCommand(c + "-6 route del default");
  RunCommand(c + "-6 route add default via fd66:2::1 table 100");
  RunCommand(c + "-6 rule add iif c1 lookup 100");
}

inline std::string NamespaceNetwork::Exec(char host, const std::string& command) const {
  return RunCommand("ip netns exec " + Name(host) + " " + command);
}

inline ScopedNetworkNamespace::ScopedNetworkNamespace(const std::string& name) {
  original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (original_ < 0) throw std::runtime_error("cannot open the current network namespace");
  const int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (target < 0) {
    close(original_);
    throw std::runtime_error("no network namespace " + name);
  }
  const int result = setns(target, CLONE_NEWNET);
  close(target);
  if (result != 0) {
    close(original_);
    throw std::runtime_error("cannot enter network namespace " + name);
  }
}

inline ScopedNetworkNamespace::~ScopedNetworkNamespace() {
  setns(original_, CLONE_NEWNET);
  close(original_);
}

}  // namespace tattlo::testing
