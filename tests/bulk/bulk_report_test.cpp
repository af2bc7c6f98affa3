// Bulk runs through the core: folders empty or of subfolders, SpamAssassin's wrapping,
// unprocessable messages, pause mode, forwarding, entries that are no message files, files
// changed while in hand, runs at once on one folder, and thousands of messages.
#include "bulk/bulk_folder.h"
#include "bulk/bulk_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "net/anti_freeze.h"
#include "net/socket_stack.h"
#include "bulk/kept_messages.h"
#include "report/message_file.h"
#include "report/report_fixture.h"
#include "support/aiosmtpd_peer.h"
#include "support/fake_registries.h"
#include "support/run_process.h"
#include "support/scripted_smtp_server.h"
#include "support/smtp_sink.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::FixtureText;
using testing::kFixtureRelay;
using testing::ReportFixture;
using testing::TempDir;

constexpr char kNoWhois[] = "127.0.10.251";

void RunBulk(ReportFixture& f, const std::string& folder) {
  f.bulk->Start(folder);
  f.scheduler.RunAll();
}

TEST(BulkReportTest, EmptyFoldersFinishAtOnce) {
  ReportFixture f("127.0.10.9", "", kNoWhois);
  TempDir folder;
  folder.MakeDir("sub");
  f.notifier.folders.push_back(folder.Path() + "sub");
  f.bulk->ChooseFolderAndStart();
  // The counts, also for an empty folder.
  EXPECT_EQ(f.view.status,
            std::string(kTextFinishedBulkWith) + "0 sent, 0 kept, 0 skipped, 0 left.");
  EXPECT_FALSE(f.bulk->Active());
  EXPECT_EQ(f.form->Config().LastBulkReportPath, folder.Path() + "sub/");
  RunBulk(f, folder.Path());
  EXPECT_EQ(f.view.status,
            std::string(kTextFinishedBulkWith) + "0 sent, 0 kept, 0 skipped, 0 left.");
  EXPECT_TRUE(DirectoryExists(folder.File("sub")));
  // Cancel changes nothing.
  f.bulk->ChooseFolderAndStart();
  EXPECT_EQ(f.form->Config().LastBulkReportPath, folder.Path());
}

// The user stops a run while a report is on its way: that report is finished and its file
// deleted, the rest stays in the folder, and the status line counts them.
TEST(BulkReportTest, AStopDuringASendFinishesThatReportFirst) {
  AiosmtpdServer server("127.0.10.41", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.41", "", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  TempDir folder;
  for (const char* name : {"a.eml", "b.eml", "c.eml"}) {
    folder.Write(name, FixtureText("relay/isp-chain.eml"));
  }
  bool asked = false;
  AntiFreeze::SetDispatcher([&](PumpAmount) {
    if (f.sender->Busy() && !asked) {
      asked = true;
      f.bulk->StopAfterCurrent();
      EXPECT_EQ(f.view.status, kTextBulkStopping);
    }
  });
  RunBulk(f, folder.Path());
  AntiFreeze::SetDispatcher(nullptr);
  ASSERT_TRUE(asked);
  EXPECT_FALSE(f.bulk->Active());
  EXPECT_EQ(server.Messages().size(), 1u);
  EXPECT_EQ(FindFiles(folder.Path(), "*.eml").size(), 2u);
  EXPECT_EQ(f.view.status, std::string(kTextBulkStopped) + ": 1 sent, 0 kept, 0 skipped, 2 left.");
}

TEST(BulkReportTest, PickerSelectionEndsExistingFoldersWithASeparator) {
  TempDir folder;
  EXPECT_EQ(PickerSelection(folder.Path() + "x"), folder.Path() + "x");
  folder.MakeDir("x");
  EXPECT_EQ(PickerSelection(folder.Path() + "x"), folder.Path() + "x/");
  EXPECT_EQ(PickerSelection("/"), "/");
  EXPECT_EQ(PickerSelection(""), "");
}

TEST(BulkReportTest, UnwrapKeepsTheTaggedMessage) {
  const std::string marker = kSpamAssassinMarker;
  const struct {
    std::string text, tagged;
  } cases[] = {
      {"report\r\n" + marker + "\r\nContent-Type: message/rfc822\r\n\r\nA\r\nB\r\n", "A\r\nB\r\n"},
      {"report\n" + marker + "\nh\n\nA", "A"},
      {marker + "\r\n\r\n", ""},
      // A marker that does not stand alone, or without the end of its part headers.
      {"x " + marker + "\r\n\r\nA\r\n", "x " + marker + "\r\n\r\nA\r\n"},
      {"r\r\n" + marker + "\r\nh\r\n", "r\r\n" + marker + "\r\nh\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text.substr(TaggedMessageStart(c.text)), c.tagged) << c.text;
  }
}

TEST(BulkReportTest, ReportsSetsAsideAndUnwraps) {
  AiosmtpdServer server("127.0.10.11", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.11", "", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  TempDir folder;
  const std::string spam = FixtureText("relay/isp-chain.eml");
  folder.Write("plain.eml", spam);
  // Saved from an mbox file with its separator line, which is no part of the message.
  folder.Write("from-mbox.eml", "From winner@lottery.example Mon Dec 14 01:00:00 2026\r\n" + spam);
  folder.Write("empty.eml", "");
  folder.Write("nothing.eml", "Subject: no relay\r\n\r\nbody");
  // SpamAssassin's own wrapping of a message it tags (GTUBE makes it spam).
  std::string wrapped_source = spam;
  wrapped_source.insert(wrapped_source.find("\r\n\r\n") + 4,
                        "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X\r\n");
  const auto wrapped = testing::RunProcess("/usr/bin/spamassassin", {"-L", "-t"}, wrapped_source);
  const bool have_spamassassin =
      wrapped.exit_code >= 0 && wrapped.out.find(kSpamAssassinMarker) != std::string::npos;
  if (have_spamassassin) folder.Write("wrapped.eml", wrapped.out);
  std::vector<std::pair<size_t, size_t>> progress;
  f.bulk->OnProgress = [&](size_t done, size_t found) { progress.emplace_back(done, found); };

  RunBulk(f, folder.Path());
  const size_t sent = have_spamassassin ? 3 : 2;
  EXPECT_EQ(f.view.status, std::string(kTextFinishedBulkWith) + std::to_string(sent) +
                               " sent, 1 kept in " + f.KeptFolder() +
                               ", 1 skipped (empty.eml: empty), 0 left.");
  EXPECT_FALSE(f.bulk->Failed());
  // The empty file is no message: it stays.
  EXPECT_EQ(FindFiles(folder.Path(), "*.*"), Lines{"empty.eml"});
  EXPECT_EQ(progress.back(), std::make_pair(sent + 1, sent + 2));
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), sent);
  for (const auto& message : messages) {
    EXPECT_EQ(message.rcpt_to, std::vector<std::string>{"abuse@bulk.example"});
    const testing::ReadBack back = testing::ReadBackMessage(message.path);
    // The report holds the tagged message from its own first header on, not the wrapping.
    EXPECT_NE(back.body.find("sent this:\nReturn-Path: <winner@lottery.example>\n"),
              std::string::npos);
    EXPECT_EQ(back.body.find("SpamAssassin"), std::string::npos);
  }
  // The message without an address is kept as its file was, under a name that shows it.
  const Lines kept = FindFiles(f.KeptFolder(), kKeptFileMask);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].ends_with("-nothing.eml")) << kept[0];
  EXPECT_EQ(testing::ReadFile(f.KeptFolder() + kept[0]), "Subject: no relay\r\n\r\nbody");
  if (!have_spamassassin) GTEST_SKIP() << "spamassassin is not installed";
}

