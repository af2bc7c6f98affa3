// tattlo-cli mail against a real SMTP server: composition from the settings, LOGIN, status
// lines on stderr, refused commands and bad usage.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/password.h"
#include "support/aiosmtpd_peer.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::ReadBack;
using testing::RunCli;
using testing::ScopedEnv;
using testing::TempDir;

// Fixture for running the built tattlo-cli: app_ holds Tattlo.ini and the input files, and user_
// is an empty directory that XDG_CONFIG_HOME points at while the fixture lives.
class MailCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TATTLO_CLI_PATH is a macro naming the binary; when no executable file is there, every test
    // of this fixture is skipped rather than failed.
    if (access(TATTLO_CLI_PATH, X_OK) != 0) GTEST_SKIP() << "tattlo-cli is not built";
  }
  // Writes Tattlo.ini with Security=none, so the session stays plain. The password is stored in
  // the form EncryptText gives with kPasswordKey. The failure test calls this once per case to
  // switch host, login and password between runs.
  void WriteSettings(const std::string& host, bool authentication,
                     const std::string& password = "secret") {
    app_.Write("Tattlo.ini",
               "[MailOptions]\nSecurity=none\nHostAddress=" + host +
                   "\nAuthentication=" + (authentication ? "1" : "0") +
                   "\nEMailLoginID=reporter\nEMailPassword=" + EncryptText(password, kPasswordKey) +
                   "\nDefaultFromEMailAddress=reporter@example.org\n"
                   "DefaultFromName=Abuse Reporter\nCC=desk@three.example\n");
  }
  testing::ProcessResult Mail(std::vector<std::string> args, const std::string& input = "") {
    // Every run gets "--app-dir <app dir> mail" ahead of its own arguments, so it reads the
    // settings written by WriteSettings.
    args.insert(args.begin(), {"--app-dir", app_.Path(), "mail"});
    // input is the text given to the process. The tests that pass "-" as the body file expect it
    // back as the body.
    return RunCli(args, input, app_.Path());
  }

  TempDir app_;
  TempDir user_;
  // Declared after user_: members are built in declaration order, so user_'s path exists when xdg_
  // sets the variable.
  ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};
};

TEST_F(MailCommandTest, SendsAReportWithLoginAndAttachment) {
  // Each test uses its own loopback address, so no two tests share a server. auth_required makes
  // the peer refuse mail without a login.
  AiosmtpdServer server("127.0.5.110", 25, /*auth_required=*/true);
  // The test is skipped, with the peer's own error text, when the server could not be started.
  if (!server.Running()) GTEST_SKIP() << server.Error();
  WriteSettings("127.0.5.110", true);
  app_.Write("spam.eml", "Received: from bad.example\r\n\r\nBuy now\r\n");
  // The body comes from input because of "-". Its lone "." line checks that a dot line is sent so
  // that it neither ends the data early nor loses its dot.
  const auto result =
      Mail({"--to", "abuse@one.example, abuse@two.example", "--bcc", "hidden@four.example",
            "--subject", "Virus report 192.0.2.1", "--attach", app_.File("spam.eml"), "-"},
           "Dear abuse desk,\n.\nthe message is attached.\n");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Only the final result goes to stdout. Progress lines go to stderr and are looked for one by
  // one, since other lines may come between them.
  EXPECT_EQ(result.out, "Sent: Message accepted for delivery\n");
  for (const std::string line : {"Connecting to 127.0.5.110.\n", "Connected.\n",
                                 "Encoding attachment\n", "Disconnected.\n"}) {
    EXPECT_NE(result.err.find(line), std::string::npos) << line << result.err;
  }
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].user, "reporter");
  // The envelope holds the To addresses, then the CC from the settings file, then the Bcc. The Bcc
  // address is delivered even though no header names it.
  EXPECT_EQ(messages[0].rcpt_to,
            (std::vector<std::string>{"abuse@one.example", "abuse@two.example",
                                      "desk@three.example", "hidden@four.example"}));
  const ReadBack back = testing::ReadBackMessage(messages[0].path);
  // Both headers are built from DefaultFromName and DefaultFromEMailAddress.
  EXPECT_EQ(back.headers.at("From"), "Abuse Reporter <reporter@example.org>");
  EXPECT_EQ(back.headers.at("Disposition-Notification-To"),
            "Abuse Reporter <reporter@example.org>");
  EXPECT_EQ(back.headers.at("Subject"), "Virus report 192.0.2.1");
  EXPECT_EQ(back.headers.at("X-Mailer"), "Tattlo Mail");
  EXPECT_EQ(back.body, "Dear abuse desk,\n.\nthe message is attached.\n");
  ASSERT_EQ(back.attachments.size(), 1u);
  EXPECT_EQ(back.attachments[0].name, "spam.eml");
  EXPECT_EQ(back.attachments[0].bytes, "Received: from bad.example\r\n\r\nBuy now\r\n");
}

