// tattlo-cli send, report and bulk as separate processes against aiosmtpd, including a
// bulk run killed at random moments and run again until the folder is empty.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../report/report_fixture.h"
#include "report/kept_messages.h"
#include "support/aiosmtpd_peer.h"
#include "support/run_process.h"
#include "text/file_utils.h"

extern char** environ;

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::FixtureText;
using testing::kFixtureRelay;
using testing::ReportFixture;
using testing::TempDir;

constexpr char kNoWhois[] = "127.0.10.252";

testing::ProcessResult Cli(ReportFixture& f, std::vector<std::string> args) {
  args.insert(args.begin(), {"--app-dir", f.program.Path()});
  return testing::RunCli(args, "", f.current.Path());
}

class ReportCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(TATTLO_CLI_PATH, X_OK) != 0) GTEST_SKIP() << "tattlo-cli is not built";
  }
};

TEST_F(ReportCommandsTest, SendAndReport) {
  AiosmtpdServer server("127.0.10.21", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.21", "", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  f.program.Write("spam.eml", FixtureText("relay/isp-chain.eml"));
  f.program.Write("SpamReport.txt", "Spam from %IP%:\r\n");

  auto sent = Cli(f, {"send", "--template", "SpamReport.txt", "--to", "desk@one.example",
                      "--subject", "Spam from %IP%", "--bcc", "", f.program.File("spam.eml")});
  EXPECT_EQ(sent.exit_code, 0) << sent.err;
  EXPECT_EQ(sent.out, "Sent\n");
  auto reported = Cli(f, {"report", f.program.File("spam.eml")});
  EXPECT_EQ(reported.exit_code, 0) << reported.err;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].rcpt_to, std::vector<std::string>{"desk@one.example"});
  const testing::ReadBack back = testing::ReadBackMessage(messages[0].path);
  EXPECT_EQ(back.headers.at("Subject"), std::string("Spam from ") + kFixtureRelay);
  EXPECT_TRUE(back.body.starts_with(std::string("Spam from ") + kFixtureRelay + ":\nReturn-Path:"));
  EXPECT_EQ(messages[1].rcpt_to, std::vector<std::string>{"abuse@bulk.example"});
  EXPECT_EQ(SplitLines(f.Log()).front(), "To: desk@one.example");

  // No address: kept. No recipients: nothing sent. Bad usage: 2.
  f.program.Write("plain.eml", "Subject: no relay\r\n\r\nbody\r\n");
  auto unprocessable = Cli(f, {"report", f.program.File("plain.eml")});
  EXPECT_EQ(unprocessable.exit_code, 1);
  ASSERT_TRUE(unprocessable.out.starts_with("Kept: ")) << unprocessable.out;
  EXPECT_EQ(testing::ReadFile(unprocessable.out.substr(6, unprocessable.out.size() - 7)),
            "Subject: no relay\r\n\r\nbody");
  EXPECT_EQ(Cli(f, {"send", f.program.File("plain.eml")}).exit_code, 1);
  EXPECT_EQ(Cli(f, {"send", "--to"}).exit_code, 2);
  EXPECT_EQ(Cli(f, {"bulk"}).exit_code, 2);
  EXPECT_EQ(server.Messages().size(), 2u);
}

pid_t StartCli(ReportFixture& f, const std::string& folder) {
  std::vector<std::string> args = {TATTLO_CLI_PATH, "--app-dir", f.program.Path(), "bulk", folder};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // The cache lies in the current directory: the test's current folder is the fixture's.
  EXPECT_EQ(posix_spawn(&pid, TATTLO_CLI_PATH, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Killed at any moment, a run loses nothing: every message is in the folder, in a "_TL"
// file or accepted by the server, and only a kill right after an acceptance repeats one.
TEST_F(ReportCommandsTest, ABulkRunKilledAtRandomLosesNothing) {
  AiosmtpdServer server("127.0.10.22", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.22", "", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  TempDir folder;
  const std::string spam = FixtureText("relay/isp-chain.eml");
  constexpr int kMessages = 600;
  for (int n = 0; n < kMessages; ++n) {
    const std::string tag = "tag-" + std::to_string(n) + "-end";
    // Every tenth message has no relay and is kept.
    folder.Write(std::to_string(n) + ".eml",
                 n % 10 == 0 ? "Subject: " + tag + "\r\n\r\nno relay\r\n" : spam + tag + "\r\n");
  }
  std::mt19937 random(12345);
  int kills = 0;
  for (int round = 0; round < 40 && !FindFiles(folder.Path(), "*.*").empty(); ++round) {
    const pid_t pid = StartCli(f, folder.Path());
    if (round < 30) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 150));
      if (kill(pid, SIGKILL) == 0) ++kills;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(FindFiles(folder.Path(), "*.*").empty());

  std::map<std::string, int> seen;
  auto count = [&seen](const std::string& text) {
    for (size_t at = text.find("tag-"); at != std::string::npos; at = text.find("tag-", at + 1)) {
      ++seen[text.substr(at, text.find("-end", at) - at)];
    }
  };
  for (const auto& message : server.Messages()) count(message.data);
  for (const std::string& name : FindFiles(f.KeptFolder(), kKeptFileMask)) {
    count(testing::ReadFile(f.KeptFolder() + name));
  }
  int repeated = 0;
  for (int n = 0; n < kMessages; ++n) {
    const int times = seen["tag-" + std::to_string(n)];
    EXPECT_GE(times, 1) << "message " << n << " was lost";
    repeated += times > 1 ? times - 1 : 0;
  }
  EXPECT_LE(repeated, kills);
  EXPECT_GT(kills, 1) << "the runs ended before they could be killed";
}

}  // namespace
}  // namespace tattlo
