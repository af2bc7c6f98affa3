// The report window's find, exclusion-list and Trovela commands without the window: a
// message in the fake view, the registries on loopback, the cache in a temporary file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "contacts/contact_cache.h"
#include "contacts/sqlite_db.h"
#include "investigate/investigation.h"
#include "net/net_errors.h"
#include "report/report_form.h"
#include "report/report_session.h"
#include "support/fake_registries.h"
#include "support/fake_report_view.h"
#include "support/recording_notifier.h"
#include "support/status_recorder.h"
#include "support/temp_dir.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::FakeRegistries;
using testing::FakeReportView;
using testing::RecordingNotifier;
using testing::ScopedCurrentDir;
using testing::ScopedEnv;
using testing::StatusRecorder;
using testing::TempDir;
using testing::WhoisFixture;

// The spammer's relay of the fixture message, below the user's two own servers.
constexpr char kRelay[] = "91.215.85.77";

std::string Fixture(const std::string& name) {
  return testing::ReadFile(std::string(TATTLO_FIXTURES_DIR) + "/" + name);
}

class FindCommandsTest : public ::testing::Test {
 protected:
  void Start(int third_part, const std::string& more_settings = "") {
    try {
      registries_ = std::make_unique<FakeRegistries>("127.9." + std::to_string(third_part) + ".");
    } catch (const std::runtime_error& e) {
      GTEST_SKIP() << "whois servers need port 43 on loopback: " << e.what();
    }
    program_.Write("Tattlo.ini",
                   "[Options]\nPopMailHostList=mx.isp.example,pop.isp.example\n" + more_settings);
    session_ =
        std::make_unique<ReportSession>(program_.Path(), SessionPorts{notifier_, view_, view_},
                                        SessionFiles{current_.File(kCacheFileName)});
    registries_->Configure(session_->Config());
    session_->Investigator().SetStatusLine(status_);
    session_->Investigator().SetReverseResolver([](const std::string&) -> std::string {
      throw ESocketError(SocketErrorCode::FromResolver(EAI_NODATA));
    });
    form_ = std::make_unique<ReportForm>(*session_, view_, notifier_, view_);
    form_->Show();

    registries_->abuse.DefaultAnswer("");
    registries_->arin.DefaultAnswer(WhoisFixture("arin-abuse.txt"));
    registries_->arin.Answer(kRelay, WhoisFixture("arin-refer-ripe.txt"));
    registries_->arin.Answer(std::string("+ ") + kRelay, WhoisFixture("arin-refer-ripe.txt"));
    registries_->ripe.DefaultAnswer("abuse-mailbox: abuse@bulk.example\n");
    registries_->ripe.Answer(std::string("-a ") + kRelay,
                             "abuse-mailbox: abuse@bulk.example\nnotify: noc@bulk.example\n");
  }

  TempDir program_;
  TempDir current_;
  TempDir user_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};
  ScopedCurrentDir cd_{current_.Path()};
  FakeReportView view_;
  StatusRecorder status_;
  RecordingNotifier notifier_;
  std::unique_ptr<FakeRegistries> registries_;
  std::unique_ptr<ReportSession> session_;
  std::unique_ptr<ReportForm> form_;
};

TEST_F(FindCommandsTest, FindAndFindHarderFillTheRecipientsFromTheirOwnLists) {
  Start(1);
  if (!registries_) return;
  view_.message = Fixture("relay/isp-chain.eml");

  form_->FindComplaintEmails(kFindLevel);
  EXPECT_EQ(view_.recipients, "abuse@bulk.example");
  EXPECT_EQ(view_.status, std::string("Found 1 complaint address for ") + kRelay + " (RIPE)");
  EXPECT_EQ(session_->LastRelay(), kRelay);

  form_->FindComplaintEmails(kFindHarderLevel);
  EXPECT_EQ(view_.recipients, "abuse@bulk.example,noc@bulk.example");
  auto row = session_->Cache().FindRow(kRelay);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->EMails, "abuse@bulk.example");
  EXPECT_EQ(row->EMails2, "abuse@bulk.example,noc@bulk.example");

  // Served from the cache now: the registry that named the contacts is not asked again.
  registries_->journal.Clear();
  form_->FindComplaintEmails(kFindLevel);
  EXPECT_EQ(view_.recipients, "abuse@bulk.example");
  for (const std::string& question : registries_->Questions()) {
    EXPECT_EQ(question.find("ripe:"), std::string::npos) << question;
  }
  EXPECT_TRUE(notifier_.boxes.empty());
}

