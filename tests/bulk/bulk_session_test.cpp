// A bulk run's reports on one SMTP session: against aiosmtpd with and without STARTTLS and
// PIPELINING, the session limit, a session the server ends between two reports, and a new
// session after an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "bulk/bulk_report.h"
#include "report/report_fixture.h"
#include "support/aiosmtpd_peer.h"
#include "support/loopback_server.h"
#include "support/test_certificates.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::AiosmtpdTls;
using testing::FixtureText;
using testing::kFixtureRelay;
using testing::LoopbackPeer;
using testing::LoopbackServer;
using testing::Received;
using testing::ReportFixture;
using testing::TempDir;
using testing::TestCertificates;

constexpr char kNoWhois[] = "127.0.10.251";

// A folder of `count` copies of the fixture message, whose relay the fixture has cached.
void FillFolder(TempDir& folder, int count) {
  const std::string spam = FixtureText("relay/isp-chain.eml");
  for (int n = 0; n < count; ++n) folder.Write("spam" + std::to_string(1000 + n) + ".eml", spam);
}

void RunBulk(ReportFixture& f, const std::string& folder) {
  f.bulk->Start(folder);
  f.scheduler.RunAll();
}

std::set<std::string> Sessions(const std::vector<Received>& messages) {
  std::set<std::string> peers;
  for (const Received& message : messages) peers.insert(message.peer);
  return peers;
}