TEST_F(MailCommandTest, FailuresExitWithTheirText) {
  AiosmtpdServer server("127.0.5.111", 25, /*auth_required=*/true);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  struct Case {
    std::string label, host;
    bool authentication;
    std::string password, error;
  };
  const std::vector<Case> cases = {
      {"wrong password", "127.0.5.111", true, "wrong",
       "5.7.8 Authentication credentials invalid\n"},
      {"authentication off", "127.0.5.111", false, "secret", "5.7.0 Authentication required\n"},
      {"nothing listens", "127.0.5.112", false, "secret",
       "127.0.5.112:25 refused the connection.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteSettings(c.host, c.authentication, c.password);
    const auto result = Mail({"--to", "abuse@one.example"});
    EXPECT_EQ(result.exit_code, 1);
    // ends_with is used because connection status lines come before the error on stderr.
    EXPECT_TRUE(result.err.ends_with(c.error)) << result.err;
    EXPECT_EQ(result.out, "");
  }
  // Checked once after every case: none of the failed runs left a message on the server.
  EXPECT_TRUE(server.Messages().empty());
}

// Addresses separated by blanks and line breaks are separate recipients; a refused one is
// named on stderr while the others get the message; the plain-text session is said.
TEST_F(MailCommandTest, SplitsListsAndNamesRefusedRecipients) {
  // No auth_required here, so the peer takes mail without a login.
  AiosmtpdServer server("127.0.5.34", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  app_.Write("Tattlo.ini",
             "[MailOptions]\nHostAddress=127.0.5.34\n"
             "DefaultFromEMailAddress=reporter@example.org\n");
  const auto result = Mail(
      {"--to", "a@one.example b@two.example", "--cc", "full@three.example\nc@four.example", "-"},
      "body\n");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  for (const std::string line :
       {"Recipient refused: full@three.example (552 5.2.2 Mailbox full)\n",
        "Sent without encryption: the SMTP server 127.0.5.34 does not offer STARTTLS.\n"}) {
    EXPECT_NE(result.err.find(line), std::string::npos) << line << result.err;
  }
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  // The refused address is missing from the envelope; the three others still get the message.
  EXPECT_EQ(messages[0].rcpt_to,
            (std::vector<std::string>{"a@one.example", "b@two.example", "c@four.example"}));
}

TEST_F(MailCommandTest, BadUsageSendsNothing) {
  WriteSettings("127.0.5.113", false);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string error;
  };
  // Exit code 2 marks errors in the arguments themselves and 1 marks a file that cannot be opened.
  // "--cc=" gives an empty list, so with no --to there is no recipient at all. One stray word in a
  // list spoils the whole list.
  const std::vector<Case> cases = {
      {{"--to"}, 2, "tattlo-cli mail: --to needs a value\n"},
      {{"--to", "a@b.example", "--frobnicate"},
       2,
       "tattlo-cli mail: unknown option --frobnicate\n"},
      {{"--to", "a@b.example", "one.txt", "two.txt"}, 2, "tattlo-cli mail: one body file only\n"},
      {{"--subject", "x", "--cc="},
       2,
       "tattlo-cli mail: no recipients (give --to, --cc or --bcc)\n"},
      {{"--to", "a@b.example", "--attach", "/nonexistent/spam.eml"},
       1,
       "Cannot open file /nonexistent/spam.eml\n"},
      {{"--to", "a@b.example", "/nonexistent/body.txt"},
       1,
       "Cannot open file /nonexistent/body.txt\n"},
      {{"--to", "a@b.example junk"}, 2, "tattlo-cli mail: \"junk\" is not an e-mail address.\n"},
      {{"--to", "a@b.example", "--bcc", "Desk <d@b.example> x"},
       2,
       "tattlo-cli mail: \"Desk <d@b.example> x\" is not an e-mail address.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const auto result = Mail(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code);
    // stderr is compared whole, so a usage error prints its one line and nothing else.
    EXPECT_EQ(result.err, c.error);
  }
}

}  // namespace
}  // namespace tattlo