// The status line says which file of how many is reported, and leaves the search's own
// progress standing while it runs; the find's result follows the file's name.
TEST(BulkReportTest, TheStatusNamesTheFileInHandAndLeavesTheSearchItsProgress) {
  ReportFixture f("127.0.10.9", "", kNoWhois);  // every registry refuses at once
  TempDir folder;
  folder.Write("spam42.eml", FixtureText("relay/isp-chain.eml"));
  RunBulk(f, folder.Path());
  const Lines& said = f.view.statuses;
  const std::string reporting = std::string(kTextReporting) + "1 of 1: spam42.eml";
  ASSERT_GE(said.size(), 3u);
  EXPECT_EQ(said[0], reporting);
  const auto result = std::find_if(said.begin(), said.end(), [&](const std::string& text) {
    return text.starts_with(reporting + ": ");
  });
  ASSERT_NE(result, said.end());
  EXPECT_TRUE(result->starts_with(reporting + ": No complaint address found for " + kFixtureRelay))
      << *result;
  // Between the two, only the search speaks.
  ASSERT_GT(result - said.begin(), 1);
  for (auto text = said.begin() + 1; text != result; ++text) {
    EXPECT_FALSE(text->starts_with(kTextReporting)) << *text;
  }
  EXPECT_NE(std::find(said.begin() + 1, result,
                      std::string("Searching whois contacts for ") + kFixtureRelay + "..."),
            result);
  EXPECT_TRUE(said.back().starts_with(kTextFinishedBulkWith)) << said.back();
}

TEST(BulkReportTest, PauseWaitsForTheSendCommand) {
  AiosmtpdServer server("127.0.10.12", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.12", "", kNoWhois, "PauseBulkReporting=1\n");
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  TempDir folder;
  // Saved with CRLF line ends, which the message field shows as LF.
  std::string crlf;
  for (const char c : FixtureText("relay/isp-chain.eml")) {
    if (c == '\n' && (crlf.empty() || crlf.back() != '\r')) crlf += '\r';
    crlf += c;
  }
  folder.Write("a.eml", crlf);
  folder.Write("b.eml", crlf);
  RunBulk(f, folder.Path());
  EXPECT_EQ(f.view.status, std::string(kTextPressSend) + kFixtureRelay);
  EXPECT_TRUE(server.Messages().empty());
  // The loaded message stays in the folder until it is sent.
  EXPECT_EQ(FindFiles(folder.Path(), "*.*").size(), 2u);
  f.form->SendReport();
  f.scheduler.RunAll();
  EXPECT_EQ(server.Messages().size(), 1u);
  EXPECT_EQ(FindFiles(folder.Path(), "*.*").size(), 1u);
  EXPECT_EQ(f.view.status, std::string(kTextPressSend) + kFixtureRelay);
  // The user empties the recipients: the message is kept, not lost.
  f.view.recipients = "";
  f.form->SendReport();
  f.scheduler.RunAll();
  EXPECT_EQ(f.view.status, std::string(kTextFinishedBulkWith) + "1 sent, 1 kept in " +
                               f.KeptFolder() + ", 0 skipped, 0 left.");
  // Kept as the file was, under a name that shows its own.
  const Lines kept = FindFiles(f.KeptFolder(), kKeptFileMask);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].ends_with("-a.eml") || kept[0].ends_with("-b.eml")) << kept[0];
  EXPECT_EQ(testing::ReadFile(f.KeptFolder() + kept[0]), crlf);
  EXPECT_TRUE(FindFiles(folder.Path(), "*.*").empty());
}

