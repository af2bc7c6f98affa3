// The IMAP folder source against a real Dovecot, checked through a second client (Python's
// imaplib): which messages moved, which were flagged, none lost or handed out twice.
#include "bulk/imap_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bulk/source_progress.h"
#include "config/settings.h"
#include "contacts/contact_cache.h"
#include "investigate/investigation.h"
#include "net/tls_session.h"
#include "support/aiosmtpd_peer.h"
#include "support/dovecot_server.h"
#include "support/recording_notifier.h"
#include "support/server_process.h"
#include "support/status_recorder.h"
#include "support/temp_dir.h"
#include "text/sha256.h"

namespace tattlo {
namespace {

using testing::DovecotCapabilities;
using testing::DovecotServer;
using testing::PeekedMessage;

constexpr char kAddress[] = "127.0.133.2";
constexpr char kWrongNameAddress[] = "127.0.133.102";
constexpr char kFakeAddress[] = "127.0.133.12";
constexpr int kFakePort = 10145;
constexpr std::uintmax_t kMaxBytes = 50u * 1024 * 1024;

std::string Spam(int n) {
  return "From: spammer" + std::to_string(n) + "@example.net\r\nSubject: offer " +
         std::to_string(n) + "\r\n\r\nBuy now " + std::to_string(n) + ".\r\n";
}

std::map<unsigned, PeekedMessage> In(const std::vector<PeekedMessage>& all,
                                     const std::string& folder) {
  std::map<unsigned, PeekedMessage> out;
  for (const PeekedMessage& message : all) {
    if (message.folder == folder) out[message.uid] = message;
  }
  return out;
}

class ImapSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { TlsSession::LoadModule(); }

  void Start(DovecotCapabilities capabilities = DovecotCapabilities::kAll) {
    server_ = std::make_unique<DovecotServer>(kAddress, kWrongNameAddress, capabilities);
    ASSERT_EQ(server_->Error(), "") << "Dovecot must run for these tests";
  }

  MailboxAccount Account() const {
    MailboxAccount account;
    account.host = kAddress;
    account.port = DovecotServer::kImapsPort;
    account.security = kImapSecurityTls;
    account.user = DovecotServer::kUser;
    account.ca_file = server_->Authority();
    return account;
  }

  std::unique_ptr<ImapSource> Source(const MailboxAccount& account,
                                     std::uintmax_t max_bytes = kMaxBytes) {
    return std::make_unique<ImapSource>(account, DovecotServer::kPassword,
                                        other_progress_ ? *other_progress_ : progress_,
                                        dir_.File(kClaimsFolderName), max_bytes);
  }

  // Takes every message the source hands out: name -> bytes.
  static std::vector<SourceMessage> TakeAll(ImapSource& source) {
    std::vector<SourceMessage> taken;
    for (;;) {
      SourceMessage message;
      std::string why;
      const TakeResult result = source.Take(message, why);
      if (result == TakeResult::kEnd) return taken;
      EXPECT_EQ(result, TakeResult::kMessage) << why;
      if (result != TakeResult::kMessage) return taken;
      taken.push_back(message);
      source.Done(MessageFate::kLeft);
    }
  }

