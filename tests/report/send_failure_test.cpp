// What a send says and records when the SMTP server fails it, step by step, against a
// scripted server: a refusal names the server's whole reply with its code; a server that
// had the message's end and gave no answer leaves the outcome unknown, and the message is
// set aside and never sent again unasked, neither from the window nor by a bulk run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/report_history.h"
#include "bulk/bulk_report.h"
#include "bulk/kept_messages.h"
#include "report/report_sender.h"
#include "report_fixture.h"
#include "support/scripted_smtp_server.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::FieldText;
using testing::FixtureText;
using testing::ReportFixture;
using testing::ScriptedSmtpServer;
using testing::SmtpScript;
using testing::TempDir;

constexpr char kNoWhois[] = "127.0.132.250";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

void SendSpam(ReportFixture& f) {
  f.view.message = FieldText(FixtureText("relay/isp-chain.eml"));
  f.view.recipients = "abuse@isp.example";
  f.view.subject = "Spam from %IP%";
  f.form->SendReport();
}

size_t DataCommands(ScriptedSmtpServer& server) {
  size_t count = 0;
  for (const std::string& command : server.Transcript().commands) count += command == "DATA";
  return count;
}

// The message's end was written; what came back was no answer to it.
TEST(SendFailureTest, NoAnswerAfterTheMessageEndIsUnknownAndTheMessageNeverGoesAgain) {
  struct Case {
    const char* name;
    std::string data_end;
    bool close;
    std::string said;  // in the status, between the parentheses
  };
  const std::vector<Case> cases = {
      {"dropped", "", true, "The server closed the connection."},
      {"421", "421 4.4.2 closing, try later\r\n", true, "421 4.4.2 closing, try later"},
      {"garbage", "garbage here\r\n", false, "\"garbage here\""},
      {"time-out", "", false, ""},
  };
  int n = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpScript script;
    script.data_end = c.data_end;
    script.close_after_data_end = c.close;
    const std::string host = "127.0.132." + std::to_string(n++);
    ScriptedSmtpServer server(host, script);
    ReportFixture f(host, "Port=" + std::to_string(server.Port()), kNoWhois);
    f.sender->Smtp().ReadTimeOut = 500;
    SendSpam(f);

    EXPECT_EQ(f.sender->LastOutcome(), SendOutcome::kUnknown);
    const std::string kept = f.sender->LastKeptFile();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(testing::ReadFile(kept), FieldText(FixtureText("relay/isp-chain.eml")));
    const std::string start = std::string(kTextMayHaveBeenReported) + "the SMTP server " + host +
                              ", port " + std::to_string(server.Port()) +
                              ", had the whole report and gave no answer to it (" + c.said;
    EXPECT_TRUE(f.view.status.starts_with(start)) << f.view.status;
    EXPECT_TRUE(f.view.status.ends_with("; the message is set aside in " + kept +
                                        "; it is not sent again unless you ask for it"))
        << f.view.status;
    EXPECT_FALSE(Has(f.view.status, "Not sent")) << f.view.status;
    EXPECT_TRUE(Has(f.Log(), "\r\nOutcome unknown, may have been reported: ")) << f.Log();
    std::vector<HistoryEntry> rows = f.session->History().Entries({});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, HistoryOutcome::kUnknown);

    // From the window, without the repeat guard: asked, and No sends nothing.
    f.notifier.boxes.clear();
    f.notifier.next_result = MessageResult::kNo;
    SendSpam(f);
    EXPECT_EQ(f.sender->LastOutcome(), SendOutcome::kCancelled);
    ASSERT_EQ(f.notifier.boxes.size(), 1u);
    EXPECT_TRUE(Has(f.notifier.boxes[0].text, "whether it arrived is not known"))
        << f.notifier.boxes[0].text;

    // A bulk run on a copy of the file: set aside, not sent.
    f.CacheRow(testing::kFixtureRelay, "abuse@isp.example");
    TempDir folder;
    folder.Write("again.eml", FixtureText("relay/isp-chain.eml"));
    f.bulk->Start(folder.Path());
    f.scheduler.RunAll();
    EXPECT_EQ(f.bulk->Counts().repeats, 1u);
    EXPECT_EQ(f.bulk->Counts().sent, 0u);
    EXPECT_FALSE(FileExists(folder.File("again.eml")));
    EXPECT_EQ(FindFiles(f.KeptFolder(), kKeptFileMask).size(), 2u);
    rows = f.session->History().Entries({});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, HistoryOutcome::kUnknown);
    EXPECT_EQ(DataCommands(server), 1u) << "sent again";
  }
}

