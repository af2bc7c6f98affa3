// tattlo-cli send, report and bulk as separate processes against aiosmtpd, including bulk
// runs killed at random moments (alone and two at once) and run again until the folder is
// empty, two runs at once on one folder, and the exit status and counts of a bulk run.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../report/report_fixture.h"
#include "bulk/kept_messages.h"
#include "support/aiosmtpd_peer.h"
#include "support/run_process.h"
#include "support/smtp_sink.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::FixtureText;
using testing::kFixtureRelay;
using testing::ReportFixture;
using testing::RunCliIn;
using testing::TempDir;

constexpr char kNoWhois[] = "127.0.10.252";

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

  auto sent = RunCliIn(f, {"send", "--template", "SpamReport.txt", "--to", "desk@one.example",
                           "--subject", "Spam from %IP%", "--bcc", "", f.program.File("spam.eml")});
  EXPECT_EQ(sent.exit_code, 0) << sent.err;
  EXPECT_TRUE(sent.out.starts_with("Report sent to desk@one.example (250 ")) << sent.out;
  auto reported = RunCliIn(f, {"report", f.program.File("spam.eml")});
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
  auto unprocessable = RunCliIn(f, {"report", f.program.File("plain.eml")});
  EXPECT_EQ(unprocessable.exit_code, 1);
  ASSERT_TRUE(unprocessable.out.starts_with("Kept: ")) << unprocessable.out;
  EXPECT_EQ(testing::ReadFile(unprocessable.out.substr(6, unprocessable.out.size() - 7)),
            "Subject: no relay\r\n\r\nbody");
  // Registries that cannot be asked: the file stays as it is for a later run; a message
  // read from stdin, which nothing else holds, is kept.
  const std::string unknown_relay =
      "Received: from x ([185.234.218.77]) by mx.isp.example\r\n\r\nspam\r\n";
  f.program.Write("unasked.eml", unknown_relay);
  auto unasked = RunCliIn(f, {"report", f.program.File("unasked.eml")});
  EXPECT_EQ(unasked.exit_code, 1);
  EXPECT_EQ(unasked.out, "");
  EXPECT_NE(unasked.err.find("Not looked up: "), std::string::npos) << unasked.err;
  EXPECT_NE(unasked.err.find(" is left as it is for a later run."), std::string::npos)
      << unasked.err;
  unasked = testing::RunCli({"--app-dir", f.program.Path(), "report", "-"}, unknown_relay,
                   f.current.Path());
  EXPECT_EQ(unasked.exit_code, 1);
  EXPECT_TRUE(unasked.out.starts_with("Kept: ")) << unasked.out << unasked.err;
  EXPECT_EQ(RunCliIn(f, {"send", f.program.File("plain.eml")}).exit_code, 1);
  EXPECT_EQ(RunCliIn(f, {"send", "--to"}).exit_code, 2);
  EXPECT_EQ(RunCliIn(f, {"bulk"}).exit_code, 2);
  EXPECT_EQ(server.Messages().size(), 2u);
}

// Killed at any moment, runs lose nothing and send nothing twice: every message is in the
// folder, in a "_TL" file or accepted by the server, and the server gets each at most once.
// A run killed while the server had the message's end sets it aside on the next run (the
// history holds its report as pending), so such a message may be both at the server and
// in a "_TL" file.
void KillRunsAtRandom(const std::string& smtp_host, int runs_at_once) {
  AiosmtpdServer server(smtp_host, 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f(smtp_host, "", kNoWhois);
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
    std::vector<pid_t> pids;
    for (int run = 0; run < runs_at_once; ++run)
      pids.push_back(testing::StartBulkRun(f, folder.Path()));
    if (round < 30) {
      for (const pid_t pid : pids) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 150));
        if (kill(pid, SIGKILL) == 0) ++kills;
      }
    }
    for (const pid_t pid : pids) {
      int status = 0;
      waitpid(pid, &status, 0);
    }
  }
  EXPECT_TRUE(FindFiles(folder.Path(), "*.*").empty());

  std::map<std::string, int> sent, kept;
  auto count = [](std::map<std::string, int>& seen, const std::string& text) {
    for (size_t at = text.find("tag-"); at != std::string::npos; at = text.find("tag-", at + 1)) {
      ++seen[text.substr(at, text.find("-end", at) - at)];
    }
  };
  for (const auto& message : server.Messages()) count(sent, message.data);
  for (const std::string& name : FindFiles(f.KeptFolder(), kKeptFileMask)) {
    count(kept, testing::ReadFile(f.KeptFolder() + name));
  }
  for (int n = 0; n < kMessages; ++n) {
    const std::string tag = "tag-" + std::to_string(n);
    EXPECT_GE(sent[tag] + kept[tag], 1) << "message " << n << " was lost";
    EXPECT_LE(sent[tag], 1) << "message " << n << " was sent twice";
  }
  EXPECT_GT(kills, 1) << "the runs ended before they could be killed";
}