  testing::TempDir dir_;
  Settings config_{dir_.Path()};
  testing::StatusRecorder status_;
  testing::RecordingNotifier notifier_;
  Investigation investigation_{config_, status_};
  ContactCache cache_{dir_.Path(), notifier_, investigation_, ContactCache::DefaultClock(),
                      dir_.File("Tattlo.db")};
  SourceProgress progress_{cache_};
  // A program folder of its own for each new server (whose folders have new UIDVALIDITYs).
  std::unique_ptr<ContactCache> other_cache_;
  std::unique_ptr<SourceProgress> other_progress_;
  std::unique_ptr<DovecotServer> server_;
};

// One run over the Junk folder with each way the server offers to move a message (and the
// user's "flag only"): the reported one leaves (or is flagged), the kept one is flagged and
// passed over by the next run, the failed one stays untouched, nothing is lost or read.
TEST_F(ImapSourceTest, ARunMovesReportedFlagsKeptAndLeavesTheRest) {
  struct Case {
    const char* name;
    DovecotCapabilities capabilities;
    bool flag_only;
    bool moved;
    std::string line;  // part of Done's line for the reported message; empty: none
  };
  const std::vector<Case> cases = {
      {"MOVE", DovecotCapabilities::kAll, false, true, ""},
      {"COPY and UID EXPUNGE", DovecotCapabilities::kNoMove, false, true, ""},
      {"neither", DovecotCapabilities::kNoMoveUidplus, false, false,
       "UID 1: reported; the server moves no messages, so it stays in Junk, flagged $Reported"},
      {"flag only", DovecotCapabilities::kAll, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reset();
    Start(c.capabilities);
    other_progress_.reset();
    other_cache_ = std::make_unique<ContactCache>(dir_.Path(), notifier_, investigation_,
                                                  ContactCache::DefaultClock(),
                                                  dir_.File(std::string(c.name) + ".db"));
    other_progress_ = std::make_unique<SourceProgress>(*other_cache_);
    const std::vector<std::string> messages = {Spam(1), Spam(2), Spam(3)};
    server_->Append("Junk", messages);
    MailboxAccount account = Account();
    account.flag_only = c.flag_only;
    {
      auto source = Source(account);
      EXPECT_EQ(source->Open(), 3u);
      EXPECT_EQ(source->Folder(), "Junk");
      EXPECT_EQ(source->ReportedFolder(), "Junk/Reported");
      const std::string where = "imap://tester@127.0.133.2:10993/Junk;UIDVALIDITY=";
      SourceMessage message;
      std::string why;
      ASSERT_EQ(source->Take(message, why), TakeResult::kMessage) << why;
      EXPECT_EQ(message.name, "UID 1");
      EXPECT_EQ(message.key.rfind(where, 0), 0u) << message.key;
      EXPECT_EQ(message.key.substr(message.key.size() - 6), ";UID=1");
      EXPECT_EQ(*message.bytes, messages[0]);
      // The move waits for more reported messages, or for the last message.
      std::string lines = source->Done(MessageFate::kReported);
      ASSERT_EQ(source->Take(message, why), TakeResult::kMessage) << why;
      lines += source->Done(MessageFate::kKept);
      ASSERT_EQ(source->Take(message, why), TakeResult::kMessage) << why;
      lines += source->Done(MessageFate::kLeft);
      EXPECT_EQ(source->Take(message, why), TakeResult::kEnd);
      if (c.line.empty()) {
        EXPECT_EQ(lines, "");
      } else {
        EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
      }
      // The message left for a later run is counted among those left.
      const SourceLeft left = source->CountLeft();
      EXPECT_EQ(left.left, 1u);
    }
    const std::vector<PeekedMessage> all = server_->Show();
    const auto junk = In(all, "Junk");
    const auto reported = In(all, "Junk/Reported");
    if (c.moved) {
      EXPECT_EQ(junk.count(1), 0u);
      ASSERT_EQ(reported.size(), 1u);
      EXPECT_EQ(reported.begin()->second.sha256, Sha256Hex(messages[0]));
    } else {
      EXPECT_TRUE(reported.empty());
      EXPECT_EQ(junk.at(1).flags, "$Reported");
    }
    EXPECT_EQ(junk.at(2).flags, "$TattloKept");
    EXPECT_EQ(junk.at(3).flags, "");
    EXPECT_EQ(junk.at(3).sha256, Sha256Hex(messages[2]));

    // The next run takes the one left, and neither the kept nor the reported one.
    auto again = Source(account);
    again->Open();
    std::vector<std::string> names;
    for (const SourceMessage& m : TakeAll(*again)) names.push_back(m.name);
    EXPECT_EQ(names, std::vector<std::string>{"UID 3"});
  }
}

// A message larger than a message may be is skipped unfetched, named by its UID.
TEST_F(ImapSourceTest, AMessageTooLargeIsSkippedAndNamed) {
  Start(DovecotCapabilities::kAll);
  server_->Append("Junk", {Spam(1), Spam(2) + std::string(4000, 'x') + "\r\n"});
  auto source = Source(Account(), Spam(1).size() + 100);
  source->Open();
  SourceMessage message;
  std::string why;
  ASSERT_EQ(source->Take(message, why), TakeResult::kMessage) << why;
  source->Done(MessageFate::kLeft);
  ASSERT_EQ(source->Take(message, why), TakeResult::kSkipped);
  EXPECT_EQ(message.name, "UID 2");
  EXPECT_NE(why.find("larger than the"), std::string::npos) << why;
  EXPECT_EQ(why.find("UID"), std::string::npos) << why;
}

TEST_F(ImapSourceTest, AReadOnlyFolderIsReportedButNeverChanged) {
  Start();
  server_->Deliver(DovecotServer::kReadOnlyFolder, Spam(1));
  server_->Deliver(DovecotServer::kReadOnlyFolder, Spam(2));
  MailboxAccount account = Account();
  account.folder = DovecotServer::kReadOnlyFolder;
  const std::vector<PeekedMessage> before = server_->Show();
  {
    auto source = Source(account);
    EXPECT_EQ(source->Open(), 2u);
    EXPECT_TRUE(source->ReadOnly());
    SourceMessage message;
    std::string why;
    ASSERT_EQ(source->Take(message, why), TakeResult::kMessage) << why;
    EXPECT_EQ(source->Done(MessageFate::kReported),
              message.name +
                  ": reported; the folder Frozen is read-only, so the message "
                  "stays there.");
    ASSERT_EQ(source->Take(message, why), TakeResult::kMessage) << why;
    EXPECT_EQ(source->Done(MessageFate::kKept), "");
  }
  EXPECT_EQ(In(server_->Show(), "Frozen").size(), 2u);
  // The kept one is known to the runs' memory; the reported one to the history (not here).
  auto again = Source(account);
  again->Open();
  EXPECT_EQ(TakeAll(*again).size(), 1u);
}

TEST_F(ImapSourceTest, ARenumberedFolderEndsTheRunBeforeAnyReport) {
  Start();
  server_->Create("Spam");
  server_->Append("Spam", {Spam(1)});
  MailboxAccount account = Account();
  account.folder = "Spam";
  {
    auto source = Source(account);
    source->Open();
    SourceMessage message;
    std::string why;
    ASSERT_EQ(source->Take(message, why), TakeResult::kMessage);
    source->Done(MessageFate::kKept);
  }
  // Another program rebuilds the folder: the same UIDs now name other messages.
  server_->Delete("Spam");
  server_->Create("Spam");
  server_->Append("Spam", {Spam(7)});
  auto source = Source(account);
  try {
    source->Open();
    ADD_FAILURE() << "opened";
  } catch (const TattloError& e) {
    EXPECT_NE(std::string(e.what()).find("was renumbered by the server since the last run"),
              std::string::npos)
        << e.what();
  }
  // What was remembered of the old numbering is forgotten; the next run starts afresh.
  auto next = Source(account);
  EXPECT_EQ(next->Open(), 1u);
  const std::vector<SourceMessage> taken = TakeAll(*next);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(*taken[0].bytes, Spam(7));
}

// Another client expunges one message before it is taken and another after it was reported
// and before it is moved: the first is passed over, the second counts as moved, and the
// messages that arrive during the run are the next run's.
TEST_F(ImapSourceTest, MessagesExpungedByAnotherClientArePassedOver) {
  Start();
  server_->Append("Junk", {Spam(1), Spam(2), Spam(3), Spam(4)});
  auto source = Source(Account());
  EXPECT_EQ(source->Open(), 4u);
  server_->Expunge("Junk", 2);
  server_->Append("Junk", {Spam(5)});
  std::vector<std::string> names;
  std::string lines;
  SourceMessage message;
  std::string why;
  while (source->Take(message, why) == TakeResult::kMessage) {
    names.push_back(message.name);
    // UID 1 waits to be moved with the others when another client expunges it.
    if (message.name == "UID 3") server_->Expunge("Junk", 1);
    lines += source->Done(MessageFate::kReported);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"UID 1", "UID 3", "UID 4"}));
  EXPECT_EQ(lines, "");
  const std::vector<PeekedMessage> all = server_->Show();
  const auto reported = In(all, "Junk/Reported");
  std::set<std::string> moved;
  for (const auto& [uid, m] : reported) moved.insert(m.sha256);
  EXPECT_EQ(moved, (std::set<std::string>{Sha256Hex(Spam(3)), Sha256Hex(Spam(4))}));
  EXPECT_EQ(In(all, "Junk").size(), 1u);  // UID 5, for the next run
}

