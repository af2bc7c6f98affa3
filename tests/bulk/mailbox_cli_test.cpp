// `tattlo-cli bulk maildir:PATH` and `bulk mbox:PATH` against a real SMTP server (aiosmtpd):
// a second run reports nothing new and says what it passed over; runs killed at random
// moments, then a run to the end: no message reported twice, none lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "report/report_fixture.h"
#include "bulk/kept_messages.h"
#include "support/aiosmtpd_peer.h"
#include "support/run_process.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::FixtureText;
using testing::kFixtureRelay;
using testing::ProcessResult;
using testing::ReportFixture;
using testing::RunCliIn;
using testing::TempDir;

namespace fs = std::filesystem;

constexpr char kNoWhois[] = "127.0.134.251";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Message n: a spam through the fixture's relay with its tag and a Message-ID of its own (a
// run on an mbox passes over a Message-ID reported before), or every `unaddressed`-th one
// without a relay, which the run keeps.
std::string Spam(int n, int unaddressed) {
  const std::string tag = "tag-" + std::to_string(n) + "-end";
  if (unaddressed > 0 && n % unaddressed == 0) {
    return "Subject: " + tag + "\r\n\r\nno relay\r\n";
  }
  std::string text = FixtureText("relay/isp-chain.eml") + tag + "\r\n";
  const std::string id = "<20261208081340.7731@lottery.example>";
  text.replace(text.find(id), id.size(), "<" + tag + "@lottery.example>");
  return text;
}

enum class Kind { kMaildir, kMbox };

// A mailbox of `count` messages; the source name tattlo-cli takes for it.
std::string MakeMailbox(Kind kind, const TempDir& dir, int count, int unaddressed) {
  if (kind == Kind::kMaildir) {
    const std::string box = dir.File("Maildir/.Junk");
    for (const char* folder : {"/cur", "/new", "/tmp"}) fs::create_directories(box + folder);
    for (int n = 0; n < count; ++n) {
      // Half read, with their flags, half not yet.
      const std::string name = std::to_string(1700000000 + n) + ".M" + std::to_string(n) + ".h";
      dir.Write(n % 2 ? "Maildir/.Junk/cur/" + name + ":2,S" : "Maildir/.Junk/new/" + name,
                Spam(n, unaddressed));
    }
    return "maildir:" + box;
  }
  std::string text;
  for (int n = 0; n < count; ++n) {
    text +=
        "From spammer@example.net  Mon Jun 24 17:05:27 2002\r\n" + Spam(n, unaddressed) + "\r\n";
  }
  dir.Write("Junk.mbox", text);
  return "mbox:" + dir.File("Junk.mbox");
}

// Counts the messages of the text (one report, one kept file) by their tags.
void CountTags(std::map<std::string, int>& seen, const std::string& text) {
  std::set<std::string> in_text;
  for (size_t at = text.find("tag-"); at != std::string::npos; at = text.find("tag-", at + 1)) {
    in_text.insert(text.substr(at, text.find("-end", at) - at));
  }
  for (const std::string& tag : in_text) ++seen[tag];
}

class MailboxCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(TATTLO_CLI_PATH, X_OK) != 0) GTEST_SKIP() << "tattlo-cli is not built";
  }
};

