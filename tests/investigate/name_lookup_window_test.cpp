// The windows stay live while the resolver takes its time: a Find that looks up the relay's
// reverse name, and a trace to a host name whose window the user closes during the lookup.
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "investigate/investigation_window.h"
#include "net/socket_stack.h"
#include "support/desktop_fixture.h"

namespace tattlo {
namespace {

using testing::Find;

// The ticks of the test's timer, and how many of them fell inside one resolver call.
std::atomic<int> g_ticks{0};
std::atomic<int> g_ticks_during_lookup{0};

// A resolver that takes 300 ms for every answer and counts the ticks meanwhile.
void Slowly() {
  const int before = g_ticks;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  g_ticks_during_lookup = std::max(g_ticks_during_lookup.load(), g_ticks - before);
}
int SlowGetaddrinfo(const char* node, const char* service, const addrinfo* hints,
                    addrinfo** found) {
  Slowly();
  return ::getaddrinfo(node, service, hints, found);
}
int SlowGetnameinfo(const sockaddr* address, socklen_t length, char* host, socklen_t host_length,
                    char* service, socklen_t service_length, int flags) {
  Slowly();
  return ::getnameinfo(address, length, host, host_length, service, service_length, flags);
}

class NameLookupWindowTest : public testing::DesktopFixture {
 protected:
  NameLookupWindowTest() { SocketStack::SetResolverCalls({SlowGetaddrinfo, SlowGetnameinfo}); }
  ~NameLookupWindowTest() override { SocketStack::SetResolverCalls({}); }

  // Runs `command` with a timer ticking; the most ticks that fell inside one resolver call.
  int TicksDuringALookup(const std::function<void()>& command) {
    g_ticks = 0;
    g_ticks_during_lookup = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [] { ++g_ticks; });
    ticker.start(20);
    command();
    ticker.stop();
    return g_ticks_during_lookup;
  }
};

TEST_F(NameLookupWindowTest, AFindKeepsTheWindowLiveDuringTheReverseLookup) {
  StartDesktop(81);
  if (!registries_) return;
  Find<QPlainTextEdit>(window_.get(), "Memo1")
      ->setPlainText(QString::fromStdString(Fixture("relay/isp-chain.eml")));
  const int ticks = TicksDuringALookup(
      [this] { QTest::keyClick(window_.get(), Qt::Key_F, Qt::ControlModifier); });
  EXPECT_GE(ticks, 1);  // the timer fired while the relay's reverse name was looked up
  EXPECT_EQ(Find<QComboBox>(window_.get(), "edtEMail")->currentText().toStdString(),
            "abuse@bulk.example");
}

// Trace route needs a raw ICMP socket (root or cap_net_raw).
TEST_F(NameLookupWindowTest, ClosingTheInvestigationWindowDuringALookupIsSafe) {
  StartDesktop(82);
  if (!registries_) return;
  if (geteuid() != 0) GTEST_SKIP() << "a raw ICMP socket needs root";
  host_->Show("localhost");
  QPointer<InvestigationWindow> investigation_window(host_->Current());
  ASSERT_FALSE(investigation_window.isNull());
  QTimer::singleShot(100, [&investigation_window] { investigation_window->close(); });
  const int ticks = TicksDuringALookup([&investigation_window] {
    Trigger(investigation_window.data(), "btnTraceRoute");  // returns when the trace ends
  });
  EXPECT_GE(ticks, 1);
  EXPECT_EQ(host_->Current(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(investigation_window.isNull());
}

}  // namespace
}  // namespace tattlo