TEST_F(ImapSourceTest, TwoRunsAtOnceShareTheMessagesOut) {
  Start();
  std::vector<std::string> messages;
  for (int i = 1; i <= 6; ++i) messages.push_back(Spam(i));
  server_->Append("Junk", messages);
  auto first = Source(Account());
  auto second = Source(Account());
  first->Open();
  second->Open();
  std::multiset<std::string> reported;
  bool first_done = false;
  bool second_done = false;
  while (!first_done || !second_done) {
    for (auto [source, done] :
         {std::pair{first.get(), &first_done}, std::pair{second.get(), &second_done}}) {
      if (*done) continue;
      SourceMessage message;
      std::string why;
      const TakeResult result = source->Take(message, why);
      if (result != TakeResult::kMessage) {
        *done = true;
        continue;
      }
      reported.insert(message.key);
      EXPECT_EQ(source->Done(MessageFate::kReported), "");
    }
  }
  EXPECT_EQ(reported.size(), 6u);
  EXPECT_EQ(std::set<std::string>(reported.begin(), reported.end()).size(), 6u);
  EXPECT_EQ(In(server_->Show(), "Junk/Reported").size(), 6u);
}

// Failures of the connection or the server during a run: Take ends the run with the
// server's and the command's names, Done says what it could not do.
TEST(ImapSourceFaultTest, AFailedCommandGivesALineThatNamesIt) {
  TlsSession::LoadModule();
  struct Case {
    const char* fault;
    bool take_fails;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"drop-fetch", true, "127.0.133.12:10145 failed during UID FETCH (BODY.PEEK[])"},
      {"drop-move", false,
       "UID 7: reported, but not moved to Junk/Reported: The IMAP server 127.0.133.12:10145 "
       "failed during UID MOVE 7 Junk/Reported: it closed the connection."},
      {"drop-expunge", false, "failed during UID EXPUNGE 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    testing::TempDir dir;
    Settings config(dir.Path());
    testing::StatusRecorder status;
    testing::RecordingNotifier notifier;
    Investigation investigation(config, status);
    ContactCache cache(dir.Path(), notifier, investigation, ContactCache::DefaultClock(),
                       dir.File("Tattlo.db"));
    SourceProgress progress(cache);
    testing::ServerProcess server({testing::kSystemPython,
                                   testing::MailTestDir() + "imap_fake_server.py", kFakeAddress,
                                   std::to_string(kFakePort), c.fault});
    ASSERT_EQ(server.ReadLine(std::chrono::seconds(10)), "ready");
    MailboxAccount account;
    account.host = kFakeAddress;
    account.port = kFakePort;
    account.security = kImapSecurityNone;
    account.user = "u";
    account.folder = "Junk";
    account.reported_folder = "Junk/Reported";
    ImapSource source(account, "p", progress, dir.File(kClaimsFolderName), kMaxBytes);
    source.SetReadTimeout(2000);
    EXPECT_EQ(source.Open(), 1u);
    SourceMessage message;
    std::string why;
    const TakeResult result = source.Take(message, why);
    if (c.take_fails) {
      EXPECT_EQ(result, TakeResult::kError);
      EXPECT_NE(why.find(c.text), std::string::npos) << why;
      EXPECT_EQ(source.CountLeft().left, 1u);
    } else {
      ASSERT_EQ(result, TakeResult::kMessage) << why;
      const std::string line = source.Done(MessageFate::kReported);
      EXPECT_NE(line.find(c.text), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace tattlo
