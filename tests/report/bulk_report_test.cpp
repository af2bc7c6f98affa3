// Bulk runs through the core: folders empty or of subfolders, SpamAssassin's wrapping,
// unprocessable messages, pause mode, forwarding, and thousands of messages.
#include "report/bulk_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "report/kept_messages.h"
#include "report_fixture.h"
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
using testing::TempDir;

constexpr char kNoWhois[] = "127.0.10.251";

// Starts a run on the folder, then drains the fixture's scheduler, so every step the run queued
// has finished on return. Several tests call it more than once on one fixture.
void RunBulk(ReportFixture& f, const std::string& folder) {
  f.bulk->Start(folder);
  f.scheduler.RunAll();
}

TEST(BulkReportTest, EmptyFoldersFinishAtOnce) {
  ReportFixture f("127.0.10.9", "", kNoWhois);
  TempDir folder;
  folder.MakeDir("sub");
  // The click takes its folder from notifier.folders. Because sub exists, the stored path gains a
  // trailing separator.
  f.notifier.folders.push_back(folder.Path() + "sub");
  f.bulk->Bulkreport1Click();
  EXPECT_EQ(f.view.status, kTextFinishedBulk);
  EXPECT_FALSE(f.form->State().BulkActive);
  EXPECT_EQ(f.form->Config().LastBulkReportPath, folder.Path() + "sub/");
  // A direct run on the parent must finish too and leave the empty subfolder where it is.
  RunBulk(f, folder.Path());
  EXPECT_EQ(f.view.status, kTextFinishedBulk);
  EXPECT_TRUE(DirectoryExists(folder.File("sub")));
  // Cancel changes nothing.
  f.bulk->Bulkreport1Click();
  // The stored path is still the parent used by the direct run, so a started run records its
  // folder as well.
  EXPECT_EQ(f.form->Config().LastBulkReportPath, folder.Path());
}

// A path gains a trailing slash only when it names an existing directory. The root already ends in
// one, and the empty string stays empty.
TEST(BulkReportTest, PickerSelectionEndsExistingFoldersWithASeparator) {
  TempDir folder;
  EXPECT_EQ(PickerSelection(folder.Path() + "x"), folder.Path() + "x");
  folder.MakeDir("x");
  EXPECT_EQ(PickerSelection(folder.Path() + "x"), folder.Path() + "x/");
  EXPECT_EQ(PickerSelection("/"), "/");
  EXPECT_EQ(PickerSelection(""), "");
}

// The wrapped message starts after the marker line, its part headers and the blank line that ends
// them, so {"report", marker, type, "", "A", "B"} gives {"A", "B"}. Without a stand-alone marker
// and a blank line after it, the lines come back as given.
TEST(BulkReportTest, UnwrapKeepsTheTaggedMessage) {
  const std::string marker = kSpamAssassinMarker;
  EXPECT_EQ(UnwrapSpamAssassin({"report", marker, "Content-Type: message/rfc822", "", "A", "B"}),
            (Lines{"A", "B"}));
  // A marker that does not stand alone, or without the end of its part headers.
  EXPECT_EQ(UnwrapSpamAssassin({"x " + marker, "", "A"}), (Lines{"x " + marker, "", "A"}));
  EXPECT_EQ(UnwrapSpamAssassin({"r", marker, "h"}), (Lines{"r", marker, "h"}));
}