// Every failure the server causes says what happened with its whole reply and code, never
// cut and never as a wrong guess at the setting; only a refusal of the message keeps it
// from a bulk run, a server that refuses the session leaves the file for a later run.
TEST(SendFailureTest, EachFailureSaysTheServersWholeReply) {
  struct Case {
    const char* name;
    SmtpScript script;
    std::string said;  // the status after "Not sent: the SMTP server H, port P, "
    bool message_refused;
  };
  const auto with = [](std::vector<std::pair<std::string, std::string>> replies) {
    SmtpScript script;
    script.replies = std::move(replies);
    return script;
  };
  SmtpScript greeting;
  greeting.greeting = "554 5.3.2 no service for you\r\n";
  SmtpScript garbled_greeting;
  garbled_greeting.greeting = "garbage here\r\n";
  SmtpScript final_refusal;
  final_refusal.data_end = "554 5.7.1 Message rejected as spam\r\n";
  const std::vector<Case> cases = {
      {"greeting refused", greeting, "refused the session: 554 5.3.2 no service for you", false},
      {"no reply at all", garbled_greeting,
       "gave an answer that is no SMTP reply: \"garbage here\"", false},
      {"EHLO and HELO refused",
       with({{"EHLO", "502 5.5.2 not here\r\n"}, {"HELO", "550 5.7.1 go away\r\n"}}),
       "refused the session: 550 5.7.1 go away", false},
      {"closing at MAIL", with({{"MAIL FROM:", "421 4.3.2 shutting down\r\n"}}),
       "closed the session: 421 4.3.2 shutting down", false},
      {"policy at MAIL", with({{"MAIL FROM:", "553 5.7.1 sender rejected by policy\r\n"}}),
       "refused the report: 553 5.7.1 sender rejected by policy", true},
      {"recipient refused", with({{"RCPT TO:", "550 5.1.1 no such user\r\n"}}),
       "refused the recipients: 550 5.1.1 no such user", true},
      {"DATA refused", with({{"DATA", "554 5.5.1 no valid recipients\r\n"}}),
       "refused the report: 554 5.5.1 no valid recipients", true},
      {"message refused", final_refusal, "refused the report: 554 5.7.1 Message rejected as spam",
       true},
  };
  int n = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string host = "127.0.132." + std::to_string(n++);
    ScriptedSmtpServer server(host, c.script);
    ReportFixture f(host, "Port=" + std::to_string(server.Port()), kNoWhois);
    f.sender->Smtp().ReadTimeOut = 500;
    SendSpam(f);
    EXPECT_EQ(f.sender->LastOutcome(), SendOutcome::kKept);
    const std::string server_words =
        "the SMTP server " + host + ", port " + std::to_string(server.Port()) + ", ";
    EXPECT_TRUE(f.view.status.starts_with(std::string(kTextNotSent) + server_words + c.said +
                                          "; the message is kept in "))
        << f.view.status;
    const std::vector<HistoryEntry> rows = f.session->History().Entries({});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, HistoryOutcome::kFailed);

    // The same failure in a bulk run: a refused message is kept; a session that could not
    // be had stops the run and leaves the files.
    f.CacheRow(testing::kFixtureRelay, "abuse@isp.example");
    TempDir folder;
    folder.Write("a.eml", FixtureText("relay/isp-chain.eml") + "a");
    folder.Write("b.eml", FixtureText("relay/isp-chain.eml") + "b");
    f.bulk->Start(folder.Path());
    f.scheduler.RunAll();
    if (c.message_refused) {
      EXPECT_EQ(f.bulk->Counts().kept, 2u);
      EXPECT_TRUE(FindFiles(folder.Path(), "*.eml").empty());
    } else {
      EXPECT_EQ(f.bulk->Counts().kept, 0u);
      EXPECT_EQ(FindFiles(folder.Path(), "*.eml").size(), 2u);
      EXPECT_EQ(f.view.info.back(), kTextServerUnusable);
      EXPECT_TRUE(f.bulk->Failed());
    }
  }
}

}  // namespace
}  // namespace tattlo
