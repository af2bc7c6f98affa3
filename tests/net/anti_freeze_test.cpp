// The responsiveness pump: registration, where it pumps and where it never does, and the
// connect watchdog that pumps while a connect is under way.
#include "net/anti_freeze.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "net/net_errors.h"
#include "net/tcp_connection.h"
#include "support/loopback_server.h"

namespace tattlo {
namespace {

using testing::LoopbackListener;
using testing::LoopbackPeer;
using testing::LoopbackServer;

// Counts the dispatcher's calls; can release a server after a number of them.
class PumpTest : public ::testing::Test {
 protected:
  // Installs a dispatcher that records every PumpAmount it receives. When the count reaches
  // release_after_, it sets release_, which the scripted server polls. Because release_after_
  // starts at -1 and a size is never negative, nothing is released until a test sets a count.
  void SetUp() override {
    AntiFreeze::SetDispatcher([this](PumpAmount amount) {
      amounts_.push_back(amount);
      if (static_cast<int>(amounts_.size()) == release_after_) release_ = true;
    });
  }
  // Clearing the dispatcher keeps the lambda, which captures this, from being called after the
  // fixture is gone.
  void TearDown() override { AntiFreeze::SetDispatcher(nullptr); }

  // A server that sends one line once released (or after `delay` when given).
  LoopbackServer::Script SendsWhenReleased(
      std::chrono::milliseconds delay = std::chrono::hours(1)) {
    // Polls every 2 ms and sends once release_ is set, the server is stopping, or `delay` has
    // passed. With the one-hour default, in practice only a release or shutdown ends the wait.
    // HoldOpen keeps the connection up, so the client then sees data and not an end of stream.
    return [this, delay](LoopbackPeer& peer) {
      const auto start = std::chrono::steady_clock::now();
      while (!release_ && !peer.Stopping() && std::chrono::steady_clock::now() - start < delay) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      peer.Send("data\r\n");
      peer.HoldOpen();
    };
  }

  static void ConnectTo(TcpClient& client, const LoopbackServer& server) {
    client.Host = server.Address();
    client.Port = server.Port();
    client.Connect();
  }

