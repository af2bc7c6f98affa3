// tattlo-cli with IPv6 relays and with host names that resolve only to IPv6: run inside a
// network namespace of its own whose hosts file (as `ip netns exec` mounts it) names the
// registries' IPv6 addresses and the relay's reverse name, so no question leaves it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contacts/contact_cache.h"
#include "contacts/sqlite_db.h"
#include "support/fake_registries.h"
#include "support/hosts_namespace.h"
#include "support/network_namespaces.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "text/text.h"

namespace tattlo {
namespace {

using testing::FakeRegistries;
using testing::HostsNamespace;
using testing::ProcessResult;
using testing::ScopedEnv;
using testing::ScopedNetworkNamespace;
using testing::TempDir;
using testing::WhoisFixture;
using Questions = std::vector<std::string>;

constexpr char kRelay[] = "2a01:4f8:c17:3ab::20";
constexpr char kRegistryPrefix[] = "fd00:47::";  // servers on fd00:47::1 to ::7

const char kMessage[] =
    "Received: from spammer.example (spammer.example [IPv6:2A01:4F8:C17:3AB:0:0:0:20])\r\n"
    "\tby mx.own.example with ESMTPS; Tue, 8 Dec 2026 09:14:01 +0100\r\n"
    "Received: from [IPv6:fd00:47::99] by spammer.example; Tue, 8 Dec 2026 09:14:00 +0100\r\n"
    "Subject: offer\r\n"
    "\r\n"
    "Buy now.\r\n";

class IPv6CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = testing::NamespaceNetwork::Unavailable()) GTEST_SKIP() << *reason;
    if (access(TATTLO_CLI_PATH, X_OK) != 0) GTEST_SKIP() << "tattlo-cli is not built";
    std::vector<std::string> addresses;
    std::string hosts;
    const char* names[] = {"arin", "ripe", "apnic", "jpnic", "lacnic", "brazil", "abuse"};
    for (int i = 0; i < 7; ++i) {
      addresses.push_back(std::string(kRegistryPrefix) + std::to_string(i + 1));
      hosts += addresses.back() + " " + names[i] + ".tattlo.test\n";
    }
    hosts += std::string(kRelay) + " spammer.example\n";
    namespace_.emplace("tt6cli", addresses, hosts);
    {
      // Sockets made here belong to the namespace; the servers' threads serve them there.
      ScopedNetworkNamespace inside(namespace_->Name());
      registries_ = std::make_unique<FakeRegistries>(kRegistryPrefix);
    }
    app_.Write("Tattlo.ini",
               "[Options]\r\nDefaultWhoisHost=arin.tattlo.test\r\nRipeWhoisHost=ripe.tattlo.test"
               "\r\nApnicWhoisHost=apnic.tattlo.test\r\nJpnicWhoisHost=jpnic.tattlo.test\r\n"
               "LacnicWhoisHost=lacnic.tattlo.test\r\nBrazilWhoisHost=brazil.tattlo.test\r\n"
               "AbuseWhoisHost=abuse.tattlo.test\r\nPopMailHostList=mx.own.example\r\n");
    work_.Write("message.eml", kMessage);
    registries_->abuse.DefaultAnswer("abuse@spammer.example (for spammer.example)\n");
    registries_->arin.DefaultAnswer(WhoisFixture("arin-refer-ripe-ipv6.txt"));
    registries_->ripe.DefaultAnswer(WhoisFixture("ripe-abuse-ipv6.txt"));
  }

  ProcessResult Cli(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--app-dir", app_.Path()});
    return namespace_->Cli(args, input, work_.Path());
  }
  Questions Asked() const { return registries_->Questions(); }

  TempDir app_;
  TempDir work_;
  TempDir user_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};
  std::optional<HostsNamespace> namespace_;
  std::unique_ptr<FakeRegistries> registries_;
};

TEST_F(IPv6CliTest, RelayAndFindTakeTheIPv6Relay) {
  ProcessResult result = Cli({"relay", "message.eml"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, std::string(kRelay) + "\n");
  // Only the relay is asked about: the unique local address below it is reserved.
  EXPECT_EQ(Asked(), Questions{std::string("arin: ") + kRelay});

  registries_->journal.Clear();
  result = Cli({"find", "message.eml"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "abuse@spammer.example,abuse@hosting.example,noc@hosting.example\n");
  // The relay command's question is remembered: the registry said it is not reserved.
  EXPECT_EQ(Asked(), (Questions{std::string("arin: ") + kRelay, std::string("ripe: -r ") + kRelay,
                                "abuse: -h spammer.example"}));

  // Cached under the canonical form: the second find asks nothing.
  registries_->journal.Clear();
  result = Cli({"find", "-"}, kMessage);
  EXPECT_EQ(result.out, "abuse@spammer.example,abuse@hosting.example,noc@hosting.example\n");
  EXPECT_EQ(Asked(), Questions{});
  SqliteDb db(work_.File(kCacheFileName), SqliteDb::Mode::kReadWriteCreate);
  EXPECT_EQ(db.QueryString("SELECT group_concat(IP || ':' || Reports, ';') FROM IPList"),
            std::string(kRelay) + ":2");
}

TEST_F(IPv6CliTest, InvestigationCommandsReachIPv6OnlyNames) {
  ProcessResult result = Cli({"magic-whois", "spammer.example"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("% Abuse contact for '2a01:4f8::/32'"), std::string::npos);
  result = Cli({"whois", "-h", "ripe.tattlo.test", "2a01:4f8:c17:3ab::20"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  result = Cli({"ipblock", "-h", "ripe.tattlo.test", "spammer.example"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  result = Cli({"abuse", "2A01:4F8:C17:3AB::20"});
  EXPECT_EQ(result.out, "abuse@spammer.example (for spammer.example)\r\n");
  // The plain find asks RIPE with "-r"; the user's own whois question is asked as typed.
  EXPECT_EQ(Asked(), (Questions{std::string("arin: ") + kRelay, std::string("ripe: -r ") + kRelay,
                                std::string("ripe: ") + kRelay, std::string("ripe: -a ") + kRelay,
                                "abuse: -h spammer.example"}));

  // An unknown name still fails as it does for IPv4.
  result = Cli({"magic-whois", "nowhere.tattlo.test"});
  EXPECT_EQ(result.exit_code, 1);
}

TEST_F(IPv6CliTest, PingAndTraceAnIPv6OnlyName) {
  ProcessResult result = Cli({"ping", "--wait", "2000", "arin.tattlo.test"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out.rfind("echo reply\tfd00:47::1\t64\t", 0), 0u) << result.out;
  result = Cli({"trace", "--wait", "2000", "arin.tattlo.test"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out.rfind("1\tfd00:47::1\tReached in : ", 0), 0u) << result.out;
  EXPECT_NE(result.out.find("\tarin.tattlo.test\n"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace tattlo
