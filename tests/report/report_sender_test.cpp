// The send command against real peers: aiosmtpd with LOGIN, a scripted server for refusals
// and silence, a port where nothing listens, and a stand-in mail program.
#include "report/report_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "config/password.h"
#include "mail/internet_date.h"
#include "mail/message_writer.h"
#include "net/anti_freeze.h"
#include "bulk/kept_messages.h"
#include "report_fixture.h"
#include "support/aiosmtpd_peer.h"
#include "support/scripted_smtp_server.h"
#include "support/test_certificates.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::FixtureText;
using testing::kFixtureRelay;
using testing::ReportFixture;

constexpr char kNoWhois[] = "127.0.10.250";
// The log's line for a report with the template options at their defaults.
constexpr char kInlineForm[] = "Form: plain report, the message inline";

std::string Auth() {
  // The SMTP peers of these tests have no TLS.
  return "Security=none\nAuthentication=1\nEMailLoginID=reporter\nEMailPassword=" +
         EncryptText("secret", kPasswordKey);
}

// The clock before and after a send: a log entry's date must lie between them.
struct SendTime {
  std::time_t before = std::time(nullptr);
  std::time_t after = 0;
  void End() { after = std::time(nullptr); }
  bool Holds(const std::string& date_line) const {
    for (std::time_t t = before; t <= after; ++t) {
      if (date_line == "Date: " + FormatInternetDate(t)) return true;
    }
    return false;
  }
};

// The log's lines with each entry's date (above its result line, which the hyphens follow)
// checked against the time of the send and replaced by "Date: (checked)", so that whole
// entries can be compared.
Lines LogLines(const std::string& log, const SendTime& time) {
  Lines lines = SplitLines(log);
  for (size_t i = 2; i < lines.size(); ++i) {
    if (lines[i] != std::string(37, '-')) continue;
    std::string& date = lines[i - 2];
    EXPECT_TRUE(time.Holds(date)) << date;
    date = "Date: (checked)";
  }
  return lines;
}

void FillFields(ReportFixture& f, const std::string& message) {
  f.view.recipients = "abuse@one.example, abuse@two.example";
  f.view.cc = "desk@three.example";
  f.view.bcc = "hidden@four.example";
  f.view.subject = "Abuse from %IP%";
  f.view.message = message;
}

TEST(ReportSenderTest, SendsTheReportAndLogsIt) {
  AiosmtpdServer server("127.0.10.1", 25, /*auth_required=*/true);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.1", Auth(), kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  std::string message = FixtureText("relay/isp-chain.eml");
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  message = ListText(SplitLines(message));
  message.resize(message.size() - 2);
  FillFields(f, message + "\r\nA %IP% in the spam stays.");
  f.program.Write("evidence.txt", "attached bytes");
  f.view.attachment = f.program.File("evidence.txt");

  SendTime time;
  f.form->SendReport();
  time.End();
  EXPECT_EQ(f.sender->LastOutcome(), SendOutcome::kAccepted);
  EXPECT_TRUE(f.notifier.boxes.empty());
  EXPECT_EQ(f.session->LastRelay(), kFixtureRelay);
  // The last line says who got it, with the server's final reply; the status line too.
  const std::string sent =
      "Report sent to abuse@one.example, abuse@two.example, desk@three.example, "
      "hidden@four.example (250 Message accepted for delivery)";
  EXPECT_EQ(f.view.info, (Lines{"Connecting to 127.0.10.1.", "Connected.", "Encoding attachment",
                                "Disconnecting.", "Disconnected.", sent}));
  EXPECT_EQ(f.view.status, sent);

  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].user, "reporter");
  EXPECT_EQ(messages[0].rcpt_to,
            (std::vector<std::string>{"abuse@one.example", "abuse@two.example",
                                      "desk@three.example", "hidden@four.example"}));
  EXPECT_EQ(messages[0].data.find("hidden@four.example"), std::string::npos);
  const testing::ReadBack back = testing::ReadBackMessage(messages[0].path);
  EXPECT_EQ(back.headers.at("Subject"), std::string("Abuse from ") + kFixtureRelay);
  EXPECT_EQ(back.headers.at("From"), "Abuse Reporter <reporter@example.org>");
  EXPECT_EQ(back.headers.at("Disposition-Notification-To"),
            "Abuse Reporter <reporter@example.org>");
  std::string expected_body = "Dear abuse desk,\nthe relay " + std::string(kFixtureRelay) +
                              " sent this:\n" + message + "\r\nA %IP% in the spam stays.\n";
  for (size_t at; (at = expected_body.find("\r\n")) != std::string::npos;) {
    expected_body.replace(at, 2, "\n");
  }
  EXPECT_EQ(back.body, expected_body);
  ASSERT_EQ(back.attachments.size(), 1u);
  EXPECT_EQ(back.attachments[0].name, "evidence.txt");
  EXPECT_EQ(back.attachments[0].bytes, "attached bytes");

  // The log entry, line by line: the date and the result close it.
  const Lines log = LogLines(f.Log(), time);
  Lines expected = {"To: abuse@one.example, abuse@two.example", "CC: desk@three.example",
                    "BCC: hidden@four.example", std::string("Subject: Abuse from ") + kFixtureRelay,
                    ""};
  for (const std::string& entry : f.sender->Message().Body) {
    for (const std::string& line : BodyLines(entry)) expected.push_back(line);
  }
  for (const std::string& line : Lines{"", "", "Attachments: " + f.program.File("evidence.txt"),
                                       "Form: plain report, the message inline", "Date: (checked)",
                                       "Sent", std::string(37, '-'), "", ""}) {
    expected.push_back(line);
  }
  EXPECT_EQ(log, expected);
  EXPECT_TRUE(FindFiles(f.KeptFolder(), kKeptFileMask).empty());
}