// Three files, or four with spamassassin: each copy of the spam is reported to the cached address,
// the empty file is dropped, the message with no relay is kept aside, and the folder ends empty.
TEST(BulkReportTest, ReportsSetsAsideAndUnwraps) {
  AiosmtpdServer server("127.0.10.11", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.11", "", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  TempDir folder;
  const std::string spam = FixtureText("relay/isp-chain.eml");
  folder.Write("plain.eml", spam);
  folder.Write("empty.eml", "");
  folder.Write("nothing.eml", "Subject: no relay\r\n\r\nbody");
  // SpamAssassin's own wrapping of a message it tags (GTUBE makes it spam).
  std::string wrapped_source = spam;
  // The +4 skips the blank line that ends the headers, so the inserted line becomes the first body
  // line.
  wrapped_source.insert(wrapped_source.find("\r\n\r\n") + 4,
                        "XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X\r\n");
  const auto wrapped = testing::RunProcess("/usr/bin/spamassassin", {"-L", "-t"}, wrapped_source);
  // An exit code below zero, or output without the marker, counts as spamassassin being absent.
  // The run then goes on without the wrapped file.
  const bool have_spamassassin =
      wrapped.exit_code >= 0 && wrapped.out.find(kSpamAssassinMarker) != std::string::npos;
  if (have_spamassassin) folder.Write("wrapped.eml", wrapped.out);
  std::vector<std::pair<size_t, size_t>> progress;
  f.bulk->OnProgress = [&](size_t done, size_t found) { progress.emplace_back(done, found); };

  RunBulk(f, folder.Path());
  EXPECT_EQ(f.view.status, kTextFinishedBulk);
  EXPECT_TRUE(FindFiles(folder.Path(), "*.*").empty());
  const size_t files = have_spamassassin ? 4 : 3;
  // The last progress call reports done equal to found, and counts the empty and unreported files
  // as well.
  EXPECT_EQ(progress.back(), std::make_pair(files, files));
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), have_spamassassin ? 2u : 1u);
  for (const auto& message : messages) {
    EXPECT_EQ(message.rcpt_to, std::vector<std::string>{"abuse@bulk.example"});
    const testing::ReadBack back = testing::ReadBackMessage(message.path);
    // The report holds the tagged message from its own first header on, not the wrapping.
    EXPECT_NE(back.body.find("sent this:\nReturn-Path: <winner@lottery.example>\n"),
              std::string::npos);
    EXPECT_EQ(back.body.find("SpamAssassin"), std::string::npos);
  }
  // The message without an address is kept; the empty file had nothing to keep.
  const Lines kept = FindFiles(f.KeptFolder(), kKeptFileMask);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(testing::ReadFile(f.KeptFolder() + kept[0]), "Subject: no relay\r\n\r\nbody");
  // The skip comes last so that every check above still runs without spamassassin.
  if (!have_spamassassin) GTEST_SKIP() << "spamassassin is not installed";
}

