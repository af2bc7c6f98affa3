// A network namespace of a test's own whose hosts file (as `ip netns exec` mounts it from
// /etc/netns/<name>/) answers the names and reverse names a test needs, so a program run
// inside it resolves them without any question leaving the machine. Its loopback is up
// (127.0.0.0/8) and can hold further addresses.
#pragma once

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/network_namespaces.h"
#include "support/run_process.h"
#include "text/text.h"

namespace tattlo::testing {

class HostsNamespace {
 public:
  // `loopback_addresses` are IPv6 addresses added to the loopback; `hosts` is the text of
  // the hosts file.
  HostsNamespace(const std::string& prefix, const std::vector<std::string>& loopback_addresses,
                 const std::string& hosts)
      : name_(prefix + std::to_string(getpid())) {
    std::string script = "set -e\nip netns del " + name_ + " 2>/dev/null || true\n";
    script += "ip netns add " + name_ + "\nip -n " + name_ + " link set lo up\n";
    for (const std::string& address : loopback_addresses) {
      script += "ip -n " + name_ + " -6 addr add " + address + "/128 dev lo nodad\n";
    }
    script += "mkdir -p " + Folder() + "\n";
    RunCommand("sh -c '" + script + "' 2>&1");
    std::ofstream(Folder() + "/hosts", std::ios::binary) << hosts;
  }
  ~HostsNamespace() {
    using network_namespaces_detail::RunQuietly;
    RunQuietly("ip netns del " + name_);
    RunQuietly("rm -rf " + Folder());
  }
  HostsNamespace(const HostsNamespace&) = delete;
  HostsNamespace& operator=(const HostsNamespace&) = delete;

  const std::string& Name() const { return name_; }

  // Runs tattlo-cli inside the namespace.
  ProcessResult Cli(std::vector<std::string> args, const std::string& input,
                    const std::string& cwd) const {
    args.insert(args.begin(), {"netns", "exec", name_, TATTLO_CLI_PATH});
    // RunProcess takes a path, not a name to look up.
    static const std::string ip = Trimmed(RunCommand("command -v ip"));
    return RunProcess(ip, args, input, cwd);
  }

 private:
  std::string Folder() const { return "/etc/netns/" + name_; }
  std::string name_;
};

}  // namespace tattlo::testing