// Send reports the relay that Find found for the same text, without walking the headers
// again; a text changed since is walked afresh. Nothing listens at the mail server, so the
// log shows what would have gone.
TEST(ReportSenderTest, SendTakesTheRelayThatFindFoundForTheSameText) {
  ReportFixture f("127.0.10.40", "", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  FillFields(f, FixtureText("relay/isp-chain.eml"));
  f.form->FindComplaintEmails(kFindLevel);
  ASSERT_EQ(f.view.recipients, "abuse@bulk.example");
  // A walk now would stop at the first header, which no own server received.
  f.session->Config().PopMailHostList = "nothing.own.example";
  f.form->SendReport();
  EXPECT_EQ(f.sender->LastOutcome(), SendOutcome::kKept);
  EXPECT_NE(f.Log().find(std::string("the relay ") + kFixtureRelay + " sent this"),
            std::string::npos)
      << f.Log();

  // The recipients were found for the text before: the send asks, and goes when told to.
  f.view.message += "\r\nOne line more.";
  f.notifier.next_result = MessageResult::kNo;
  EXPECT_EQ(f.form->SendReport(), SendOutcome::kCancelled);
  EXPECT_EQ(f.notifier.boxes.back().text, kTextFoundForAnotherMessage);
  f.notifier.next_result = MessageResult::kYes;
  f.form->SendReport();
  EXPECT_NE(f.session->LastRelay(), kFixtureRelay);
  EXPECT_NE(f.Log().find("the relay " + f.session->LastRelay() + " sent this"), std::string::npos)
      << f.Log();
}

// The mail settings' port, security and trusted authorities reach the report's client:
// a server that requires STARTTLS and login on the submission port takes the report.
TEST(ReportSenderTest, SendsThroughStartTlsAndLoginFromTheSettings) {
  testing::TestCertificates certificates({"127.14.1.1"}, "smtp.tattlo.test");
  if (!certificates.Error().empty()) GTEST_SKIP() << certificates.Error();
  AiosmtpdServer server(
      "127.14.1.1", 587, /*auth_required=*/true,
      {testing::AiosmtpdTls::kRequireStartTls, certificates.Good(), certificates.Key()});
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.14.1.1",
                  "Port=587\nSecurity=starttls\nCAFile=" + certificates.Authority() + "\n" +
                      "Authentication=1\nEMailLoginID=reporter\nEMailPassword=" +
                      EncryptText("secret", kPasswordKey),
                  kNoWhois);
  FillFields(f, "Received: from x\r\n\r\nspam text");
  f.form->SendReport();
  EXPECT_EQ(f.sender->LastOutcome(), SendOutcome::kAccepted);
  ASSERT_EQ(f.view.info.size(), 8u) << ::testing::PrintToString(f.view.info);
  EXPECT_EQ(f.view.info[2], "Starting TLS.");
  EXPECT_TRUE(f.view.info[3].starts_with("TLS established (TLS 1.3, ")) << f.view.info[3];
  EXPECT_EQ(f.view.info[4], "Encoding text");
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].user, "reporter");
}

