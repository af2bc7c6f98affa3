// tattlo-cli trace and ping: rows and status texts on their streams, exit statuses, usage
// errors, reverse names from the resolver, and an unprivileged user with and without the
// right to ICMP datagram sockets.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "net/net_errors.h"
#include "support/network_namespaces.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::NamespaceNetwork;
using testing::TempDir;

struct CliResult {
  int status;
  std::string out;
  std::string err;
};

// Runs the program behind prefix (for example "ip netns exec NAME") with args.
CliResult RunCli(const std::string& prefix, const std::string& args) {
  TempDir dir;
  const std::string command = prefix + " " + TATTLO_CLI_PATH + " " + args + " >" + dir.File("out") +
                              " 2>" + dir.File("err");
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, dir.Read("out"), dir.Read("err")};
}

class TraceCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(TATTLO_CLI_PATH, X_OK) != 0) GTEST_SKIP() << "tattlo-cli is not built";
  }
};

TEST_F(TraceCommand, BadArgumentsAreUsageErrors) {
  for (const char* args :
       {"ping", "ping --ttl 0 127.0.0.1", "ping --ttl 256 127.0.0.1", "ping --ttl x 127.0.0.1",
        "ping --wait 127.0.0.1", "ping 127.0.0.1 127.0.0.2", "trace", "trace --ttl 5 127.0.0.1",
        "trace --wait -1 127.0.0.1", "trace -x 127.0.0.1"}) {
    SCOPED_TRACE(args);
    const CliResult result = RunCli("", args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err, "");
  }
}

TEST_F(TraceCommand, PingOfTheOwnMachine) {
  if (geteuid() != 0) GTEST_SKIP() << "raw ICMP sockets need root here";
  const CliResult result = RunCli("", "ping --ttl 9 127.0.0.1");
  EXPECT_EQ(result.status, 0);
  // The kernel's reply, with the kernel's own TTL: the request read back on loopback (with
  // the TTL 9 asked for) is no answer.
  std::ifstream default_ttl("/proc/sys/net/ipv4/ip_default_ttl");
  int ttl = 64;
  default_ttl >> ttl;
  EXPECT_EQ(result.out.rfind("echo reply\t127.0.0.1\t" + std::to_string(ttl) + "\t", 0), 0u)
      << result.out;
  EXPECT_EQ(result.err, "");
}

// Runs what follows as user and group 65534, without any capability.
constexpr const char* kAsNobody =
    "setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --bounding-set=-all";

TEST_F(TraceCommand, WithoutTheRightToAnyIcmpSocketTheUserIsTold) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  if (std::system("command -v setpriv unshare >/dev/null") != 0) {
    GTEST_SKIP() << "setpriv or unshare is missing";
  }
  // A network namespace of its own whose ping_group_range admits no group.
  const std::string nobody =
      "unshare -n sh -c 'ip link set lo up && sysctl -qw net.ipv4.ping_group_range=\"1 0\" && "
      "exec \"$@\"' sh " +
      std::string(kAsNobody);
  const CliResult ping = RunCli(nobody, "ping 127.0.0.1");
  if (ping.err.find("ermission denied") != std::string::npos) {
    GTEST_SKIP() << "the unprivileged user cannot run the built program: " << ping.err;
  }
  EXPECT_EQ(ping.status, 1);
  EXPECT_EQ(ping.out, "");
  const std::string refusal =
      EIcmpNotPermitted(std::filesystem::canonical(TATTLO_CLI_PATH).string()).what();
  EXPECT_EQ(ping.err, refusal + "\n");
  const CliResult trace = RunCli(nobody, "trace 127.0.0.1");
  EXPECT_EQ(trace.status, 1);
  EXPECT_EQ(trace.out, "");
  // The status line's last word is the refusal's first line; the whole text follows.
  EXPECT_EQ(trace.err, "resolving 127.0.0.1\nTracing...\n" + refusal.substr(0, refusal.find('\n')) +
                           "\n" + refusal + "\n");
}