TEST(BulkReportTest, PauseWaitsForTheSendCommand) {
  AiosmtpdServer server("127.0.10.12", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.12", "", kNoWhois, "PauseBulkReporting=1\n");
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  f.form->State().RelayIP = kFixtureRelay;
  TempDir folder;
  folder.Write("a.eml", FixtureText("relay/isp-chain.eml"));
  folder.Write("b.eml", FixtureText("relay/isp-chain.eml"));
  RunBulk(f, folder.Path());
  // With pause on, the run stops at the first loaded message and sends nothing until
  // Sendreport1Click.
  EXPECT_EQ(f.view.status, std::string(kTextPressSend) + kFixtureRelay);
  EXPECT_TRUE(server.Messages().empty());
  // The loaded message stays in the folder until it is sent.
  EXPECT_EQ(FindFiles(folder.Path(), "*.*").size(), 2u);
  f.sender->Sendreport1Click();
  f.scheduler.RunAll();
  EXPECT_EQ(server.Messages().size(), 1u);
  // Each send removes the sent file from the folder and loads the next one, which again waits for
  // the send command.
  EXPECT_EQ(FindFiles(folder.Path(), "*.*").size(), 1u);
  EXPECT_EQ(f.view.status, std::string(kTextPressSend) + kFixtureRelay);
  // The user empties the recipients: the message is kept, not lost.
  f.view.recipients = "";
  f.sender->Sendreport1Click();
  f.scheduler.RunAll();
  // Sending with no recipients still takes the second file out of the folder and ends the run.
  // That file is the one kept.
  EXPECT_EQ(f.view.status, kTextFinishedBulk);
  EXPECT_EQ(FindFiles(f.KeptFolder(), kKeptFileMask).size(), 1u);
  EXPECT_TRUE(FindFiles(folder.Path(), "*.*").empty());
}

// An empty DefaultFromEMailAddress makes the settings invalid. The run shows one message box and
// the stopped status, turns BulkActive off, and leaves all three files in place.
TEST(BulkReportTest, InvalidSettingsStopTheRunAndKeepTheFolder) {
  ReportFixture f("127.0.10.9", "DefaultFromEMailAddress=", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  TempDir folder;
  for (const std::string name : {"a.eml", "b.eml", "c.eml"}) {
    folder.Write(name, FixtureText("relay/isp-chain.eml"));
  }
  RunBulk(f, folder.Path());
  EXPECT_EQ(f.notifier.boxes.size(), 1u);
  EXPECT_EQ(f.view.status, kTextBulkStopped);
  EXPECT_FALSE(f.form->State().BulkActive);
  EXPECT_EQ(FindFiles(folder.Path(), "*.*").size(), 3u);
}

// Two kept files are not forwarded. A third starts the forward: one message to
// ForwardUnProcessedEmail with all three files attached, after which the kept folder is empty.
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
  RunBulk(f, folder.Path());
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
  // Sorted because the order of the attachments is not part of what is checked.
  std::sort(bytes.begin(), bytes.end());
  EXPECT_EQ(bytes, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_TRUE(FindFiles(f.KeptFolder(), kKeptFileMask).empty());
  EXPECT_EQ(f.view.status, kTextFinishedBulk);
}

// No server is started for this host, so the forward ends as kFailed and the three kept files
// stay.
TEST(BulkReportTest, AFailedForwardKeepsTheFiles) {
  ReportFixture f("127.0.10.9", "ForwardUnProcessed=1\nForwardUnProcessedEmail=triage@example.org",
                  kNoWhois);
  for (const std::string text : {"1", "2", "3"}) KeepMessage(f.KeptFolder(), text);
  TempDir folder;
  RunBulk(f, folder.Path());
  EXPECT_EQ(f.sender->LastOutcome(), SendOutcome::kFailed);
  EXPECT_EQ(FindFiles(f.KeptFolder(), kKeptFileMask).size(), 3u);
}

// Thousands of messages with pause off: all reported, and the stack does not grow.
TEST(BulkReportTest, ThousandsOfMessagesInConstantStack) {
  bench::SmtpSink sink("127.0.10.14");
  // Port= points the fixture at the sink's own port, and the sink counts what it receives.
  ReportFixture f("127.0.10.14", "Port=" + std::to_string(sink.Port()), kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  TempDir folder;
  const std::string spam = FixtureText("relay/isp-chain.eml");
  constexpr int kMessages = 3000;
  for (int n = 0; n < kMessages; ++n) folder.Write(std::to_string(n) + ".eml", spam);
  const char* lowest = nullptr;
  const char* highest = nullptr;
  // Each progress call records the address of a local variable. The spread between the lowest and
  // highest address shows how far the stack moved across the whole run.
  f.bulk->OnProgress = [&](size_t, size_t) {
    const char here = 0;
    if (lowest == nullptr || &here < lowest) lowest = &here;
    if (highest == nullptr || &here > highest) highest = &here;
  };
  RunBulk(f, folder.Path());
  EXPECT_EQ(sink.Messages(), kMessages);
  EXPECT_EQ(f.bulk->FilesDone(), static_cast<size_t>(kMessages));
  // Under 4096 bytes across 3000 files means the run does not nest one call per file.
  EXPECT_LT(highest - lowest, 4096);
  EXPECT_TRUE(FindFiles(folder.Path(), "*.*").empty());
}

}  // namespace
}  // namespace tattlo
