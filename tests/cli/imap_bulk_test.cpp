// tattlo-cli bulk on the Junk folder of a real Dovecot, reporting to a real SMTP server
// (aiosmtpd): the reported messages move aside, the kept ones stay flagged, and runs killed
// at any moment neither lose a message nor report one twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "report/report_fixture.h"
#include "bulk/kept_messages.h"
#include "support/aiosmtpd_peer.h"
#include "support/dovecot_server.h"
#include "support/run_process.h"
#include "text/file_utils.h"
#include "text/sha256.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::DovecotServer;
using testing::FixtureText;
using testing::kFixtureRelay;
using testing::PeekedMessage;
using testing::ProcessResult;
using testing::ReportFixture;
using testing::RunCliIn;

constexpr char kNoWhois[] = "127.0.132.251";
constexpr char kSmtp[] = "127.0.133.6";
constexpr char kImap[] = "127.0.133.6";
constexpr char kWrongNameAddress[] = "127.0.133.106";

// The saved account: the test authority, and the password in the environment.
std::string AccountSection(const DovecotServer& server) {
  return std::string("\n[Mailbox1]\nKind=imap\nHost=") + kImap +
         "\nPort=10993\nSecurity=tls\nUser=tester\nCAFile=" + server.Authority() + "\n";
}

std::string Source() { return std::string("imaps://tester@") + kImap + ":10993/Junk"; }

// "tag-N" of every message in the text.
void CountTags(std::map<std::string, int>& seen, const std::string& text) {
  for (size_t at = text.find("tag-"); at != std::string::npos; at = text.find("tag-", at + 1)) {
    ++seen[text.substr(at, text.find("-end", at) - at)];
  }
}

class ImapBulkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(TATTLO_CLI_PATH, X_OK) != 0) GTEST_SKIP() << "tattlo-cli is not built";
    server_ = std::make_unique<DovecotServer>(kImap, kWrongNameAddress);
    ASSERT_EQ(server_->Error(), "") << "Dovecot must run for these tests";
  }

  // Messages tagged 0..count-1; every fifth has no relay, so it is kept.
  std::vector<std::string> Messages(int count) {
    const std::string spam = FixtureText("relay/isp-chain.eml");
    std::vector<std::string> messages;
    for (int n = 0; n < count; ++n) {
      const std::string tag = "tag-" + std::to_string(n) + "-end";
      messages.push_back(n % 5 == 0 ? "Subject: " + tag + "\r\n\r\nno relay\r\n"
                                    : spam + tag + "\r\n");
    }
    return messages;
  }

  std::unique_ptr<DovecotServer> server_;
  testing::ScopedEnv password_{"TATTLO_IMAP_PASSWORD", std::string(DovecotServer::kPassword)};
  testing::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
};