TEST_F(ReportCommandsTest, ABulkRunKilledAtRandomLosesNothing) {
  KillRunsAtRandom("127.0.10.22", 1);
}

TEST_F(ReportCommandsTest, TwoBulkRunsAtOnceKilledAtRandomLoseNothing) {
  KillRunsAtRandom("127.0.10.23", 2);
}

// The sum of "N sent" over the final lines of runs.
size_t SentOf(const std::string& out) {
  const size_t colon = out.find(": ");
  return colon == std::string::npos ? 0 : std::stoul(out.substr(colon + 2));
}

// Two runs started at once on one folder of 20 messages: each message goes once.
TEST_F(ReportCommandsTest, TwoBulkRunsAtOnceSendEachMessageOnce) {
  AiosmtpdServer server("127.0.10.24", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.24", "", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  TempDir folder;
  const std::string spam = FixtureText("relay/isp-chain.eml");
  constexpr int kMessages = 20;
  for (int n = 0; n < kMessages; ++n) {
    folder.Write(std::to_string(n) + ".eml", spam + "tag-" + std::to_string(n) + "-end\r\n");
  }
  testing::ProcessResult runs[2];
  std::thread other([&] { runs[1] = RunCliIn(f, {"bulk", folder.Path()}); });
  runs[0] = RunCliIn(f, {"bulk", folder.Path()});
  other.join();
  for (const auto& run : runs) EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(SentOf(runs[0].out) + SentOf(runs[1].out), static_cast<size_t>(kMessages))
      << runs[0].out << runs[1].out;
  std::map<std::string, int> seen;
  for (const auto& message : server.Messages()) {
    const size_t at = message.data.find("tag-");
    ASSERT_NE(at, std::string::npos);
    ++seen[message.data.substr(at, message.data.find("-end", at) - at)];
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kMessages));
  for (const auto& [tag, times] : seen) EXPECT_EQ(times, 1) << tag;
  EXPECT_TRUE(FindFiles(folder.Path(), "*.*").empty());
}

