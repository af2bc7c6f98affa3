// tattlo-cli mailboxes against a real Dovecot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dovecot_server.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::DovecotServer;

// The server is given both addresses; every case below connects only to kAddress.
constexpr char kAddress[] = "127.0.133.4";
constexpr char kWrongNameAddress[] = "127.0.133.104";

TEST(MailboxesCommandTest, ListsTheFoldersWithCountsAndSpecialUses) {
  DovecotServer server(kAddress, kWrongNameAddress);
  ASSERT_EQ(server.Error(), "") << "Dovecot must run for this test";
  server.Create("Archive");
  // Only Archive and Junk are made here, and the two messages put into Junk are why the expected
  // listing shows Junk with 2; Frozen and INBOX in that listing are not created by this test.
  server.Append("Junk", {"Subject: a\r\n\r\nx\r\n", "Subject: b\r\n\r\ny\r\n"});
  testing::TempDir app;
  // The saved account lends the test authority; the password comes from the environment.
  app.Write("Tattlo.ini",
            std::string("[Mailbox1]\nKind=imap\nHost=") + kAddress +
                "\nPort=10993\nSecurity=tls\nUser=tester\nCAFile=" + server.Authority() + "\n");
  // Both variables stay unset for every case, so each child starts without a session bus address
  // or runtime folder.
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string password;
    int exit_code;
    std::string out;  // the whole output
    std::string err;  // a part of stderr
  };
  const std::string account = std::string("imaps://tester@") + kAddress + ":10993";
  // Exit code 2 marks an account argument refused before any login (no IMAP URL, no user, port
  // above 65535); 1 marks a login the server refused.
  const std::vector<Case> cases = {
      {"listed",
       {account},
       "secret",
       0,
       "Junk\t2\t\\Junk\nArchive\t0\t\nFrozen\t0\t\nINBOX\t0\t\n",
       ""},
      {"a wrong password",
       {account},
       "wrong",
       1,
       "",
       "refused the login of tester (AUTHENTICATE PLAIN)"},
      {"STARTTLS, as the scheme asks, the saved account's authority",
       {std::string("imap://tester@") + kAddress + ":10143"},
       "secret",
       0,
       "Junk\t2\t\\Junk\nArchive\t0\t\nFrozen\t0\t\nINBOX\t0\t\n",
       ""},
      {"no IMAP address", {"/tmp/spam"}, "secret", 2, "", "is no IMAP account"},
      {"no user", {std::string("imaps://") + kAddress}, "secret", 2, "", "names its login"},
      {"a bad port",
       {std::string("imaps://tester@") + kAddress + ":99999"},
       "secret",
       2,
       "",
       "Not a port number: 99999"},
  };
  // Each case sets its own TATTLO_IMAP_PASSWORD for its iteration only, so a wrong password cannot
  // carry over into the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedEnv password("TATTLO_IMAP_PASSWORD", c.password);
    std::vector<std::string> args = {"--app-dir", app.Path(), "mailboxes"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testing::ProcessResult result = testing::RunCli(args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_EQ(result.out, c.out);
    // find of an empty string returns 0, so cases whose err is "" check nothing on stderr.
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace tattlo