  std::vector<PumpAmount> amounts_;
  int release_after_ = -1;
  // Atomic because the dispatcher writes it on the test thread while the server's script reads it
  // on its own thread.
  std::atomic<bool> release_{false};
};

TEST_F(PumpTest, WaitWithoutLimitPumpsEverySlice) {
  AntiFreeze pump;
  pump.OnlyWhenIdle = false;
  LoopbackServer server("127.0.3.20", 0, SendsWhenReleased());
  TcpClient client;
  ConnectTo(client, server);
  // Drops any pumps made during the connect, so counting starts with the wait itself.
  amounts_.clear();
  release_after_ = 3;  // the server sends after the third pump
  // Worked case: the third pump sets release_, the server sends within a few milliseconds, and a
  // later slice sees the data. That makes at least four pumps, each kAllPending because the wait
  // has no limit.
  EXPECT_TRUE(client.Socket()->Readable(kWaitForever));
  // Three empty slices, then the slice that saw the data (pumped too: not only when idle).
  EXPECT_GE(amounts_.size(), 4u);
  for (PumpAmount a : amounts_) EXPECT_EQ(a, PumpAmount::kAllPending);
  EXPECT_EQ(client.ReadLn(), "data");
}

// No AntiFreeze object exists here, so Usable is null and the read dispatches nothing, even though
// a dispatcher is installed.
TEST_F(PumpTest, WithoutARegisteredPumpNothingIsDispatched) {
  LoopbackServer server("127.0.3.21", 0, SendsWhenReleased(std::chrono::milliseconds(600)));
  TcpClient client;
  ConnectTo(client, server);
  EXPECT_EQ(client.ReadLn(), "data");
  EXPECT_TRUE(amounts_.empty());
  EXPECT_EQ(AntiFreeze::Usable(), nullptr);
}

// The pump is created on the test thread; on the other thread Usable reports null, and that
// thread's connect and read dispatch nothing.
TEST_F(PumpTest, OtherThreadsNeverPump) {
  AntiFreeze pump;
  pump.OnlyWhenIdle = false;
  LoopbackServer server("127.0.3.22", 0, SendsWhenReleased(std::chrono::milliseconds(600)));
  std::string line;
  bool usable_there = true;
  std::thread other([&] {
    usable_there = AntiFreeze::Usable() != nullptr;
    TcpClient client;
    ConnectTo(client, server);
    line = client.ReadLn();
  });
  other.join();
  EXPECT_EQ(line, "data");
  EXPECT_FALSE(usable_there);
  EXPECT_TRUE(amounts_.empty());
}

// With OnlyWhenIdle left true, the read that finds data waiting is not pumped, while the
// zero-limit check that finds nothing pumps once.
TEST_F(PumpTest, OnlyWhenIdlePumpsOnlySlicesWithoutData) {
  AntiFreeze pump;  // OnlyWhenIdle stays true
  LoopbackServer server("127.0.3.23", 0, [](LoopbackPeer& peer) {
    peer.Send("ready\r\n");
    peer.HoldOpen();
  });
  TcpClient client;
  ConnectTo(client, server);
  while (!client.Socket()->Readable(0)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Each empty Readable(0) poll in the loop above pumps, so the record is cleared only once the
  // line is known to be there.
  amounts_.clear();
  EXPECT_EQ(client.ReadLn(), "ready");
  EXPECT_TRUE(amounts_.empty());
  EXPECT_FALSE(client.Socket()->Readable(0));
  EXPECT_EQ(amounts_.size(), 1u);
}

TEST_F(PumpTest, LimitAboveTheSliceIsOneUnpumpedWaitThenOneSlice) {
  AntiFreeze pump;
  pump.OnlyWhenIdle = false;
  pump.ApplicationHasPriority = false;
  LoopbackServer server("127.0.3.24", 0, [](LoopbackPeer& peer) { peer.HoldOpen(); });
  TcpClient client;
  ConnectTo(client, server);
  amounts_.clear();
  // A limited wait dispatches kAtMostOne, not kAllPending; for 400 ms the record holds exactly two
  // pumps.
  EXPECT_FALSE(client.Socket()->Readable(400));
  EXPECT_EQ(amounts_, (std::vector<PumpAmount>{PumpAmount::kAtMostOne, PumpAmount::kAtMostOne}));
  amounts_.clear();
  // Even a zero limit, with nothing to read, pumps once.
  EXPECT_FALSE(client.Socket()->Readable(0));
  EXPECT_EQ(amounts_.size(), 1u);
}

TEST_F(PumpTest, InactivePumpDoesNothing) {
  AntiFreeze pump;
  pump.Active = false;
  pump.OnlyWhenIdle = false;
  EXPECT_EQ(AntiFreeze::Usable(), nullptr);
  // An inactive pump is not reported by Usable, and DoProcess(true) then reaches no dispatcher.
  AntiFreeze::DoProcess(true);
  EXPECT_TRUE(amounts_.empty());
}

TEST(AntiFreezeRegistration, LatestWinsAndOnlyItsOwnDestructionClears) {
  EXPECT_EQ(AntiFreeze::Registered(), nullptr);
  {
    auto first = std::make_unique<AntiFreeze>();
    EXPECT_EQ(AntiFreeze::Registered(), first.get());
    {
      AntiFreeze second;
      EXPECT_EQ(AntiFreeze::Registered(), &second);
      // Destroying the older pump must not clear the newer one's registration; once the current
      // one is destroyed, Registered is null.
      first.reset();  // an earlier pump's end leaves the current registration
      EXPECT_EQ(AntiFreeze::Registered(), &second);
    }
    EXPECT_EQ(AntiFreeze::Registered(), nullptr);
  }
}

TEST_F(PumpTest, WatchdogConnectsAndPumps) {
  AntiFreeze pump;
  LoopbackServer server("127.0.3.25", 0, [](LoopbackPeer& peer) { peer.Send("hi\r\n"); });
  TcpClient client;
  std::vector<std::string> status;
  client.OnStatus = [&status](TcpConnection&, ConnectionStatus, const std::string& text) {
    status.push_back(text);
  };
  ConnectTo(client, server);
  // The status texts arrive in this order, and both ports are set afterwards, so the connect made
  // through the watchdog completed.
  EXPECT_EQ(status, (std::vector<std::string>{"Connecting to 127.0.3.25.", "Connected."}));
  EXPECT_EQ(client.Socket()->PeerPort, server.Port());
  EXPECT_NE(client.Socket()->Port, 0);
  EXPECT_EQ(client.ReadLn(), "hi");
}

TEST_F(PumpTest, WatchdogPassesOnARefusedConnect) {
  AntiFreeze pump;
  std::uint16_t port = 0;
  // Opening and at once closing a listener yields a port on which nothing listens, so the connect
  // is refused. The error is thrown and also kept as SocketStack::LastError.
  close(testing::loopback_detail::Listen("127.0.3.26", port, 1));
  TcpClient client;
  client.Host = "127.0.3.26";
  client.Port = port;
  try {
    client.Connect();
    FAIL() << "no error";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.Errno(), ECONNREFUSED);
    EXPECT_EQ(e.what(), "127.0.3.26:" + std::to_string(port) + " refused the connection.");
  }
  EXPECT_EQ(SocketStack::LastError().Errno(), ECONNREFUSED);
  EXPECT_FALSE(client.Connected());
}

TEST_F(PumpTest, WatchdogGivesUpOnAConnectThatNeverCompletes) {
  LoopbackListener listener("127.0.3.27");
  // FillBacklog fills the listener's queue so a further connect stays pending; where it cannot,
  // the test is skipped.
  if (!listener.FillBacklog()) GTEST_SKIP() << "this system completes every connect";
  AntiFreeze pump;
  TcpClient client;
  client.Host = listener.Address();
  client.Port = listener.Port();
  client.ConnectTimeOut = 600;
  try {
    client.Connect();
    FAIL() << "no error";
  } catch (const EConnectTimeout& e) {
    EXPECT_EQ(e.what(), client.Host + ":" + std::to_string(client.Port) +
                            " did not answer within 600 milliseconds.");
  }
  EXPECT_FALSE(client.Connected());
  // After the timeout the socket handle is released, which lets the same client connect again
  // below to a new port on the same address.
  EXPECT_FALSE(client.Socket()->HandleAllocated());
  EXPECT_GE(amounts_.size(), 2u);  // the connect slices pumped
  // The client is usable again at once.
  LoopbackServer server("127.0.3.27", 0, [](LoopbackPeer& peer) { peer.Send("back\r\n"); });
  client.Port = server.Port();
  client.Connect();
  EXPECT_EQ(client.ReadLn(), "back");
}

TEST_F(PumpTest, NestedDisconnectDuringAWaitEndsTheReadCleanly) {
  AntiFreeze pump;
  pump.OnlyWhenIdle = false;
  // With OnlyWhenIdle off, every slice of the read pumps. The dispatcher installed next
  // disconnects on the first pump, and the outer ReadLn must then throw ENetError instead of going
  // on.
  pump.IdleTimeOut = 20;
  LoopbackServer server("127.0.3.28", 0, [](LoopbackPeer& peer) { peer.HoldOpen(); });
  TcpClient client;
  ConnectTo(client, server);
  // A command run by the pump closes the connection that the outer read waits on.
  AntiFreeze::SetDispatcher([&client](PumpAmount) { client.Disconnect(); });
  EXPECT_THROW(client.ReadLn(), ENetError);
  EXPECT_FALSE(client.Connected());
}

}  // namespace
}  // namespace tattlo