TEST_F(MailboxCliTest, ASecondRunReportsNothingNewAndSaysWhatItPassedOver) {
  AiosmtpdServer server("127.0.134.10", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  struct Case {
    Kind kind;
    const char* label;
    const char* second;  // the second run's counts
  };
  const Case cases[] = {
      // The reported messages were moved away; the two kept stay and are passed over.
      {Kind::kMaildir, "maildir", "0 of 2 messages dealt with: 0 sent, 0 kept, 2 passed over"},
      // Nothing leaves the mbox: every message is passed over.
      {Kind::kMbox, "mbox", "0 of 5 messages dealt with: 0 sent, 0 kept, 5 passed over"},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A history of its own: the same messages reported from the Maildir would be passed
    // over in the mbox.
    ReportFixture f("127.0.134.10", "", kNoWhois);
    f.CacheRow(kFixtureRelay, "abuse@mailbox.example");
    TempDir dir;
    const std::string source = MakeMailbox(c.kind, dir, 5, 4);  // messages 0 and 4 kept
    const std::string mbox_before = c.kind == Kind::kMbox ? dir.Read("Junk.mbox") : "";
    const ProcessResult first = RunCliIn(f, {"bulk", source});
    EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
    EXPECT_TRUE(Has(first.out, "5 of 5 messages dealt with: 3 sent, 2 kept")) << first.out;
    sent += 3;
    EXPECT_EQ(server.Messages().size(), sent);

    const ProcessResult second = RunCliIn(f, {"bulk", source});
    EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_TRUE(Has(second.out, c.second)) << second.out;
    EXPECT_EQ(server.Messages().size(), sent) << "reported again";
    if (c.kind == Kind::kMbox) {
      EXPECT_EQ(dir.Read("Junk.mbox"), mbox_before) << "the mbox was written";
    } else {
      const std::string reported = dir.File("Maildir/.Junk.Reported");
      EXPECT_EQ(
          FindFiles(reported + "/new/", "*").size() + FindFiles(reported + "/cur/", "*").size(),
          3u);
      EXPECT_EQ(FindFiles(dir.File("Maildir/.Junk/new/"), "*").size() +
                    FindFiles(dir.File("Maildir/.Junk/cur/"), "*").size(),
                2u);
    }
  }
}

// A mailbox reached by another path (copied, restored, renamed), its reported messages moved
// back into it: what was reported is known by its text, dealt with as reported (moved aside
// again) and counted as passed over; nothing goes to the server twice.
TEST_F(MailboxCliTest, AMessageReportedBeforeIsKnownWhateverPathReachesIt) {
  AiosmtpdServer server("127.0.134.13", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.134.13", "", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@mailbox.example");
  TempDir dir;
  const std::string source = MakeMailbox(Kind::kMaildir, dir, 3, 0);
  const ProcessResult first = RunCliIn(f, {"bulk", source});
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  ASSERT_EQ(server.Messages().size(), 3u);

  // The mailbox as another program leaves it: copied elsewhere, the reported ones back in.
  const std::string copy = dir.File("Other/.Junk");
  fs::create_directories(dir.File("Other"));
  fs::copy(dir.File("Maildir/.Junk"), copy, fs::copy_options::recursive);
  for (const char* sub : {"/new/", "/cur/"}) {
    const std::string from = dir.File("Maildir/.Junk.Reported") + sub;
    for (const std::string& name : FindFiles(from, "*")) fs::rename(from + name, copy + sub + name);
  }
  const ProcessResult again = RunCliIn(f, {"bulk", "maildir:" + copy});
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_TRUE(Has(again.out, "0 sent, 0 kept, 3 passed over")) << again.out;
  EXPECT_EQ(server.Messages().size(), 3u) << "reported again";
  EXPECT_EQ(FindFiles(copy + "/new/", "*").size() + FindFiles(copy + "/cur/", "*").size(), 0u);
}

// Runs killed at random moments, then one to the end: every message is at the server at most
// once, and at the server or set aside; a Maildir is left with none but the ones set aside.
TEST_F(MailboxCliTest, RunsKilledAtRandomLoseNothingAndReportNothingTwice) {
  for (const Kind kind : {Kind::kMaildir, Kind::kMbox}) {
    SCOPED_TRACE(kind == Kind::kMaildir ? "maildir" : "mbox");
    const std::string host = kind == Kind::kMaildir ? "127.0.134.11" : "127.0.134.12";
    AiosmtpdServer server(host, 25);
    if (!server.Running()) GTEST_SKIP() << server.Error();
    ReportFixture f(host, "", kNoWhois);
    f.CacheRow(kFixtureRelay, "abuse@mailbox.example");
    TempDir dir;
    constexpr int kMessages = 150;
    const std::string source = MakeMailbox(kind, dir, kMessages, 10);
    std::mt19937 random(4321);
    int kills = 0;
    for (int round = 0; round < 8; ++round) {
      const pid_t pid = testing::StartBulkRun(f, source);
      std::this_thread::sleep_for(std::chrono::milliseconds(30 + random() % 200));
      if (kill(pid, SIGKILL) == 0) ++kills;
      int status = 0;
      waitpid(pid, &status, 0);
    }
    const ProcessResult last = RunCliIn(f, {"bulk", source});
    EXPECT_EQ(last.exit_code, 0) << last.out << last.err;
    EXPECT_TRUE(Has(last.out, ", 0 left")) << last.out;

    std::map<std::string, int> sent;
    std::map<std::string, int> kept;
    for (const auto& message : server.Messages()) CountTags(sent, message.data);
    for (const std::string& name : FindFiles(f.KeptFolder(), kKeptFileMask)) {
      CountTags(kept, testing::ReadFile(f.KeptFolder() + name));
    }
    for (int n = 0; n < kMessages; ++n) {
      const std::string tag = "tag-" + std::to_string(n);
      EXPECT_GE(sent[tag] + kept[tag], 1) << "message " << n << " was lost";
      EXPECT_LE(sent[tag], 1) << "message " << n << " was sent twice";
    }
    if (kind == Kind::kMaildir) {
      // Those without a relay, and any whose report a killed run may have sent (set aside).
      std::map<std::string, int> stayed;
      for (const char* folder : {"Maildir/.Junk/new/", "Maildir/.Junk/cur/"}) {
        for (const std::string& name : FindFiles(dir.File(folder), "*")) {
          CountTags(stayed, dir.Read(std::string(folder) + name));
        }
      }
      EXPECT_GE(stayed.size(), static_cast<size_t>(kMessages / 10));
      for (const auto& [tag, count] : stayed) EXPECT_GE(kept[tag], 1) << tag << " stayed";
    }
    EXPECT_GT(kills, 1) << "the runs ended before they could be killed";
  }
}

}  // namespace
}  // namespace tattlo
