// Name lookups while a pump serves the windows: a slow resolver runs on a worker and the
// windows are served meanwhile, with the results and errors the resolver gives when it is
// called directly; without a pump the lookup runs on the caller's thread.
#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "net/anti_freeze.h"
#include "net/net_errors.h"
#include "net/socket_stack.h"

namespace tattlo {
namespace {

std::atomic<int> g_fail_with{0};            // 0: answer as the C library does
std::atomic<bool> g_called_on_main{false};  // a resolver call ran on the window's thread

void Slowly() {
  if (AntiFreeze::IsMainThread()) g_called_on_main = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

int SlowGetaddrinfo(const char* node, const char* service, const addrinfo* hints,
                    addrinfo** found) {
  Slowly();
  if (const int code = g_fail_with.load()) return code;
  return ::getaddrinfo(node, service, hints, found);
}

int SlowGetnameinfo(const sockaddr* address, socklen_t length, char* host, socklen_t host_length,
                    char* service, socklen_t service_length, int flags) {
  Slowly();
  if (const int code = g_fail_with.load()) return code;
  return ::getnameinfo(address, length, host, host_length, service, service_length, flags);
}

class NameLookupPumpTest : public ::testing::Test {
 protected:
  NameLookupPumpTest() {
    SocketStack::SetResolverCalls({SlowGetaddrinfo, SlowGetnameinfo});
    g_fail_with = 0;
    g_called_on_main = false;
    AntiFreeze::SetMainThread(std::this_thread::get_id());
  }
  ~NameLookupPumpTest() override {
    SocketStack::SetResolverCalls({});
    AntiFreeze::SetDispatcher(nullptr);
  }

  SocketStackUse stack_;
  int dispatched_ = 0;
};

TEST_F(NameLookupPumpTest, AWindowIsServedWhileTheResolverTakesItsTime) {
  AntiFreeze pump;
  pump.OnlyWhenIdle = false;
  AntiFreeze::SetDispatcher([this](PumpAmount) { ++dispatched_; });

  EXPECT_EQ(stack_->HostByName("localhost"), "127.0.0.1");
  EXPECT_GT(dispatched_, 0);
  EXPECT_FALSE(g_called_on_main);

  dispatched_ = 0;
  EXPECT_EQ(stack_->HostByAddr("127.0.0.1"), "localhost");
  EXPECT_GT(dispatched_, 0);
  EXPECT_FALSE(g_called_on_main);

  // The errors, their codes and texts are those of a direct call.
  g_fail_with = EAI_AGAIN;
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "reverse");
    try {
      forward ? stack_->HostByName("mail.example") : stack_->HostByAddr("91.215.85.77");
      FAIL() << "no error";
    } catch (const ESocketError& e) {
      EXPECT_EQ(e.ResolverCode(), EAI_AGAIN);
      EXPECT_EQ(e.what(), std::string(forward ? "Cannot find the address of mail.example"
                                              : "Cannot find the name of 91.215.85.77") +
                              ": no name server answered. Is the computer online?");
      EXPECT_EQ(SocketStack::LastError().ResolverCode(), EAI_AGAIN);
    }
  }
}

// A command run by the pump looks up another name while the first lookup waits: both end
// with their own answers.
TEST_F(NameLookupPumpTest, ALookupNestedInTheWaitGetsItsOwnAnswer) {
  AntiFreeze pump;
  pump.OnlyWhenIdle = false;
  std::string nested;
  bool started = false;
  AntiFreeze::SetDispatcher([&](PumpAmount) {
    if (started) return;
    started = true;
    nested = stack_->HostByAddr("127.0.0.1");
  });
  EXPECT_EQ(stack_->HostByName("localhost"), "127.0.0.1");
  EXPECT_EQ(nested, "localhost");
}

// Without a pump (tattlo-cli) the lookup is made on the caller's thread, as before.
TEST_F(NameLookupPumpTest, WithoutAPumpTheCallerWaits) {
  AntiFreeze::SetDispatcher([this](PumpAmount) { ++dispatched_; });
  EXPECT_EQ(stack_->HostByName("localhost"), "127.0.0.1");
  EXPECT_TRUE(g_called_on_main);
  EXPECT_EQ(dispatched_, 0);
}

}  // namespace
}  // namespace tattlo