TEST(BulkSessionTest, TheRunsReportsShareOneSession) {
  TestCertificates certificates({"127.0.10.70"}, "localhost");
  if (!certificates.Error().empty()) GTEST_SKIP() << certificates.Error();
  struct Case {
    const char* label;
    bool tls;
    bool pipelining;
  } cases[] = {{"plain", false, false},
               {"plain, pipelining", false, true},
               {"STARTTLS", true, false},
               {"STARTTLS, pipelining", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AiosmtpdTls tls;
    if (c.tls) tls = {AiosmtpdTls::kRequireStartTls, certificates.Good(), certificates.Key()};
    AiosmtpdServer server("127.0.10.70", 25, false, tls, c.pipelining);
    if (!server.Running()) GTEST_SKIP() << server.Error();
    ReportFixture f("127.0.10.70",
                    c.tls ? "Security=starttls\nCAFile=" + certificates.Authority() : "", kNoWhois);
    f.CacheRow(kFixtureRelay, "abuse@bulk.example,noc@bulk.example");
    TempDir folder;
    FillFolder(folder, 5);
    RunBulk(f, folder.Path());
    EXPECT_EQ(f.bulk->Counts().sent, 5u) << f.view.status;
    const std::vector<Received> messages = server.Messages();
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(Sessions(messages).size(), 1u);
    for (const Received& message : messages) {
      EXPECT_EQ(message.rcpt_to,
                (std::vector<std::string>{"abuse@bulk.example", "noc@bulk.example"}));
      EXPECT_NE(message.data.find("Dear abuse desk,"), std::string::npos);
    }
    // One goodbye at the end of the run, none between the reports.
    EXPECT_EQ(std::count(f.view.info.begin(), f.view.info.end(), "Disconnected."), 1);
  }
}

TEST(BulkSessionTest, ASessionCarriesAHundredReports) {
  AiosmtpdServer server("127.0.10.71", 25, false, {}, true);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.71", "", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  TempDir folder;
  FillFolder(folder, kReportsPerSession + 1);
  RunBulk(f, folder.Path());
  const std::vector<Received> messages = server.Messages();
  ASSERT_EQ(messages.size(), static_cast<size_t>(kReportsPerSession + 1));
  EXPECT_EQ(Sessions(messages).size(), 2u);
  EXPECT_EQ(Sessions({messages.begin(), messages.end() - 1}).size(), 1u);
}

// The folder is listed once; a file that arrives during the run is taken at its end.
TEST(BulkSessionTest, AFileThatArrivesDuringTheRunIsTakenAtItsEnd) {
  AiosmtpdServer server("127.0.10.74", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.74", "", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  TempDir folder;
  FillFolder(folder, 3);
  bool written = false;
  f.bulk->Dispatch = [&] {
    if (written) return;
    written = true;
    // Named to come first in any listing order that sorts.
    folder.Write("0-late.eml", FixtureText("relay/isp-chain.eml") + "\r\nlate arrival\r\n");
  };
  RunBulk(f, folder.Path());
  EXPECT_EQ(f.bulk->Counts().sent, 4u) << f.view.status;
  const std::vector<Received> messages = server.Messages();
  ASSERT_EQ(messages.size(), 4u);
  for (size_t n = 0; n < 3; ++n)
    EXPECT_EQ(messages[n].data.find("late arrival"), std::string::npos);
  EXPECT_NE(messages[3].data.find("late arrival"), std::string::npos);
}

// After a refused report the next one begins a new session.
TEST(BulkSessionTest, AnErrorEndsTheSession) {
  AiosmtpdServer server("127.0.10.72", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.72", "", kNoWhois);
  f.sender->KeepSessionOpen();
  ReportRequest request;
  request.message = std::make_shared<const std::string>(FixtureText("relay/isp-chain.eml"));
  request.relay = kFixtureRelay;
  for (const char* to : {"abuse@one.example", "unknown@two.example", "abuse@three.example"}) {
    request.recipients = to;
    f.sender->Send(request);
  }
  f.sender->CloseSession();
  const std::vector<Received> messages = server.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].peer, messages[1].peer);
}

// A server that ends the kept session (421 to the next command, then it closes) took nothing
// of the next report: that report goes on a new session, once.
TEST(BulkSessionTest, ASessionTheServerEndedIsBegunAgain) {
  std::mutex lock;
  std::vector<std::vector<std::string>> sessions;
  LoopbackServer server("127.0.10.73", 0, [&](LoopbackPeer& peer) {
    std::vector<std::string> commands;
    int transactions = 0;
    bool first_session;
    {
      const std::lock_guard<std::mutex> hold(lock);
      first_session = sessions.empty();
      sessions.emplace_back();
    }
    peer.Send("220 loop.test ESMTP\r\n");
    for (std::string line; !(line = peer.ReadLine()).empty();) {
      line.erase(line.find_last_not_of("\r\n") + 1);
      commands.push_back(line.starts_with("EHLO ") ? "EHLO" : line);
      if (first_session && transactions == 1) {
        peer.Send("421 4.4.2 loop.test closing: idle too long\r\n");
        break;
      }
      if (line.starts_with("EHLO")) {
        peer.Send("250-loop.test\r\n250 PIPELINING\r\n");
      } else if (line == "DATA") {
        peer.Send("354 go on\r\n");
        while ((line = peer.ReadLine()) != ".\r\n" && !line.empty()) {
        }
        ++transactions;
        peer.Send("250 2.0.0 queued\r\n");
      } else if (line == "QUIT") {
        peer.Send("221 bye\r\n");
        break;
      } else {
        peer.Send("250 ok\r\n");
      }
    }
    const std::lock_guard<std::mutex> hold(lock);
    sessions[first_session ? 0 : sessions.size() - 1] = commands;
  });
  ReportFixture f("127.0.10.73", "Port=" + std::to_string(server.Port()), kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  TempDir folder;
  FillFolder(folder, 2);
  RunBulk(f, folder.Path());
  EXPECT_EQ(f.bulk->Counts().sent, 2u) << f.view.status;
  ASSERT_TRUE(server.WaitFinished(2));
  const std::lock_guard<std::mutex> hold(lock);
  ASSERT_EQ(sessions.size(), 2u);
  // A fresh session begins without RSET; a kept one is reset before its next report.
  EXPECT_EQ(sessions[0],
            (std::vector<std::string>{"EHLO", "MAIL FROM:<reporter@example.org>",
                                      "RCPT TO:<abuse@bulk.example>", "DATA", "RSET"}));
  EXPECT_EQ(sessions[1],
            (std::vector<std::string>{"EHLO", "MAIL FROM:<reporter@example.org>",
                                      "RCPT TO:<abuse@bulk.example>", "DATA", "QUIT"}));
  EXPECT_NE(std::find_if(f.view.info.begin(), f.view.info.end(),
                         [](const std::string& line) {
                           return line.starts_with("The SMTP server ended the session kept open");
                         }),
            f.view.info.end());
}

}  // namespace
}  // namespace tattlo