TEST(BulkReportTest, InvalidSettingsStopTheRunAndKeepTheFolder) {
  ReportFixture f("127.0.10.9", "DefaultFromEMailAddress=", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  TempDir folder;
  for (const std::string name : {"a.eml", "b.eml", "c.eml"}) {
    folder.Write(name, FixtureText("relay/isp-chain.eml"));
  }
  RunBulk(f, folder.Path());
  EXPECT_EQ(f.notifier.boxes.size(), 1u);
  EXPECT_EQ(f.view.status, std::string(kTextBulkStopped) + ": 0 sent, 0 kept, 0 skipped, 3 left.");
  EXPECT_FALSE(f.bulk->Active());
  EXPECT_TRUE(f.bulk->Failed());
  EXPECT_EQ(FindFiles(folder.Path(), "*.*").size(), 3u);
}

// The server refuses every report in these tests: each message is kept.
testing::SmtpScript RefusingScript() {
  testing::SmtpScript refusing;
  refusing.replies = {{"RCPT TO:", "550 5.7.1 not from this network\r\n"}};
  return refusing;
}

// Every report refused by the server: each message is kept, and the run says it failed.
TEST(BulkReportTest, RefusedReportsAreKeptAndTheRunFails) {
  testing::ScriptedSmtpServer refuser("127.0.132.1", RefusingScript());
  ReportFixture f("127.0.132.1", "Port=" + std::to_string(refuser.Port()), kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  TempDir folder;
  for (const std::string name : {"a.eml", "b.eml"}) {
    folder.Write(name, FixtureText("relay/isp-chain.eml"));
  }
  RunBulk(f, folder.Path());
  EXPECT_EQ(f.view.status, std::string(kTextFinishedBulkWith) + "0 sent, 2 kept in " +
                               f.KeptFolder() + ", 0 skipped, 0 left.");
  EXPECT_TRUE(f.bulk->Failed());
  EXPECT_EQ(FindFiles(f.KeptFolder(), kKeptFileMask).size(), 2u);
  EXPECT_TRUE(FindFiles(folder.Path(), "*.*").empty());
}

TEST(BulkReportTest, ForwardsThreeSetAsideFilesButNotTwo) {
  AiosmtpdServer server("127.0.10.13", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.13", "ForwardUnProcessed=1\nForwardUnProcessedEmail=triage@example.org",
                  kNoWhois);
  TempDir folder;
  KeepMessage(f.KeptFolder(), "first");
  KeepMessage(f.KeptFolder(), "second");
  RunBulk(f, folder.Path());
  EXPECT_TRUE(server.Messages().empty());
  EXPECT_EQ(FindFiles(f.KeptFolder(), kKeptFileMask).size(), 2u);

  KeepMessage(f.KeptFolder(), "third");
  f.view.cc.clear();
  f.view.recipients = "typed@by-the-user.example";
  RunBulk(f, folder.Path());
  // The forward is a request of its own: the user's fields stay as they were.
  EXPECT_EQ(f.view.recipients, "typed@by-the-user.example");
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rcpt_to, std::vector<std::string>{"triage@example.org"});
  const testing::ReadBack back = testing::ReadBackMessage(messages[0].path);
  ASSERT_EQ(back.attachments.size(), 3u);
  std::vector<std::string> bytes;
  for (const auto& file : back.attachments) {
    EXPECT_TRUE(file.name.starts_with("_TL")) << file.name;
    bytes.push_back(file.bytes);
  }
  std::sort(bytes.begin(), bytes.end());
  EXPECT_EQ(bytes, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_TRUE(FindFiles(f.KeptFolder(), kKeptFileMask).empty());
  EXPECT_EQ(f.view.status,
            std::string(kTextFinishedBulkWith) + "0 sent, 0 kept, 0 skipped, 0 left.");
}

TEST(BulkReportTest, AFailedForwardKeepsTheFiles) {
  ReportFixture f("127.0.10.9", "ForwardUnProcessed=1\nForwardUnProcessedEmail=triage@example.org",
                  kNoWhois);
  for (const std::string text : {"1", "2", "3"}) KeepMessage(f.KeptFolder(), text);
  TempDir folder;
  RunBulk(f, folder.Path());
  // Nothing listens at the server: the files stay where they are.
  EXPECT_EQ(f.sender->LastOutcome(), SendOutcome::kFailed);
  EXPECT_EQ(FindFiles(f.KeptFolder(), kKeptFileMask).size(), 3u);
}

// The mail program gets the set-aside files with the BCC setting and the forwarding address,
// without subject or body; they are deleted only when it took the mail.
TEST(BulkReportTest, ForwardsThroughTheMailProgram) {
  for (const bool taken : {true, false}) {
    SCOPED_TRACE(taken ? "taken" : "refused");
    testing::ScopedEnv exit("HANDOVER_EXIT", taken ? "0" : "1");
    ReportFixture f("127.0.10.9",
                    "UseMAPI=1\nBCC=archive@example.org\nForwardUnProcessed=1\n"
                    "ForwardUnProcessedEmail=triage@example.org",
                    kNoWhois);
    for (const std::string text : {"1", "2", "3"}) KeepMessage(f.KeptFolder(), text);
    std::string expected = "--bcc\n--\narchive@example.org\n--\n";
    for (const std::string& name : FindFiles(f.KeptFolder(), kKeptFileMask)) {
      expected += "--attach\n--\n" + f.KeptFolder() + name + "\n--\n";
    }
    expected += "triage@example.org\n--\n";
    TempDir folder;
    RunBulk(f, folder.Path());
    EXPECT_EQ(f.program.Read("handover.log"), expected);
    EXPECT_EQ(f.sender->LastOutcome(),
              taken ? SendOutcome::kAccepted : SendOutcome::kHandoverFailed);
    EXPECT_EQ(FindFiles(f.KeptFolder(), kKeptFileMask).size(), taken ? 0u : 3u);
  }
}

// Root reads every file; without these two capabilities it meets file modes as any user.
class ScopedNoReadOverride {
 public:
  ScopedNoReadOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      lowered[cap / 32].effective &= ~(1u << (cap % 32));
    }
    active_ = syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~ScopedNoReadOverride() {
    if (active_) syscall(SYS_capset, &header_, saved_);
  }
  ScopedNoReadOverride(const ScopedNoReadOverride&) = delete;
  ScopedNoReadOverride& operator=(const ScopedNoReadOverride&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

// A run on the unprocessable-spam folder itself, with every report refused: each message
// is kept once and the run ends, instead of taking up its own "_TL" files again.
TEST(BulkReportTest, ARunOnTheKeptFolderDoesNotTakeUpWhatItKept) {
  testing::ScriptedSmtpServer refuser("127.0.132.2", RefusingScript());
  ReportFixture f("127.0.132.2", "Port=" + std::to_string(refuser.Port()), kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  ForceDirectories(f.KeptFolder());
  for (const std::string name : {"a.eml", "b.eml"}) {
    std::ofstream(f.KeptFolder() + name, std::ios::binary) << FixtureText("relay/isp-chain.eml");
  }
  RunBulk(f, f.KeptFolder());
  EXPECT_EQ(f.bulk->Counts().kept, 2u);
  EXPECT_EQ(f.bulk->Counts().left, 0u);
  EXPECT_EQ(FindFiles(f.KeptFolder(), "*.*").size(), 2u);
  EXPECT_EQ(FindFiles(f.KeptFolder(), kKeptFileMask).size(), 2u);
}

// Links (to a file outside, dangling, to a folder), a FIFO and an unreadable file: each is
// skipped and named, none is read, sent or deleted, and the run goes on to the message.
TEST(BulkReportTest, EntriesThatAreNoMessageFilesAreSkippedAndNamed) {
  AiosmtpdServer server("127.0.10.15", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.15", "", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  TempDir outside;
  outside.Write("secret.txt", FixtureText("relay/isp-chain.eml") + "SECRET-TEXT\r\n");
  outside.MakeDir("folder");
  TempDir folder;
  folder.Write("message.eml", FixtureText("relay/isp-chain.eml"));
  ASSERT_EQ(symlink(outside.File("secret.txt").c_str(), folder.File("link").c_str()), 0);
  ASSERT_EQ(symlink(outside.File("none").c_str(), folder.File("dangling").c_str()), 0);
  ASSERT_EQ(symlink(outside.File("folder").c_str(), folder.File("folder-link").c_str()), 0);
  ASSERT_EQ(mkfifo(folder.File("fifo").c_str(), 0600), 0);
  folder.Write("unreadable.eml", FixtureText("relay/isp-chain.eml"));
  ASSERT_EQ(chmod(folder.File("unreadable.eml").c_str(), 0), 0);
  ScopedNoReadOverride as_a_user;
  // Tried by opening it: access() would look with root's full rights.
  const int probe = open(folder.File("unreadable.eml").c_str(), O_RDONLY);
  const bool unreadable = probe < 0;
  if (probe >= 0) close(probe);
  if (!unreadable) ::unlink(folder.File("unreadable.eml").c_str());

  RunBulk(f, folder.Path());
  std::map<std::string, std::string> skipped(f.bulk->Counts().skipped.begin(),
                                             f.bulk->Counts().skipped.end());
  std::map<std::string, std::string> expected = {{"link", "a symbolic link"},
                                                 {"dangling", "a symbolic link"},
                                                 {"folder-link", "a symbolic link"},
                                                 {"fifo", "not a regular file"}};
  if (unreadable) expected["unreadable.eml"] = "Permission denied";
  EXPECT_EQ(skipped, expected);
  EXPECT_EQ(f.bulk->Counts().sent, 1u);
  EXPECT_FALSE(f.bulk->Failed());
  EXPECT_TRUE(f.view.status.starts_with(kTextFinishedBulkWith)) << f.view.status;
  EXPECT_NE(f.view.status.find("fifo: not a regular file"), std::string::npos) << f.view.status;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].data.find("SECRET-TEXT"), std::string::npos);
  for (const auto& [name, why] : expected) {
    struct stat st {};
    EXPECT_EQ(lstat(folder.File(name).c_str(), &st), 0) << name << " was deleted";
  }
  EXPECT_TRUE(FileExists(outside.File("secret.txt")));
  if (!unreadable) GTEST_SKIP() << "cannot give up the right to read every file";
}

// What a folder of saved mail holds besides messages: a picture, a note, an empty file and
// one too large to be a message. Each is skipped, named with its reason and left exactly as
// it was; the messages that are kept (one without an address, one whose send fails) keep
// their file's bytes, CR LF line ends and all, under names that show the files' own.
TEST(BulkReportTest, FilesThatAreNoMessagesStayAndKeptMessagesKeepTheirBytes) {
  testing::ScriptedSmtpServer refuser("127.0.132.3", RefusingScript());
  ReportFixture f("127.0.132.3", "Port=" + std::to_string(refuser.Port()), kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  TempDir folder;
  static const char kPng[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0";
  const std::string png(kPng, sizeof kPng - 1);
  const std::string notes = "Shopping\r\nmilk\r\nCall the bank: Monday\r\n";
  const std::string refused = FixtureText("relay/isp-chain.eml");  // CR LF line ends
  const std::string no_relay = "Subject: no relay\nX-Note: LF line ends\n\nbody\n";
  ASSERT_NE(refused.find("\r\n"), std::string::npos);
  folder.Write("picture.png", png);
  folder.Write("notes.txt", notes);
  folder.Write("empty.eml", "");
  folder.Write("huge.eml", "");
  ASSERT_EQ(::truncate(folder.File("huge.eml").c_str(), kMessageFileLimit + 1), 0);
  folder.Write("refused.eml", refused);
  folder.Write("no-relay.eml", no_relay);
  struct stat huge_before {};
  ASSERT_EQ(::stat(folder.File("huge.eml").c_str(), &huge_before), 0);

  const auto run = testing::RunCliIn(f, {"bulk", folder.Path()});
  EXPECT_EQ(run.exit_code, 1) << "a report was refused\n" << run.out << run.err;
  const std::string last = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
  EXPECT_TRUE(last.starts_with("2 of 6 files dealt with: 0 sent, 2 kept in " + f.KeptFolder() +
                               ", 4 skipped ("))
      << last;
  EXPECT_TRUE(last.ends_with("), 0 left\n")) << last;
  for (const char* named : {"picture.png: NUL bytes, not text", "notes.txt: no header block",
                            "empty.eml: empty", "huge.eml: larger than 50 MB"}) {
    EXPECT_NE(last.find(named), std::string::npos) << named;
  }

  EXPECT_EQ(FindFiles(folder.Path(), "*.*"),
            (Lines{"empty.eml", "huge.eml", "notes.txt", "picture.png"}));
  EXPECT_EQ(folder.Read("picture.png"), png);
  EXPECT_EQ(folder.Read("notes.txt"), notes);
  EXPECT_EQ(folder.Read("empty.eml"), "");
  struct stat huge_after {};
  ASSERT_EQ(::stat(folder.File("huge.eml").c_str(), &huge_after), 0);
  EXPECT_EQ(huge_after.st_size, huge_before.st_size);
  EXPECT_EQ(huge_after.st_mtim.tv_nsec, huge_before.st_mtim.tv_nsec);
  EXPECT_EQ(huge_after.st_blocks, huge_before.st_blocks) << "written to";

  const Lines kept = FindFiles(f.KeptFolder(), kKeptFileMask);
  ASSERT_EQ(kept.size(), 2u);
  std::map<std::string, std::string> by_name;
  for (const std::string& name : kept) {
    by_name[name.substr(name.find('-') + 1)] = testing::ReadFile(f.KeptFolder() + name);
  }
  EXPECT_EQ(by_name["refused.eml"], refused);
  EXPECT_EQ(by_name["no-relay.eml"], no_relay);
}

// A file rewritten in place or replaced while the run looks up its relay: the text that was
// read is reported, the new file stays and the next run reports it.
TEST(BulkReportTest, AFileChangedWhileInHandStaysForTheNextRun) {
  AiosmtpdServer server("127.0.10.16", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.16", "", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  const std::string spam = FixtureText("relay/isp-chain.eml");
  TempDir folder;
  const struct {
    const char* name;
    std::function<void(const std::string& path, const std::string& text)> change;
  } cases[] = {
      {"rewritten in place",
       [](const std::string& path, const std::string& text) {
         std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
       }},
      {"replaced by a rename (sed -i, mv)",
       [&folder](const std::string& path, const std::string& text) {
         folder.Write(".new", text);
         ASSERT_EQ(std::rename(folder.File(".new").c_str(), path.c_str()), 0);
       }},
  };
  size_t received = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder.Write("m.eml", spam + "old-text\r\n");
    bool changed = false;
    f.bulk->Dispatch = [&] {
      if (changed) return;
      changed = true;
      c.change(folder.File("m.eml"), spam + "new, longer text\r\n");
    };
    RunBulk(f, folder.Path());
    EXPECT_EQ(f.bulk->Counts().sent, 1u);
    EXPECT_EQ(f.bulk->Counts().left, 1u);
    EXPECT_EQ(testing::ReadFile(folder.File("m.eml")), spam + "new, longer text\r\n");
    RunBulk(f, folder.Path());
    EXPECT_TRUE(FindFiles(folder.Path(), "*.*").empty());
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), received + 2);
    EXPECT_NE(messages[received].data.find("old-text"), std::string::npos);
    EXPECT_NE(messages[received + 1].data.find("new, longer text"), std::string::npos);
    received = messages.size();
  }
}

// Two runs on one folder at once: while the first holds a file, the second takes a step;
// each message goes once, and the runs share the folder.
TEST(BulkReportTest, TwoRunsAtOnceReportEachMessageOnce) {
  AiosmtpdServer server("127.0.10.17", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture first("127.0.10.17", "", kNoWhois);
  ReportFixture second("127.0.10.17", "", kNoWhois);
  first.CacheRow(kFixtureRelay, "abuse@bulk.example");
  second.CacheRow(kFixtureRelay, "abuse@bulk.example");
  TempDir folder;
  constexpr int kMessages = 20;
  const std::string spam = FixtureText("relay/isp-chain.eml");
  for (int n = 0; n < kMessages; ++n) {
    folder.Write(std::to_string(n) + ".eml", spam + "tag-" + std::to_string(n) + "-end\r\n");
  }
  bool second_started = false;
  first.bulk->Dispatch = [&] {
    if (!second_started) {
      second_started = true;
      second.bulk->Start(folder.Path());
    } else {
      second.scheduler.RunOne();
    }
  };
  RunBulk(first, folder.Path());
  second.scheduler.RunAll();
  EXPECT_TRUE(FindFiles(folder.Path(), "*.*").empty());
  std::map<std::string, int> seen;
  for (const auto& message : server.Messages()) {
    const size_t at = message.data.find("tag-");
    ASSERT_NE(at, std::string::npos);
    ++seen[message.data.substr(at, message.data.find("-end", at) - at)];
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kMessages));
  for (const auto& [tag, times] : seen) EXPECT_EQ(times, 1) << tag;
  EXPECT_EQ(first.bulk->Counts().sent + second.bulk->Counts().sent, static_cast<size_t>(kMessages));
  EXPECT_GT(second.bulk->Counts().sent, 0u);
  EXPECT_FALSE(first.bulk->Failed() || second.bulk->Failed());
}

// A claim ends with the file's holder: another claim on the file waits for nothing and is
// refused while it is held, then granted; a file deleted by its holder is not claimed again.
TEST(BulkReportTest, AClaimIsHeldUntilReleased) {
  TempDir folder;
  folder.Write("m.eml", "text");
  std::string why;
  ClaimedFile first, second;
  ASSERT_EQ(first.Claim(folder.File("m.eml"), why), ClaimResult::kClaimed);
  EXPECT_EQ(second.Claim(folder.File("m.eml"), why), ClaimResult::kTaken);
  EXPECT_TRUE(HeldByAnotherRun(folder.File("m.eml")));
  first.Release();
  EXPECT_EQ(second.Claim(folder.File("m.eml"), why), ClaimResult::kClaimed);
  EXPECT_EQ(second.Read(), "text");
  EXPECT_TRUE(second.DeleteIfUnchanged());
  EXPECT_EQ(first.Claim(folder.File("m.eml"), why), ClaimResult::kGone);
}

// The folder removed during the run: the run stops and says so, and fails.
TEST(BulkReportTest, AFolderRemovedDuringTheRunStopsIt) {
  AiosmtpdServer server("127.0.10.18", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.18", "", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  TempDir parent;
  parent.MakeDir("spam");
  const std::string folder = parent.File("spam/");
  for (const std::string name : {"a.eml", "b.eml", "c.eml"}) {
    std::ofstream(folder + name, std::ios::binary) << FixtureText("relay/isp-chain.eml");
  }
  f.bulk->Dispatch = [&] { std::filesystem::remove_all(folder); };
  RunBulk(f, folder);
  EXPECT_TRUE(f.bulk->Failed());
  EXPECT_FALSE(f.bulk->Active());
  EXPECT_TRUE(f.view.status.starts_with(kTextBulkStopped)) << f.view.status;
  ASSERT_FALSE(f.view.info.empty());
  EXPECT_EQ(f.view.info.back(),
            std::string(kTextCannotOpenFolder) + folder + ": No such file or directory");
}

// Runs ending at once forward the kept files once: while another run holds the kept
// folder's lock (as it does while forwarding), a run leaves the files alone.
TEST(BulkReportTest, AnotherRunForwardingLeavesTheKeptFilesAlone) {
  ReportFixture f("127.0.10.9", "ForwardUnProcessed=1\nForwardUnProcessedEmail=triage@example.org",
                  kNoWhois);
  for (const std::string text : {"1", "2", "3"}) KeepMessage(f.KeptFolder(), text);
  TempDir folder;
  const int other = open(f.KeptFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  RunBulk(f, folder.Path());
  EXPECT_TRUE(f.notifier.boxes.empty()) << "a forward was tried";
  close(other);
  RunBulk(f, folder.Path());
  ASSERT_EQ(f.notifier.boxes.size(), 1u);  // tried, and refused by the absent server
  EXPECT_TRUE(f.notifier.boxes[0].text.starts_with("Not sent: ")) << f.notifier.boxes[0].text;
  EXPECT_EQ(FindFiles(f.KeptFolder(), kKeptFileMask).size(), 3u);
}

// A run that meets a registry's daily limit leaves the messages it could not look up in the
// folder, untouched, for a later run, and counts them; runs after it, sharing the count in
// the cache file, report the rest, so that none is lost.
TEST(BulkReportTest, MessagesPastARegistrysLimitWaitInTheFolderForALaterRun) {
  std::unique_ptr<testing::FakeRegistries> registries;
  try {
    registries = std::make_unique<testing::FakeRegistries>("127.11.1.");
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << "whois servers need port 43 on loopback: " << e.what();
  }
  registries->abuse.DefaultAnswer("");
  registries->arin.DefaultAnswer(testing::WhoisFixture("arin-refer-ripe.txt"));
  // Every answer holds one role object: one personal-data object a message.
  registries->ripe.DefaultAnswer(testing::WhoisFixture("ripe-abuse-mailbox.txt"));
  bench::SmtpSink sink("127.11.2.1");
  ReportFixture f("127.11.2.1", "Port=" + std::to_string(sink.Port()), kNoWhois);
  const auto limit_ripe = [&](int per_day) {
    registries->Configure(f.session->Config());
    f.session->Config().RegistryLimits["ARIN"] = {0, 0};
    f.session->Config().RegistryLimits["RIPE"] = {0, per_day};
    f.session->Investigator().SetBudgetWait(
        [](std::chrono::seconds) { ADD_FAILURE() << "no pace is set: nothing waits"; });
  };
  limit_ripe(10);
  TempDir folder;
  const std::string spam = FixtureText("relay/isp-chain.eml");
  std::map<std::string, std::string> texts;
  for (int n = 1; n <= 50; ++n) {
    const std::string name = std::to_string(n) + ".eml";
    texts[name] = testing::Replaced(spam, kFixtureRelay, "91.215.85." + std::to_string(n));
    folder.Write(name, texts[name]);
  }
  const auto left_untouched = [&](size_t expected) {
    const std::vector<std::string> left = FindFiles(folder.Path(), "*.eml");
    EXPECT_EQ(left.size(), expected);
    for (const std::string& name : left)
      EXPECT_EQ(testing::ReadFile(folder.File(name)), texts[name]);
  };

  RunBulk(f, folder.Path());
  EXPECT_EQ(sink.Messages(), 10);
  EXPECT_EQ(f.bulk->Counts().limited, 40u);
  left_untouched(40);
  EXPECT_EQ(f.view.status, std::string(kTextFinishedBulkWith) +
                               "10 sent, 0 kept, 0 skipped, 40 left (40 for the registries' "
                               "limits).");
  // The limit is said once, in plain words, with the moment it frees.
  std::vector<std::string> limit_lines;
  std::copy_if(
      f.view.info.begin(), f.view.info.end(), std::back_inserter(limit_lines),
      [](const std::string& line) { return line.find("'s limit of") != std::string::npos; });
  ASSERT_EQ(limit_lines.size(), 1u);
  EXPECT_EQ(limit_lines[0].rfind("RIPE's limit of 10 personal-data answers a day is reached; "
                                 "RIPE is not asked again before ",
                                 0),
            0u)
      << limit_lines[0];
  EXPECT_TRUE(FindFiles(f.KeptFolder(), kKeptFileMask).empty());
  // Not one question to RIPE past its limit.
  EXPECT_EQ(registries->ripe.Questions().size(), 10u);

  // Another session on the same cache file counts what this one was given.
  f.Reopen();
  limit_ripe(25);
  RunBulk(f, folder.Path());
  EXPECT_EQ(sink.Messages(), 25);
  left_untouched(25);

  f.Reopen();
  limit_ripe(0);
  RunBulk(f, folder.Path());
  EXPECT_EQ(sink.Messages(), 50);
  left_untouched(0);
  EXPECT_EQ(f.view.status,
            std::string(kTextFinishedBulkWith) + "25 sent, 0 kept, 0 skipped, 0 left.");
}

// A name server that never answers, as on a computer without network.
int NoNameServer(const char*, const char*, const addrinfo*, addrinfo**) { return EAI_AGAIN; }

// Messages without complaint addresses: those a registry could not be asked about stay in
// the folder for a later run, the error said once, and a run that cannot resolve the
// registries' names ends after three; those the registries answered for without an address
// are kept with the find's own reason. The sender is never asked to send to nobody.
TEST(BulkReportTest, MessagesWithoutAddressesSayWhyAndStayWhenARegistryCouldNotBeAsked) {
  std::unique_ptr<testing::FakeRegistries> registries;
  try {
    registries = std::make_unique<testing::FakeRegistries>("127.11.3.");
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << "whois servers need port 43 on loopback: " << e.what();
  }
  registries->abuse.DefaultAnswer("");
  registries->arin.DefaultAnswer(testing::WhoisFixture("arin-refer-ripe.txt"));
  // RIPE answers, without a mailbox.
  registries->ripe.DefaultAnswer(
      "inetnum:        91.215.85.0 - 91.215.85.255\nnetname:        QUIET-NET\n"
      "country:        NL\nsource:         RIPE\n");
  const std::string spam = FixtureText("relay/isp-chain.eml");
  const std::string no_relay = "Subject: no relay\r\n\r\nbody";
  enum class Registries { kNamesUnresolved, kRefusing, kAnsweringWithNone };
  const struct {
    const char* name;
    Registries registries;
    std::vector<std::string> files;
    size_t kept, left, unreachable;
    std::string last_info;  // the beginning of the last info line
    bool stopped;
  } cases[] = {
      // The third message in a row with the same failed name lookup ends the run.
      {"names unresolved",
       Registries::kNamesUnresolved,
       {spam, spam, spam, spam, spam},
       0,
       5,
       3,
       kTextRegistriesUnreachable,
       true},
      // A message between them that is kept begins a new row.
      {"names unresolved, a message without relay between",
       Registries::kNamesUnresolved,
       {spam, no_relay, spam},
       1,
       2,
       2,
       "",
       false},
      // One registry that refuses concerns that registry only: the run goes through.
      {"registries refuse", Registries::kRefusing, {spam, spam, spam, spam}, 0, 4, 0, "", false},
      {"registries answer without an address",
       Registries::kAnsweringWithNone,
       {spam, no_relay},
       2,
       0,
       0,
       "",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReportFixture f("127.0.10.9", "", kNoWhois);
    Settings& config = f.session->Config();
    if (c.registries == Registries::kNamesUnresolved) {
      SocketStack::SetResolverCalls({NoNameServer, ::getnameinfo});
      for (std::string* host :
           {&config.DefaultWhoisHost, &config.RipeWhoisHost, &config.AbuseWhoisHost}) {
        *host = "whois.arin.example";
      }
    } else if (c.registries == Registries::kAnsweringWithNone) {
      registries->Configure(config);
    }
    TempDir folder;
    std::map<std::string, std::string> texts;
    for (size_t n = 0; n < c.files.size(); ++n) {
      const std::string name = std::to_string(n) + ".eml";
      texts[name] = c.files[n];
      folder.Write(name, c.files[n]);
    }
    RunBulk(f, folder.Path());
    SocketStack::SetResolverCalls({});

    EXPECT_EQ(f.sender->LastResultText(), "") << "the sender was asked to send";
    EXPECT_EQ(f.bulk->Counts().kept, c.kept);
    EXPECT_EQ(f.bulk->Counts().left, c.left);
    if (c.registries != Registries::kRefusing) {
      EXPECT_EQ(f.bulk->Counts().unreachable, c.unreachable);
    } else {
      EXPECT_GE(f.bulk->Counts().unreachable, 1u);
    }
    EXPECT_EQ(f.bulk->Failed(), c.stopped);
    EXPECT_TRUE(f.view.status.starts_with(c.stopped ? kTextBulkStopped : kTextFinishedBulkWith))
        << f.view.status;
    // What stays is untouched; nothing the run could not look up is kept.
    const Lines left = FindFiles(folder.Path(), "*.eml");
    EXPECT_EQ(left.size(), c.left);
    for (const std::string& name : left) EXPECT_EQ(folder.Read(name), texts[name]);
    EXPECT_EQ(FindFiles(f.KeptFolder(), kKeptFileMask).size(), c.kept);
    // Each message not sent says why, in the find's words, never "the E-Mails field".
    const Lines& info = f.view.info;
    size_t not_looked_up = 0, kept_lines = 0;
    for (const std::string& line : info) {
      EXPECT_EQ(line.find(kTextBlankRecipients), std::string::npos) << line;
      not_looked_up += line.starts_with(kTextNotLookedUp);
      if (line.find(": Not sent: ") != std::string::npos) {
        ++kept_lines;
        EXPECT_NE(line.find("; the message is kept in " + f.KeptFolder() + "_TL"),
                  std::string::npos)
            << line;
      }
    }
    EXPECT_EQ(kept_lines, c.kept);
    if (c.registries == Registries::kNamesUnresolved) {
      EXPECT_EQ(not_looked_up, 1u);
    }
    if (!c.last_info.empty()) {
      ASSERT_FALSE(info.empty());
      EXPECT_TRUE(info.back().starts_with(c.last_info)) << info.back();
    }
    if (c.registries == Registries::kAnsweringWithNone) {
      std::string reasons;
      for (const std::string& line : info) reasons += line + "\n";
      EXPECT_NE(reasons.find(std::string(": Not sent: No complaint address found for ") +
                             kFixtureRelay + ": the registries gave none; the message is kept"),
                std::string::npos)
          << reasons;
      EXPECT_NE(reasons.find(": Not sent: No relay found in the headers; the message is kept"),
                std::string::npos)
          << reasons;
    }
  }
}

// The window's own Send with an empty E-Mails field keeps its words.
TEST(BulkReportTest, TheWindowsSendWithoutRecipientsSaysTheFieldIsEmpty) {
  ReportFixture f("127.0.10.9", "", kNoWhois);
  f.view.message = FixtureText("relay/isp-chain.eml");
  f.view.recipients = "";
  EXPECT_EQ(f.form->SendReport(), SendOutcome::kBlankRecipients);
  ASSERT_FALSE(f.view.info.empty());
  EXPECT_EQ(f.view.info.back(), std::string(kTextNotSent) + kTextBlankRecipients);
}

// Thousands of messages with pause off: all reported, and the stack does not grow.
TEST(BulkReportTest, ThousandsOfMessagesInConstantStack) {
  bench::SmtpSink sink("127.0.10.14");
  ReportFixture f("127.0.10.14", "Port=" + std::to_string(sink.Port()), kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  TempDir folder;
  const std::string spam = FixtureText("relay/isp-chain.eml");
  constexpr int kMessages = 3000;
  for (int n = 0; n < kMessages; ++n) folder.Write(std::to_string(n) + ".eml", spam);
  // The stack's spread where each file ends, over the first hundred files and over all: a
  // run that nested a step per file would grow it by a frame for every file. (Its size
  // itself depends on the compiler and the sanitizers.)
  const char* lowest = nullptr;
  const char* highest = nullptr;
  std::ptrdiff_t first_spread = 0;
  size_t last_done = 0;
  f.bulk->OnProgress = [&](size_t done, size_t) {
    if (done == last_done) return;  // the start and the end of the run, not a file's end
    last_done = done;
    const char here = 0;
    if (lowest == nullptr || &here < lowest) lowest = &here;
    if (highest == nullptr || &here > highest) highest = &here;
    if (done == 100) first_spread = highest - lowest;
  };
  RunBulk(f, folder.Path());
  EXPECT_EQ(sink.Messages(), kMessages);
  EXPECT_EQ(f.bulk->FilesDone(), static_cast<size_t>(kMessages));
  EXPECT_EQ(highest - lowest, first_spread);
  EXPECT_TRUE(FindFiles(folder.Path(), "*.*").empty());
}

}  // namespace
}  // namespace tattlo