// A small file system mounted over a folder until the end of the scope.
class ScopedTmpfs {
 public:
  ScopedTmpfs(const std::string& folder, const std::string& size) : folder_(folder) {
    mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~ScopedTmpfs() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

// The exit status and the final line: 1 whenever the run stopped early, a report was
// refused or a message could be neither sent nor kept; the line counts every file.
TEST_F(ReportCommandsTest, BulkExitStatusAndCounts) {
  bench::SmtpSink sink("127.0.10.25");
  const std::string spam = FixtureText("relay/isp-chain.eml");
  const std::string no_relay = "Subject: no relay\r\n\r\n" + std::string(64 * 1024, 'x') + "\r\n";
  const struct {
    const char* name;
    std::string smtp_host, mail_options;
    std::vector<std::pair<std::string, std::string>> files;  // "fifo" makes a FIFO
    bool small_kept_folder;
    int exit_code;
    std::string out;
    size_t still_there;  // entries left in the folder
  } cases[] = {
      {"every message sent",
       "127.0.10.25",
       "",
       {{"a.eml", spam}, {"b.eml", spam}},
       false,
       0,
       "2 of 2 files dealt with: 2 sent, 0 kept, 0 skipped, 0 left\n",
       0},
      {"one kept, a FIFO skipped",
       "127.0.10.25",
       "",
       {{"a.eml", no_relay}, {"fifo", ""}},
       false,
       0,
       "1 of 1 files dealt with: 0 sent, 1 kept in {kept}, 1 skipped (fifo: not a regular file), "
       "0 left\n",
       1},
      {"no sender address",
       "127.0.10.25",
       "DefaultFromEMailAddress=",
       {{"a.eml", spam}, {"b.eml", spam}, {"c.eml", spam}},
       false,
       1,
       "0 of 3 files dealt with: 0 sent, 0 kept, 0 skipped, 3 left\n",
       3},
      // Nothing listens at the SMTP server: the run stops with the messages where they are.
      {"the SMTP server down",
       "127.0.10.9",
       "",
       {{"a.eml", spam}, {"b.eml", spam}},
       false,
       1,
       "0 of 2 files dealt with: 0 sent, 0 kept, 0 skipped, 2 left\n",
       2},
      {"no room to keep a message",
       "127.0.10.25",
       "",
       {{"a.eml", no_relay}},
       true,
       1,
       "0 of 1 files dealt with: 0 sent, 0 kept, 0 skipped, 1 left\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReportFixture f(c.smtp_host, c.mail_options + "\nPort=" + std::to_string(sink.Port()),
                    kNoWhois);
    f.CacheRow(kFixtureRelay, "abuse@bulk.example");
    TempDir folder;
    for (const auto& [name, text] : c.files) {
      if (name == "fifo") {
        ASSERT_EQ(mkfifo(folder.File(name).c_str(), 0600), 0);
      } else {
        folder.Write(name, text);
      }
    }
    std::unique_ptr<ScopedTmpfs> small;
    if (c.small_kept_folder) {
      ForceDirectories(f.KeptFolder());
      small = std::make_unique<ScopedTmpfs>(f.KeptFolder(), "16k");
      if (!small->Mounted()) {
        ADD_FAILURE() << "cannot mount a small file system (needs root): case not run";
        continue;
      }
    }
    const auto run = RunCliIn(f, {"bulk", folder.Path()});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    std::string out = c.out;
    if (const size_t at = out.find("{kept}"); at != std::string::npos) {
      out.replace(at, 6, f.KeptFolder());
    }
    EXPECT_EQ(run.out, out) << run.err;
    EXPECT_EQ(FindFiles(folder.Path(), "*.*").size(), c.still_there);
  }
}

// A run on a computer without network (a network namespace of its own, loopback down)
// leaves the messages it could not look up in the folder, says the error once, ends after
// three and exits 1; a message without relay is kept, and stderr says why in the find's
// words, never that an E-Mails field is empty.
TEST_F(ReportCommandsTest, BulkWithoutNetworkLeavesTheMessagesAndSaysWhy) {
  const std::string unshare = "/usr/bin/unshare";
  if (access(unshare.c_str(), X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
  const std::string spam = FixtureText("relay/isp-chain.eml");
  const std::string no_relay = "Subject: no relay\r\n\r\nbody\r\n";
  const struct {
    const char* name;
    std::vector<std::string> files;
    int exit_code;
    std::string out;
    size_t still_there;
    std::vector<std::string> said;  // on stderr, each once
  } cases[] = {
      {"four messages",
       {spam, spam, spam, spam},
       1,
       "0 of 4 files dealt with: 0 sent, 0 kept, 0 skipped, 4 left (3 for registries that could "
       "not be asked)\n",
       4,
       {std::string(kTextNotLookedUp) + "Cannot find the address of whois.arin.net: ",
        kTextRegistriesUnreachable}},
      {"a message without relay",
       {no_relay},
       0,
       "1 of 1 files dealt with: 0 sent, 1 kept in {kept}, 0 skipped, 0 left\n",
       0,
       {"0.eml: Not sent: No relay found in the headers; the message is kept in {kept}_TL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReportFixture f("127.0.10.9", "", "whois.arin.net");
    TempDir folder;
    for (size_t n = 0; n < c.files.size(); ++n)
      folder.Write(std::to_string(n) + ".eml", c.files[n]);
    const auto run = testing::RunProcess(
        unshare, {"-n", TATTLO_CLI_PATH, "--app-dir", f.program.Path(), "bulk", folder.Path()}, "",
        f.current.Path());
    if (run.exit_code != 0 && run.out.empty()) GTEST_SKIP() << "no network namespace: " << run.err;
    const auto with_kept = [&](std::string text) {
      if (const size_t at = text.find("{kept}"); at != std::string::npos) {
        text.replace(at, 6, f.KeptFolder());
      }
      return text;
    };
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.out, with_kept(c.out)) << run.err;
    EXPECT_EQ(FindFiles(folder.Path(), "*.eml").size(), c.still_there);
    for (const std::string& said : c.said) {
      size_t times = 0;
      for (const std::string& line : SplitLines(run.err))
        times += line.starts_with(with_kept(said));
      EXPECT_EQ(times, 1u) << said << "\n" << run.err;
    }
    EXPECT_EQ(run.err.find(kTextBlankRecipients), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace tattlo
