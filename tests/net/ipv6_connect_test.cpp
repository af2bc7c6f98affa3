// IPv6 in the socket layer: literals, resolution and TCP connections to a whois server on
// the IPv6 loopback address, with and without the pump's connect watchdog.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/anti_freeze.h"
#include "net/net_errors.h"
#include "net/socket_handle.h"
#include "net/socket_stack.h"
#include "net/whois_client.h"
#include "support/whois_test_server.h"

namespace tattlo {
namespace {

using testing::WhoisTestServer;

TEST(IPv6Resolution, LiteralsComeBackCanonicalWithoutTheResolver) {
  SocketStackUse stack;
  struct Case {
    const char* given;
    const char* address;
  };
  const Case cases[] = {
      {"::1", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"2A01:04F8:0:0::20", "2a01:4f8::20"},
      {"::ffff:127.0.0.1", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(stack->ResolveHost(c.given), c.address);
    EXPECT_EQ(stack->HostByName(c.given), c.address);
  }
  // Bracketed or zoned texts are no literals: they go to the resolver, which knows no such
  // name.
  EXPECT_THROW(stack->HostByName("[::1]"), ESocketError);
  EXPECT_THROW(stack->HostByAddr("[::1]"), ESocketError);
}

TEST(IPv6Resolution, SocketAddressesOfBothFamilies) {
  EXPECT_EQ(ToSockAddr("::1", 43).Family(), AF_INET6);
  EXPECT_EQ(ToSockAddr("127.0.0.1", 43).Family(), AF_INET);
  EXPECT_EQ(ToSockAddr("", 0, AF_INET6).Family(), AF_INET6);
  EXPECT_EQ(AddressFamily("2001:db8::1"), AF_INET6);
  EXPECT_EQ(AddressFamily("192.0.2.1"), AF_INET);
  EXPECT_THROW(ToSockAddr("2001:db8:::1", 43), EInvalidIPAddress);
}

class IPv6Whois : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      server_ = std::make_unique<WhoisTestServer>("::1", 0);
    } catch (const std::runtime_error& e) {
      GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    server_->DefaultAnswer("inet6num: 2001:db8::/32\n");
    client_.Port = server_->Port();
    client_.OnStatus = [this](TcpConnection&, ConnectionStatus, const std::string& text) {
      status_.push_back(text);
    };
  }

  std::unique_ptr<WhoisTestServer> server_;
  WhoisClient client_;
  std::vector<std::string> status_;
};

TEST_F(IPv6Whois, AsksOverIPv6WithAndWithoutThePump) {
  for (const bool pumped : {false, true}) {
    SCOPED_TRACE(pumped ? "with the pump" : "without the pump");
    std::optional<AntiFreeze> pump;
    if (pumped) pump.emplace();
    status_.clear();
    client_.Host = "0:0:0:0:0:0:0:1";
    EXPECT_EQ(client_.Query("2001:db8::25"), "inet6num: 2001:db8::/32\n");
    // A literal needs no resolving; the peer is shown in its canonical form.
    EXPECT_EQ(status_,
              (std::vector<std::string>{"Connecting to ::1.", "Connected.", "Disconnected."}));
  }
  EXPECT_EQ(server_->Questions(), (std::vector<std::string>{"2001:db8::25", "2001:db8::25"}));
}

TEST_F(IPv6Whois, FailuresOverIPv6AreTheSocketErrorsOfIPv4) {
  server_->Fail("reset", WhoisTestServer::Reply::kReset);
  client_.Host = "::1";
  try {
    client_.Query("reset");
    FAIL() << "no error";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.Errno(), ECONNRESET);
  }
  // The same client goes on to an IPv4 server and back.
  WhoisTestServer ipv4("127.0.15.1", 0);
  ipv4.DefaultAnswer("ipv4\n");
  client_.Host = ipv4.Address();
  client_.Port = ipv4.Port();
  EXPECT_EQ(client_.Query("x"), "ipv4\n");
  client_.Host = "::1";
  client_.Port = server_->Port();
  EXPECT_EQ(client_.Query("x"), "inet6num: 2001:db8::/32\n");

  // Nobody listens any more: refused.
  const std::uint16_t port = server_->Port();
  server_.reset();
  client_.Port = port;
  try {
    client_.Query("x");
    FAIL() << "no error";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.what(), "[::1]:" + std::to_string(port) + " refused the connection.");
  }
  EXPECT_FALSE(client_.Connected());
}

}  // namespace
}  // namespace tattlo