TEST_F(ImapBulkTest, ARunReportsTheJunkFolderAndMovesWhatItReported) {
  AiosmtpdServer smtp(kSmtp, 25);
  ASSERT_TRUE(smtp.Running()) << smtp.Error();
  ReportFixture f(kSmtp, "", kNoWhois, AccountSection(*server_));
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  const std::vector<std::string> messages = Messages(10);
  server_->Append("Junk", messages);

  const ProcessResult run = RunCliIn(f, {"bulk", Source()});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(smtp.Messages().size(), 8u) << run.out << run.err;

  const std::vector<PeekedMessage> all = server_->Show();
  std::set<std::string> reported, kept;
  for (const PeekedMessage& m : all) {
    EXPECT_EQ(m.flags.find("\\Seen"), std::string::npos) << m.folder << " " << m.uid;
    if (m.folder == "Junk/Reported") reported.insert(m.sha256);
    if (m.folder == "Junk") {
      EXPECT_EQ(m.flags, "$TattloKept");
      kept.insert(m.sha256);
    }
  }
  for (size_t n = 0; n < messages.size(); ++n) {
    EXPECT_EQ((n % 5 == 0 ? kept : reported).count(Sha256Hex(messages[n])), 1u) << "message " << n;
  }
  EXPECT_EQ(reported.size() + kept.size(), messages.size());
  // The kept copies are message files named after their messages: "_TL1A2B-UID-1.eml".
  const std::vector<std::string> copies = FindFiles(f.KeptFolder(), kKeptFileMask);
  EXPECT_EQ(copies.size(), kept.size());
  for (const std::string& name : copies) {
    EXPECT_NE(name.find("-UID-"), std::string::npos) << name;
    EXPECT_TRUE(name.ends_with(".eml")) << name;
  }

  // A second run finds nothing left to report.
  const ProcessResult again = RunCliIn(f, {"bulk", Source()});
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_EQ(smtp.Messages().size(), 8u) << again.out;

  // A login refused: the run says why and counts nothing, rather than "0 of 0".
  server_->Append("Junk", Messages(2));
  const testing::ScopedEnv wrong("TATTLO_IMAP_PASSWORD", std::string("not the password"));
  const ProcessResult refused = RunCliIn(f, {"bulk", Source()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("refused the login"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "No messages dealt with: " + Source() + " could not be opened.\n");
  EXPECT_EQ(smtp.Messages().size(), 8u);
}

// Killed at any moment, then run again until the folder is done: every message is reported
// once (at the server, and moved) or kept (flagged in Junk, its copy in the kept folder),
// none twice, none lost.
TEST_F(ImapBulkTest, RunsKilledAtRandomLoseNothingAndReportNothingTwice) {
  AiosmtpdServer smtp(kSmtp, 25);
  ASSERT_TRUE(smtp.Running()) << smtp.Error();
  ReportFixture f(kSmtp, "", kNoWhois, AccountSection(*server_));
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  constexpr int kCount = 150;
  const std::vector<std::string> messages = Messages(kCount);
  server_->Append("Junk", messages);

  // Each run is killed once the server has taken a few more reports, at a random moment
  // after that: mid-run, between or inside a report, a move or a flag.
  std::mt19937 random(4242);
  int kills = 0;
  for (int round = 0; round < 6; ++round) {
    const size_t before = smtp.Messages().size();
    const pid_t pid = testing::StartBulkRun(f, Source());
    bool ended = false;
    for (int wait = 0; wait < 400 && smtp.Messages().size() < before + 3; ++wait) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ++kills;
    int status = 0;
    waitpid(pid, &status, 0);
  }
  const ProcessResult last = RunCliIn(f, {"bulk", Source()});
  EXPECT_EQ(last.exit_code, 0) << last.out << last.err;

  std::map<std::string, int> sent, kept_files;
  for (const auto& message : smtp.Messages()) CountTags(sent, message.data);
  for (const std::string& name : FindFiles(f.KeptFolder(), kKeptFileMask)) {
    CountTags(kept_files, testing::ReadFile(f.KeptFolder() + name));
  }
  std::map<std::string, std::string> where;  // sha -> folder
  for (const PeekedMessage& m : server_->Show()) where[m.sha256] = m.folder + " " + m.flags;
  EXPECT_EQ(where.size(), static_cast<size_t>(kCount)) << "a message was lost";
  for (int n = 0; n < kCount; ++n) {
    const std::string tag = "tag-" + std::to_string(n);
    EXPECT_LE(sent[tag], 1) << "message " << n << " was reported twice";
    const std::string place = where[Sha256Hex(messages[n])];
    if (n % 5 == 0) {
      EXPECT_EQ(place, "Junk $TattloKept") << "message " << n;
      EXPECT_GE(kept_files[tag], 1) << "message " << n;
    } else if (place == "Junk $TattloKept") {
      // Killed while the server had its end: the next run sets it aside, as it cannot
      // know whether the report arrived.
      EXPECT_GE(kept_files[tag], 1) << "message " << n;
    } else {
      EXPECT_EQ(place, "Junk/Reported ") << "message " << n;
      EXPECT_EQ(sent[tag], 1) << "message " << n << " was never reported";
    }
  }
  EXPECT_GE(kills, 3) << "the runs ended before they could be killed";
}

}  // namespace
}  // namespace tattlo