// Forged fields "received by" the own server cost the registries no more than the walk's
// few questions, and the status line says the walk stopped there.
TEST_F(FindCommandsTest, AWalkCutShortByItsQuestionsSaysSoInTheStatusLine) {
  Start(88);
  if (!registries_) return;
  std::string message;
  for (int i = 1; i <= 40; ++i) {
    message += "Received: from h.example ([185.234.99." + std::to_string(i) +
               "])\n\tby mx.isp.example; Sun, 13 Dec 2026 10:00:00 +0000\n";
  }
  view_.message = message + "Subject: forged\n\nBuy\n";

  form_->FindComplaintEmails(kFindLevel);
  EXPECT_EQ(registries_->arin.Questions().size(), 4u);
  EXPECT_EQ(view_.status,
            "Found 4 complaint addresses for 185.234.99.4 (ARIN); the walk asked the registry "
            "about 4 addresses, the most one message may cost; the fields below are not read, "
            "and 185.234.99.4, the address accepted last, is taken");
}

// Recipients found for one message never stay for the next: a message loaded or put into
// the field in place of the one they were found for clears them, with an info line; an
// edit of the same message, or recipients the user typed, keep them.
TEST_F(FindCommandsTest, ANewMessageClearsTheRecipientsFoundForThePreviousOne) {
  Start(78);
  if (!registries_) return;
  const std::string message = Fixture("relay/isp-chain.eml");
  const std::string other = "Received: from other.example ([203.0.113.9])\n"
                            "\tby mx.isp.example; Sun, 13 Dec 2026 10:00:00 +0000\n"
                            "Subject: another spam\n\nBuy\n";
  current_.Write("other.eml", other);
  const struct {
    const char* label;
    std::function<void()> change;
    bool cleared;
  } cases[] = {
      {"the body edited", [&] { view_.message = message + "one more line\n"; }, false},
      {"another message pasted", [&] { view_.message = other; }, true},
      {"another message opened", [&] { form_->LoadMessageFile(current_.File("other.eml")); },
       true},
      {"recipients typed by the user",
       [&] {
         view_.recipients = "mine@desk.example";
         view_.message = other;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    view_.message = message;
    view_.info.clear();
    form_->FindComplaintEmails(kFindLevel);
    ASSERT_EQ(view_.recipients, "abuse@bulk.example");
    c.change();
    form_->MessageChanged();
    const std::string kept = view_.recipients;
    if (c.cleared) {
      EXPECT_EQ(kept, "");
      ASSERT_EQ(view_.info.size(), 1u);
      EXPECT_NE(view_.info[0].find("previous message were cleared"), std::string::npos);
    } else {
      EXPECT_NE(kept, "");
      EXPECT_TRUE(view_.info.empty());
    }
  }
}

// The registry that answered a find goes into the history with the report; a report whose
// addresses came from the cache takes the registry its relay's last report named.
TEST_F(FindCommandsTest, TheReportsRowNamesTheRegistryThatAnswered) {
  // Nothing listens on the mail server's port: the reports fail at once, and are recorded.
  Start(77,
        "[MailOptions]\nHostAddress=127.9.77.250\nDefaultFromEMailAddress=reporter@example.org\n");
  if (!registries_) return;
  view_.message = Fixture("relay/isp-chain.eml");
  for (int report = 0; report < 2; ++report) {
    form_->FindComplaintEmails(kFindLevel);
    ASSERT_EQ(view_.recipients, "abuse@bulk.example");
    form_->SendReport();
  }
  const std::vector<HistoryEntry> rows = session_->History().Entries({});
  ASSERT_EQ(rows.size(), 2u);
  for (const HistoryEntry& row : rows) {
    EXPECT_EQ(row.registry, "RIPE");
    EXPECT_EQ(row.relay, kRelay);
    EXPECT_EQ(row.outcome, HistoryOutcome::kFailed);
  }
}

TEST_F(FindCommandsTest, AMessageWithoutRelayAsksAndCountsNothing) {
  Start(2);
  if (!registries_) return;
  view_.message = "Subject: no headers at all\r\n\r\nbody\r\n";
  form_->FindComplaintEmails(kFindLevel);
  EXPECT_EQ(view_.recipients, "");
  EXPECT_EQ(view_.status, "No relay found in the headers");
  EXPECT_TRUE(registries_->Questions().empty());
  // No statistics row for an empty address.
  if (std::filesystem::exists(current_.File(kCacheFileName))) {
    SqliteDb db(current_.File(kCacheFileName), SqliteDb::Mode::kReadWriteCreate);
    EXPECT_EQ(db.QueryInt("SELECT count(*) FROM IPStats"), 0);
  }
}

TEST_F(FindCommandsTest, InvestigateTakesTheRelayOfTheMessageOnScreen) {
  Start(3);
  if (!registries_) return;
  view_.message = Fixture("relay/isp-chain.eml");
  EXPECT_EQ(form_->RelayOfMessage(), kRelay);
  EXPECT_EQ(session_->LastRelay(), kRelay);
  view_.message = "";
  EXPECT_EQ(form_->RelayOfMessage(), "");
}

TEST_F(FindCommandsTest, AddToListsPurgesTheCacheAndKeepsTheFileSorted) {
  Start(4);
  if (!registries_) return;
  program_.Write("EmailBlacklist.txt", "zz@last.example\r\n");
  program_.Write("EmailBlocklist.txt", "");
  view_.message = Fixture("relay/isp-chain.eml");
  form_->FindComplaintEmails(kFindHarderLevel);
  form_->FindComplaintEmails(kFindLevel);
  ASSERT_EQ(session_->Cache().FindRow(kRelay)->EMails, "abuse@bulk.example");

  struct Case {
    ExclusionList list;
    std::optional<std::string> typed;
    bool added;
  };
  const Case cases[] = {
      {ExclusionList::kBlacklist, std::nullopt, false},  // cancelled
      {ExclusionList::kBlacklist, "", false},
      {ExclusionList::kBlacklist, "ABUSE@bulk.example", true},
      {ExclusionList::kBlocklist, "noc@bulk.example", true},
      {ExclusionList::kBlocklist, "not an address", false},  // said, nothing added
      {ExclusionList::kBlacklist, "bulk.example", false},
  };
  for (const Case& c : cases) {
    notifier_.inputs.push_back(c.typed);
    EXPECT_EQ(form_->AddToExclusionList(c.list), c.added);
  }
  EXPECT_EQ(notifier_.asked,
            (std::vector<std::string>{"Blacklist EMail", "Blacklist EMail", "Blacklist EMail",
                                      "Blocklist EMail", "Blocklist EMail", "Blacklist EMail"}));
  ASSERT_EQ(notifier_.boxes.size(), 2u);
  EXPECT_EQ(notifier_.boxes[0].text,
            "\"not an address\" is not an e-mail address; nothing was added to the blocklist.");
  // Purged in lower case from the normal list; stored in the file as typed.
  EXPECT_EQ(session_->Cache().FindRow(kRelay)->EMails, "");
  EXPECT_EQ(program_.Read("EmailBlacklist.txt"), "ABUSE@bulk.example\r\nzz@last.example\r\n");
  EXPECT_EQ(program_.Read("EmailBlocklist.txt"), "noc@bulk.example\r\n");
  EXPECT_EQ(view_.busy_changes, 4);  // hourglass on and off for each added address
}

TEST_F(FindCommandsTest, ApplyBlacklistPurgesEveryListedAddress) {
  Start(5);
  if (!registries_) return;
  view_.message = Fixture("relay/isp-chain.eml");
  form_->FindComplaintEmails(kFindLevel);
  program_.Write("EmailBlocklist.txt", "abuse@bulk.example\r\n");
  form_->ApplyBlacklist();
  EXPECT_EQ(session_->Cache().FindRow(kRelay)->EMails, "");
  EXPECT_FALSE(view_.busy);
}

// A find past a registry's limit says which registry and until when, shows no recipients
// and stores nothing.
TEST_F(FindCommandsTest, AFindPastARegistrysLimitSaysWhichAndUntilWhen) {
  Start(30);
  if (!registries_) return;
  view_.message = Fixture("relay/isp-chain.eml");
  session_->Budget().Rest("RIPE", std::chrono::hours(2), "%ERROR:201: access denied");
  form_->FindComplaintEmails(kFindLevel);
  EXPECT_EQ(view_.recipients, "");
  const std::string prefix = std::string("No complaint address found for ") + kRelay +
                             ": RIPE refused to answer (\"%ERROR:201: access denied\"); RIPE is "
                             "not asked again before ";
  EXPECT_EQ(view_.status.rfind(prefix, 0), 0u) << view_.status;
  EXPECT_FALSE(session_->Cache().FindRow(kRelay));

  // The first registry resting: the relay (found last) needs no question, its search does.
  session_->Budget().Rest("ARIN", std::chrono::hours(1), "Query rate limit exceeded");
  form_->FindComplaintEmails(kFindLevel);
  EXPECT_EQ(view_.status.rfind(std::string("No complaint address found for ") + kRelay +
                                   ": ARIN refused to answer (\"Query rate limit exceeded\")",
                               0),
            0u)
      << view_.status;
  EXPECT_EQ(view_.recipients, "");
}

// What a find says in the status line, for each thing that can happen.
TEST(FindStatusTextTest, SaysWhatTheFindFound) {
  const struct {
    FoundContacts found;
    const char* text;
  } cases[] = {
      {{"91.215.85.77", "abuse@bulk.example", ""},
       "Found 1 complaint address for 91.215.85.77"},
      {{"91.215.85.77", "abuse@bulk.example,noc@bulk.example", "", false, "RIPE"},
       "Found 2 complaint addresses for 91.215.85.77 (RIPE)"},
      {{"", "", ""}, "No relay found in the headers"},
      {{"91.215.85.77", "", ""},
       "No complaint address found for 91.215.85.77: the registries gave none"},
      {{"2001:db8::25", "", "whois.ripe.net:43 refused the connection."},
       "No complaint address found for 2001:db8::25: whois.ripe.net:43 refused the connection."},
      {{"91.215.85.77", "", "Read timed out.\r\n"},
       "No complaint address found for 91.215.85.77: Read timed out."},
      {{"91.215.85.77", "",
        "LACNIC's limit of 8 questions a minute is reached; LACNIC is asked "
        "again in 5 s.",
        true},
       "No complaint address found for 91.215.85.77: LACNIC's limit of 8 questions a minute is "
       "reached; LACNIC is asked again in 5 s."},
      {{"", "", "ARIN refused to answer (\"Query rate limit exceeded\").", true},
       "Relay not found: ARIN refused to answer (\"Query rate limit exceeded\")."},
  };
  for (const auto& c : cases) EXPECT_EQ(FindStatusText(c.found), c.text);
}

}  // namespace
}  // namespace tattlo