TEST(ReportSenderTest, WithoutRelayOrTemplate) {
  AiosmtpdServer server("127.0.10.2", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.2", "", kNoWhois);
  ::unlink(f.program.File("VirusReport.txt").c_str());
  FillFields(f, "Subject: no headers\r\n\r\nBuy now");
  f.view.bcc.clear();
  SendTime time;
  f.form->SendReport();
  time.End();
  ASSERT_EQ(f.notifier.boxes.size(), 1u);
  EXPECT_EQ(f.notifier.boxes[0].text, f.program.File("VirusReport.txt") + " does not exist.");
  ASSERT_EQ(server.Messages().size(), 1u);
  const testing::ReadBack back = testing::ReadBackMessage(server.Messages()[0].path);
  EXPECT_EQ(back.headers.at("Subject"), "Abuse from unknown");
  EXPECT_EQ(back.body, "Subject: no headers\n\nBuy now\n");
  // The log of a two-line body of an entry without CC, BCC or attachment.
  EXPECT_EQ(LogLines(f.Log(), time),
            (Lines{"To: abuse@one.example, abuse@two.example", "CC: desk@three.example",
                   "BCC: ", "Subject: Abuse from unknown", "", "Subject: no headers", "", "Buy now",
                   "", "", "Attachments: ", kInlineForm, "Date: (checked)", "Sent",
                   std::string(37, '-'), "", ""}));
}

// A message over a megabyte goes out whole, line by line as a short one, and its log entry
// holds the template, the message's headers and its size instead of the whole text.
TEST(ReportSenderTest, ALongMessageIsSentWholeAndLoggedByItsHeaders) {
  AiosmtpdServer server("127.0.10.19", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.19", "", kNoWhois);
  std::string message = "Subject: long\r\nX-Tag: big\r\n\r\n";
  for (int n = 0; n < 40000; ++n)
    message += "line " + std::to_string(n) + " of the long spam text\r\n";
  message += ".dot line\r\n\r\n";
  ASSERT_GT(message.size(), 1u << 20);
  FillFields(f, message);
  f.view.cc.clear();
  f.view.bcc.clear();
  SendTime time;
  f.form->SendReport();
  time.End();
  ASSERT_EQ(f.sender->LastOutcome(), SendOutcome::kAccepted);
  ASSERT_EQ(server.Messages().size(), 1u);
  const testing::ReadBack back = testing::ReadBackMessage(server.Messages()[0].path);
  std::string expected = "Dear abuse desk,\r\nthe relay unknown sent this:\r\n" + message;
  for (size_t at; (at = expected.find("\r\n")) != std::string::npos;) expected.replace(at, 2, "\n");
  EXPECT_EQ(back.body, expected);
  EXPECT_EQ(LogLines(f.Log(), time),
            (Lines{"To: abuse@one.example, abuse@two.example",
                   "CC: ", "BCC: ", "Subject: Abuse from unknown", "", "Dear abuse desk,",
                   "the relay unknown sent this:", "Subject: long", "X-Tag: big",
                   "[The message of " + std::to_string(message.size()) +
                       " bytes is not logged whole: its headers are above.]",
                   "", "", "Attachments: ", kInlineForm, "Date: (checked)", "Sent",
                   std::string(37, '-'), "", ""}));
}

TEST(ReportSenderTest, NothingHappensWithoutRecipientsOrSettings) {
  ReportFixture blank("127.0.10.9", "", kNoWhois);
  FillFields(blank, "Received: from x\r\n\r\nspam");
  blank.view.recipients = " \t ";
  blank.form->SendReport();
  EXPECT_EQ(blank.sender->LastOutcome(), SendOutcome::kBlankRecipients);
  ASSERT_EQ(blank.notifier.boxes.size(), 1u);
  EXPECT_TRUE(blank.notifier.boxes[0].text.starts_with("Not sent: the E-Mails field is empty."));
  EXPECT_EQ(blank.view.status, "Not sent: the E-Mails field is empty");
  EXPECT_FALSE(FileExists(blank.program.File(kMailLogFileName)));

  for (const std::string options :
       {"HostAddress=", "DefaultFromEMailAddress=", "UseMAPI=1\nHostAddress="}) {
    SCOPED_TRACE(options);
    ReportFixture f("127.0.10.9", options, kNoWhois);
    FillFields(f, "Received: from x\r\n\r\nspam");
    f.form->SendReport();
    EXPECT_EQ(f.sender->LastOutcome(), SendOutcome::kInvalidSettings);
    ASSERT_EQ(f.notifier.boxes.size(), 1u);
    EXPECT_EQ(f.notifier.boxes[0].text, kTextInvalidSettings);
    EXPECT_FALSE(FileExists(f.program.File(kMailLogFileName)));
  }
}

// Every failure: the box, the error in the info lines, the message kept, the log with the
// error as its result.
TEST(ReportSenderTest, FailuresKeepTheMessage) {
  testing::SmtpScript refusing;
  refusing.replies = {{"RCPT TO:", "550 5.1.1 no such user here\r\n"}};
  testing::ScriptedSmtpServer refuser("127.0.10.3", refusing);
  testing::SmtpScript silent;
  silent.replies = {{"DATA", ""}};
  testing::ScriptedSmtpServer silence("127.0.10.4", silent);
  AiosmtpdServer server("127.0.10.5", 25);

  struct Case {
    std::string label, host, recipients, attachment, last_info;
    int port;
    std::string logged_result;
  };
  const std::vector<Case> cases = {
      {"refused connection", "127.0.10.9", "abuse@one.example", "",
       "127.0.10.9:25 refused the connection.", 25,
       "Not sent: 127.0.10.9:25 refused the connection."},
      {"every recipient refused", "127.0.10.3", "a@one.example,bad@two.example,c@three.example", "",
       "5.1.1 no such user here", refuser.Port(), "Not sent: 5.1.1 no such user here"},
      {"silent server", "127.0.10.4", "abuse@one.example", "", "", silence.Port(), "Not sent: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.host == "127.0.10.5" && !server.Running()) continue;
    ReportFixture f(c.host, "Port=" + std::to_string(c.port), kNoWhois);
    f.sender->Smtp().ReadTimeOut = 500;
    FillFields(f, "Received: from x\r\n\r\nspam text");
    f.view.recipients = c.recipients;
    f.view.attachment = c.attachment;
    f.form->SendReport();
    EXPECT_EQ(f.sender->LastOutcome(), SendOutcome::kKept);
    const std::string kept = f.sender->LastKeptFile();
    ASSERT_EQ(f.notifier.boxes.size(), 1u);
    EXPECT_TRUE(f.notifier.boxes[0].text.starts_with("Not sent: ")) << f.notifier.boxes[0].text;
    EXPECT_TRUE(f.notifier.boxes[0].text.ends_with("\nThe message is kept in " + kept + "."));
    ASSERT_GE(f.view.info.size(), 2u);
    EXPECT_EQ(f.view.info.front(), "Connecting to " + c.host + ".");
    if (!c.last_info.empty()) {
      EXPECT_EQ(f.view.info[f.view.info.size() - 2], SplitLines(c.last_info).back());
    }
    EXPECT_EQ(f.view.info.back(), f.view.status);
    EXPECT_TRUE(kept.starts_with(f.KeptFolder() + "_TL")) << kept;
    EXPECT_EQ(testing::ReadFile(kept), "Received: from x\r\n\r\nspam text");
    const Lines log = SplitLines(f.Log());
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[0], "To: " + c.recipients);
    // The result line, above the hyphens: the error on one line.
    const std::string& result = log[log.size() - 4];
    EXPECT_TRUE(result.starts_with(c.logged_result)) << result;
    EXPECT_GT(result.size(), std::string("Not sent: ").size()) << result;
    EXPECT_TRUE(log[log.size() - 5].starts_with("Date: ")) << log[log.size() - 5];
  }
  EXPECT_TRUE(server.Messages().empty());
  EXPECT_FALSE(refuser.Transcript().data_ended);
}

// A recipient the server refuses does not stop the report: the others get it, the info
// lines and the log say who was refused and why, and nothing is kept. Only when no one
// took it is the message kept.
TEST(ReportSenderTest, RefusedRecipientsAreNamedAndTheOthersGetTheReport) {
  AiosmtpdServer server("127.0.10.30", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.30", "Security=none", kNoWhois);
  FillFields(f, "Received: from x\r\n\r\nspam text");
  f.view.recipients = "abuse@one.example, full@two.example";
  f.view.cc = "unknown@three.example";
  f.form->SendReport();
  EXPECT_EQ(f.sender->LastOutcome(), SendOutcome::kAccepted);
  EXPECT_TRUE(f.notifier.boxes.empty());
  EXPECT_EQ(f.sender->LastKeptFile(), "");
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rcpt_to,
            (std::vector<std::string>{"abuse@one.example", "hidden@four.example"}));
  for (const std::string line :
       {"Recipient refused: full@two.example (552 5.2.2 Mailbox full)",
        "Recipient refused: unknown@three.example (550 5.1.1 No such user here)",
        "Sent to 2 of 4 recipients."}) {
    EXPECT_NE(std::find(f.view.info.begin(), f.view.info.end(), line), f.view.info.end())
        << line << ::testing::PrintToString(f.view.info);
  }
  EXPECT_NE(f.Log().find("\r\nAttachments: \r\nForm: plain report, the message inline\r\n"
                         "Refused: full@two.example (552 5.2.2 Mailbox full)\r\n"
                         "Refused: unknown@three.example (550 5.1.1 No such user here)\r\nDate: "),
            std::string::npos)
      << f.Log();
  EXPECT_NE(f.Log().find("\r\nSent\r\n---"), std::string::npos) << f.Log();

  // Nobody took it: kept, with every refusal named.
  ReportFixture none("127.0.10.30", "Security=none", kNoWhois);
  FillFields(none, "Received: from x\r\n\r\nspam text");
  none.view.recipients = "full@one.example";
  none.view.cc = "unknown@two.example";
  none.view.bcc = "";
  none.form->SendReport();
  EXPECT_EQ(none.sender->LastOutcome(), SendOutcome::kKept);
  ASSERT_EQ(none.notifier.boxes.size(), 1u);
  EXPECT_TRUE(none.notifier.boxes[0].text.starts_with(
      "Not sent: the SMTP server 127.0.10.30, port 25, refused the recipients: 550 5.1.1 No "
      "such user here.\n"))
      << none.notifier.boxes[0].text;
  EXPECT_EQ(testing::ReadFile(none.sender->LastKeptFile()), "Received: from x\r\n\r\nspam text");
  EXPECT_NE(none.Log().find("Refused: full@one.example (552 5.2.2 Mailbox full)\r\n"),
            std::string::npos);
  EXPECT_EQ(server.Messages().size(), 1u);
}

// Addresses separated by blanks or line breaks are separate recipients, in the envelope and
// in the headers.
TEST(ReportSenderTest, BlanksAndLineBreaksSeparateRecipients) {
  AiosmtpdServer server("127.0.10.31", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.31", "Security=none", kNoWhois);
  FillFields(f, "Received: from x\r\n\r\nspam text");
  f.view.recipients = "a@one.example b@two.example";
  f.view.cc = "c@three.example\r\nd@four.example";
  f.view.bcc = "";
  f.form->SendReport();
  EXPECT_EQ(f.sender->LastOutcome(), SendOutcome::kAccepted);
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rcpt_to, (std::vector<std::string>{"a@one.example", "b@two.example",
                                                           "c@three.example", "d@four.example"}));
  const testing::ReadBack back = testing::ReadBackMessage(messages[0].path);
  EXPECT_EQ(back.headers.at("To"), "a@one.example, b@two.example");
  EXPECT_EQ(back.headers.at("Cc"), "c@three.example, d@four.example");
}

// A list that is not addresses is refused before any traffic, naming the text: the box,
// the reason in the status and info lines, the message kept, no log entry.
TEST(ReportSenderTest, RecipientListsThatAreNotAddressesAreRefused) {
  struct Case {
    std::string to, cc, bcc, error;
  };
  const std::vector<Case> cases = {
      {"a@one.example junk", "", "", "\"junk\" is not an e-mail address."},
      {"a@one.example", "Desk <desk@two.example> trailing", "",
       "\"Desk <desk@two.example> trailing\" is not an e-mail address."},
      {"a@one.example", "", "1", "\"1\" is not an e-mail address."},
      {"b@one.example <a@one.example>", "", "",
       "\"b@one.example <a@one.example>\" is not an e-mail address."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Nothing listens there: a connection attempt would show in the info lines.
    ReportFixture f("127.0.10.32", "Security=none", kNoWhois);
    FillFields(f, "Received: from x\r\n\r\nspam text");
    f.view.recipients = c.to;
    f.view.cc = c.cc;
    f.view.bcc = c.bcc;
    f.form->SendReport();
    EXPECT_EQ(f.sender->LastOutcome(), SendOutcome::kKept);
    const std::string kept = f.sender->LastKeptFile();
    const std::string reason = c.error.substr(0, c.error.size() - 1);  // without its full stop
    ASSERT_EQ(f.notifier.boxes.size(), 1u);
    EXPECT_EQ(f.notifier.boxes[0].text,
              "Not sent: " + reason + ".\nThe message is kept in " + kept + ".");
    EXPECT_EQ(f.view.info, Lines{"Not sent: " + reason + "; the message is kept in " + kept});
    EXPECT_EQ(testing::ReadFile(kept), "Received: from x\r\n\r\nspam text");
    EXPECT_FALSE(FileExists(f.program.File(kMailLogFileName)));
  }
}

// With the default security and a server that offers no STARTTLS, the report still goes,
// and an info line says that it went in plain text.
TEST(ReportSenderTest, SentWithoutEncryptionIsSaid) {
  AiosmtpdServer server("127.0.10.33", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.33", "", kNoWhois);
  FillFields(f, "Received: from x\r\n\r\nspam text");
  f.form->SendReport();
  EXPECT_EQ(f.sender->LastOutcome(), SendOutcome::kAccepted);
  EXPECT_EQ(server.Messages().size(), 1u);
  EXPECT_NE(std::find(f.view.info.begin(), f.view.info.end(),
                      "Sent without encryption: the SMTP server 127.0.10.33 does not offer "
                      "STARTTLS."),
            f.view.info.end())
      << ::testing::PrintToString(f.view.info);
}

// A mail setting that cannot work fails the send like an unreachable server: the box, the
// reason in the info lines, the message kept; nothing is tried on the network.
TEST(ReportSenderTest, UnworkableMailSettingsFailTheSend) {
  struct Case {
    std::string options, reason;
  };
  const std::vector<Case> cases = {
      {"Security=ssl",
       "The setting MailOptions.Security=ssl is none of starttls-if-offered, starttls, tls and "
       "none."},
      {"Port=99999", "The setting MailOptions.Port is not a port number from 1 to 65535."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ReportFixture f("127.0.10.9", c.options, kNoWhois);
    FillFields(f, "Received: from x\r\n\r\nspam text");
    f.form->SendReport();
    EXPECT_EQ(f.sender->LastOutcome(), SendOutcome::kKept);
    ASSERT_EQ(f.notifier.boxes.size(), 1u);
    EXPECT_EQ(f.notifier.boxes[0].text,
              "Not sent: a mail setting cannot be used (Tools > Settings).\n" + c.reason +
                  "\nThe message is kept in " + f.sender->LastKeptFile() + ".");
    EXPECT_EQ(f.view.info.front(), c.reason);
    EXPECT_EQ(testing::ReadFile(f.sender->LastKeptFile()), "Received: from x\r\n\r\nspam text");
  }
}

// While a send waits, the windows stay responsive; a second send is refused.
TEST(ReportSenderTest, ASecondSendWhileOneWaitsIsRefused) {
  testing::SmtpScript silent;
  silent.replies = {{"DATA", ""}};
  testing::ScriptedSmtpServer silence("127.0.10.6", silent);
  ReportFixture f("127.0.10.6", "Port=" + std::to_string(silence.Port()), kNoWhois);
  f.sender->Smtp().ReadTimeOut = 600;
  FillFields(f, "Received: from x\r\n\r\nspam");
  AntiFreeze pump;
  pump.OnlyWhenIdle = false;
  pump.IdleTimeOut = 50;
  int nested = 0;
  std::string status_while_waiting;
  AntiFreeze::SetDispatcher([&](PumpAmount) {
    if (nested++ == 0) {
      EXPECT_EQ(f.form->SendReport(), SendOutcome::kBusy);
      status_while_waiting = f.view.status;
    }
  });
  f.form->SendReport();
  AntiFreeze::SetDispatcher(nullptr);
  EXPECT_GT(nested, 0);
  EXPECT_EQ(status_while_waiting, kTextSendBusy);
  EXPECT_EQ(f.sender->LastOutcome(), SendOutcome::kKept);
  EXPECT_TRUE(f.view.status.starts_with("Not sent: ")) << f.view.status;
}

// The mail program gets the report as SMTP would send it: the relay for "%IP%" in the
// subject and the template, the pasted message as it was. The info line and the log say
// that it was handed over, not sent.
TEST(ReportSenderTest, TheMailProgramGetsTheReportWithTheRelay) {
  ReportFixture f("127.0.10.9", "UseMAPI=1\nBCC=archive@example.org", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  const std::string message = FixtureText("relay/isp-chain.eml") + "\r\nA %IP% in the spam.";
  FillFields(f, message);
  f.program.Write("evidence.txt", "x");
  f.view.attachment = f.program.File("evidence.txt");
  f.form->SendReport();
  EXPECT_EQ(f.sender->LastOutcome(), SendOutcome::kAccepted);
  EXPECT_TRUE(f.notifier.boxes.empty());
  EXPECT_EQ(f.view.info, Lines{kTextHandedOver});
  const std::string relay = kFixtureRelay;
  EXPECT_EQ(f.program.Read("handover.log"),
            "--bcc\n--\narchive@example.org\n--\n--subject\n--\nAbuse from " + relay +
                "\n--\n--body\n--\nDear abuse desk,\r\nthe relay " + relay + " sent this:\r\n" +
                message + "\n--\n--attach\n--\n" + f.program.File("evidence.txt") +
                "\n--\nabuse@one.example\n--\nabuse@two.example\n--\n");
  EXPECT_TRUE(f.Log().starts_with("To: abuse@one.example, abuse@two.example\r\n"));
  EXPECT_NE(f.Log().find("Subject: Abuse from " + relay + "\r\n\r\nDear abuse desk,\r\nthe relay " +
                         relay + " sent this:\r\n"),
            std::string::npos)
      << f.Log();
  EXPECT_NE(f.Log().find("\r\nHanded over to the mail program\r\n---"), std::string::npos);
  EXPECT_TRUE(FindFiles(f.KeptFolder(), kKeptFileMask).empty());
}

// The subject is cut to 255 bytes for the mail program, between characters, and the log
// records it as it went.
TEST(ReportSenderTest, TheMailProgramGetsTheSubjectCut) {
  ReportFixture f("127.0.10.9", "UseMAPI=1", kNoWhois);
  FillFields(f, "Subject: s\r\n\r\nbody");
  const std::string kept(253, 's');
  f.view.subject = kept + "\xE2\x82\xAC and more";
  f.form->SendReport();
  EXPECT_EQ(f.sender->LastOutcome(), SendOutcome::kAccepted);
  EXPECT_NE(f.program.Read("handover.log").find("--subject\n--\n" + kept + "\n--\n"),
            std::string::npos);
  EXPECT_NE(f.Log().find("Subject: " + kept + "\r\n"), std::string::npos);
}

// A mail program that is missing or refuses: the box and the info lines say why, the
// message is kept as after a failed SMTP submission, and the log says it was not sent.
TEST(ReportSenderTest, AFailedHandOverIsSaidAndTheMessageKept) {
  for (const bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "missing" : "refusing");
    testing::ScopedEnv fail("HANDOVER_EXIT", "3");
    ReportFixture f("127.0.10.9", "UseMAPI=1", kNoWhois);
    if (missing) {
      testing::ScopedEnv none(kHandoverVariable, "/nonexistent/xdg-email");
      f.Reopen();
    }
    FillFields(f, "Received: from x\r\n\r\nspam");
    f.form->SendReport();
    EXPECT_EQ(f.sender->LastOutcome(), SendOutcome::kHandoverFailed);
    const std::string why =
        missing ? "The mail program /nonexistent/xdg-email was not found or cannot be run."
                : "The mail program " + f.program.File("handover") +
                      " ended with status 3: a tool it needs was not found.";
    ASSERT_EQ(f.notifier.boxes.size(), 1u);
    EXPECT_EQ(f.notifier.boxes[0].text,
              std::string(missing ? kTextMapiUnavailable : kTextMapiSendFailed) + ": " + why +
                  "\nThe message is kept in " + f.sender->LastKeptFile() + ".");
    EXPECT_EQ(f.view.info.front(), why);
    EXPECT_EQ(testing::ReadFile(f.sender->LastKeptFile()), "Received: from x\r\n\r\nspam");
    EXPECT_TRUE(f.Log().starts_with("To: abuse@one.example, abuse@two.example\r\n"));
    EXPECT_NE(f.Log().find("\r\nNot sent: " + why + "\r\n---"), std::string::npos) << f.Log();
  }
}

// A bulk run stops at the first report the mail program refuses, with one box; the rest of
// the folder waits for the next run.
TEST(ReportSenderTest, ABulkRunStopsAtAFailedHandOver) {
  testing::ScopedEnv fail("HANDOVER_EXIT", "4");
  ReportFixture f("127.0.10.9", "UseMAPI=1", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  testing::TempDir folder;
  for (const std::string name : {"a.eml", "b.eml", "c.eml"}) {
    folder.Write(name, FixtureText("relay/isp-chain.eml"));
  }
  f.bulk->Start(folder.Path());
  f.scheduler.RunAll();
  EXPECT_FALSE(f.bulk->Active());
  EXPECT_EQ(f.sender->LastOutcome(), SendOutcome::kHandoverFailed);
  ASSERT_EQ(f.notifier.boxes.size(), 1u);
  EXPECT_TRUE(f.notifier.boxes[0].text.starts_with(kTextMapiSendFailed))
      << f.notifier.boxes[0].text;
  // Nothing is lost and nothing is there twice: the refused report's message is kept (the
  // sender keeps every message whose hand-over failed) and its file deleted; the others
  // stay in the folder for the next run.
  EXPECT_EQ(FindFiles(folder.Path(), "*").size(), 2u);
  EXPECT_EQ(FindFiles(f.KeptFolder(), kKeptFileMask).size(), 1u);
  EXPECT_EQ(f.bulk->Counts().kept, 1u);
  EXPECT_EQ(f.bulk->Counts().left, 2u);
}

TEST(KeptMessagesTest, NamesNeverRunOut) {
  testing::TempDir dir;
  for (const std::string name : {"_TL1.TMP", "_TL2.TMP", "_TL3.TMP"}) dir.Write(name, "old");
  const std::string kept = KeepMessage(dir.Path(), "new text", 3);
  EXPECT_TRUE(kept.starts_with(dir.Path() + "_TL")) << kept;
  EXPECT_GT(kept.size(), dir.Path().size() + 12);
  EXPECT_EQ(testing::ReadFile(kept), "new text");
  EXPECT_EQ(FindFiles(dir.Path(), kKeptFileMask).size(), 4u);
  for (const std::string name : {"_TL1.TMP", "_TL2.TMP", "_TL3.TMP"}) {
    EXPECT_EQ(dir.Read(name), "old");
  }
  // A short name is taken while one is free.
  ::unlink(dir.File("_TL2.TMP").c_str());
  EXPECT_EQ(KeepMessage(dir.Path(), "again", 3), dir.File("_TL2.TMP"));
  EXPECT_THROW(KeepMessage(dir.File("missing/"), "x"), EFileError);
}

}  // namespace
}  // namespace tattlo