// The namespace network with files that `ip netns exec` puts over /etc/hosts and
// /etc/resolv.conf inside host A: names for the chain's addresses, and a name server on
// A's own loopback that refuses every question.
class TraceCommandNamespace : public TraceCommand {
 protected:
  void SetUp() override {
    TraceCommand::SetUp();
    if (IsSkipped()) return;
    if (auto reason = NamespaceNetwork::Unavailable()) GTEST_SKIP() << *reason;
    network_.emplace();
    etc_ = "/etc/netns/" + network_->Name('a');
    std::filesystem::create_directories(etc_);
    WriteEtc("hosts",
             "127.0.0.1 localhost\n10.66.1.1 router-b.test\n10.66.2.2 host-c.test\n"
             "10.66.3.2 host-d.test\n");
    WriteEtc("resolv.conf", "nameserver 127.0.0.1\n");
    in_a_ = "ip netns exec " + network_->Name('a');
  }
  void TearDown() override {
    if (!etc_.empty()) std::filesystem::remove_all(etc_);
    network_.reset();
  }
  void WriteEtc(const std::string& name, const std::string& content) {
    FILE* file = std::fopen((etc_ + "/" + name).c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(content.c_str(), file);
    std::fclose(file);
  }

  std::optional<NamespaceNetwork> network_;
  std::string etc_;
  std::string in_a_;
};

// The rows of a trace from A to D by name, with reverse names.
void ExpectRowsToD(const CliResult& result) {
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "resolving host-d.test\nTracing...\nDisconnected\n");
  const std::string reached = "3\t10.66.3.2\tReached in : ";
  ASSERT_EQ(result.out.rfind("1\t10.66.1.1\tTTL=64\trouter-b.test\n"
                             "2\t10.66.2.2\tTTL=63\thost-c.test\n" +
                                 reached,
                             0),
            0u)
      << result.out;
  const std::string last = result.out.substr(result.out.find(reached) + reached.size());
  EXPECT_NE(last.find(" ms\thost-d.test\n"), std::string::npos) << last;
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 3);
}

// Root traces on raw sockets; user 65534, whose group A's ping_group_range admits, on
// datagram sockets: the same rows and answers.
TEST_F(TraceCommandNamespace, RowsWithReverseNamesOnStdoutStatusOnStderr) {
  network_->Exec('a', "sysctl -qw net.ipv4.ping_group_range='65534 65534'");
  for (const std::string& prefix : {in_a_, in_a_ + " " + kAsNobody}) {
    SCOPED_TRACE(prefix);
    ExpectRowsToD(RunCli(prefix, "trace host-d.test"));
  }
}

TEST_F(TraceCommandNamespace, SilentHopAndAddressWithoutName) {
  network_->SilenceC();
  const CliResult result = RunCli(in_a_, "trace --wait 200 10.66.3.2");
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("2\t?.?.?.?\tTimed out.\tNo rDNS\n"), std::string::npos) << result.out;
}

TEST_F(TraceCommandNamespace, UnknownNameFailsWithTheResolverError) {
  const CliResult result = RunCli(in_a_, "trace no-such-host.test");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // The resolver's words are the last line: no "Disconnected" after them.
  EXPECT_EQ(result.err.rfind("resolving no-such-host.test\nCannot find the address of "
                             "no-such-host.test: ",
                             0),
            0u)
      << result.err;
  EXPECT_EQ(result.err.find("Disconnected"), std::string::npos) << result.err;
}

TEST_F(TraceCommandNamespace, PingPrintsTheAnswer) {
  network_->Exec('a', "sysctl -qw net.ipv4.ping_group_range='65534 65534'");
  struct Case {
    const char* args;
    int status;
    const char* start;
  } cases[] = {
      {"ping --ttl 1 10.66.2.2", 1, "TTL exceeded\t10.66.1.1\t64\t"},
      {"ping 10.66.2.2", 0, "echo reply\t10.66.2.2\t63\t"},
      {"ping --wait 100 10.66.8.5", 1, "timed out\t0.0.0.0\t0\t"},
  };
  for (const std::string& prefix : {in_a_, in_a_ + " " + kAsNobody}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(prefix + " " + c.args);
      const CliResult result = RunCli(prefix, c.args);
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(result.out.rfind(c.start, 0), 0u) << result.out;
      EXPECT_EQ(result.out.substr(result.out.size() - 4), " ms\n");
    }
  }
}

}  // namespace
}  // namespace tattlo
