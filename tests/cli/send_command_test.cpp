// tattlo-cli send and bulk against aiosmtpd when recipients are refused, when a recipient
// list is not addresses, and when the server offers no STARTTLS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../report/report_fixture.h"
#include "bulk/kept_messages.h"
#include "support/aiosmtpd_peer.h"
#include "support/run_process.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::FixtureText;
using testing::kFixtureRelay;
using testing::ReportFixture;
using testing::RunCliIn;

constexpr char kNoWhois[] = "127.0.10.252";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class SendCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(TATTLO_CLI_PATH, X_OK) != 0) GTEST_SKIP() << "tattlo-cli is not built";
  }
};

// Blank-separated addresses are two recipients; the refused one is named on stderr and the
// report still goes; the plain-text session is said.
TEST_F(SendCommandTest, RefusedRecipientAndPlainTextAreSaid) {
  AiosmtpdServer server("127.0.10.40", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.40", "", kNoWhois);
  f.program.Write("spam.eml", "Received: from x\r\n\r\nspam text\r\n");
  const auto sent = RunCliIn(f, {"send", "--to", "abuse@one.example full@two.example", "--cc", "",
                                 "--bcc", "", f.program.File("spam.eml")});
  EXPECT_EQ(sent.exit_code, 0) << sent.err;
  // The result line: who got the report and the server's reply, and who did not.
  EXPECT_TRUE(sent.out.starts_with("Report sent to abuse@one.example (250 ")) << sent.out;
  EXPECT_TRUE(sent.out.ends_with("); refused: full@two.example (552 5.2.2 Mailbox full)\n"))
      << sent.out;
  for (const std::string line :
       {"Recipient refused: full@two.example (552 5.2.2 Mailbox full)\n",
        "Sent to 1 of 2 recipients.\n",
        "Sent without encryption: the SMTP server 127.0.10.40 does not offer STARTTLS.\n"}) {
    EXPECT_TRUE(Has(sent.err, line)) << line << sent.err;
  }
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rcpt_to, std::vector<std::string>{"abuse@one.example"});
  EXPECT_TRUE(FindFiles(f.KeptFolder(), kKeptFileMask).empty());
}

// An address given twice (in another case, or in CC and BCC too) gets one copy.
TEST_F(SendCommandTest, EachAddressGetsOneCopy) {
  AiosmtpdServer server("127.0.10.141", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.141", "", kNoWhois);
  f.program.Write("spam.eml", "Received: from x\r\n\r\nspam text\r\n");
  const auto sent = RunCliIn(
      f, {"send", "--to", "abuse@bulk.example, Abuse@Bulk.example", "--cc",
          "abuse@bulk.example, noc@bulk.example", "--bcc", "NOC@bulk.example",
          f.program.File("spam.eml")});
  EXPECT_EQ(sent.exit_code, 0) << sent.err;
  EXPECT_TRUE(sent.out.starts_with("Report sent to abuse@bulk.example, noc@bulk.example (250 "))
      << sent.out;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rcpt_to,
            (std::vector<std::string>{"abuse@bulk.example", "noc@bulk.example"}));
}

// A list that is not addresses: nothing goes, the text is named; the message file stays
// where it is, so no copy of it is kept (one from stdin is).
TEST_F(SendCommandTest, ListThatIsNotAddressesIsRefused) {
  ReportFixture f("127.0.10.141", "", kNoWhois);
  f.program.Write("spam.eml", "Received: from x\r\n\r\nspam text\r\n");
  const auto sent =
      RunCliIn(f, {"send", "--to", "abuse@one.example junk", f.program.File("spam.eml")});
  EXPECT_EQ(sent.exit_code, 1);
  EXPECT_EQ(sent.out, "");
  EXPECT_TRUE(FindFiles(f.KeptFolder(), kKeptFileMask).empty());
  const auto piped =
      testing::RunCli({"--app-dir", f.program.Path(), "send", "--to", "abuse@one.example junk", "-"},
                      f.program.Read("spam.eml"), f.current.Path());
  EXPECT_EQ(piped.exit_code, 1);
  EXPECT_TRUE(piped.out.starts_with("Kept: ")) << piped.out;
  EXPECT_TRUE(Has(sent.err, "Not sent: \"junk\" is not an e-mail address.\n")) << sent.err;
  EXPECT_FALSE(Has(sent.err, "Connecting")) << sent.err;
}

// In a bulk run a CC setting that is not addresses is named, and each message is kept
// instead of sent.
TEST_F(SendCommandTest, BulkRunNamesABadList) {
  ReportFixture f("127.0.10.42", "CC=desk@one.example junk", kNoWhois);
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  testing::TempDir folder;
  folder.Write("one.eml", FixtureText("relay/isp-chain.eml"));
  const auto run = RunCliIn(f, {"bulk", folder.Path()});
  EXPECT_TRUE(Has(run.err, "Not sent: \"junk\" is not an e-mail address.")) << run.err;
  EXPECT_FALSE(Has(run.err, "Connecting")) << run.err;
  EXPECT_EQ(FindFiles(f.KeptFolder(), kKeptFileMask).size(), 1u);
}

// What cannot go is said on stderr, in the words of the report window: a file that is no
// message (nothing kept), an attachment that cannot be read (checked before connecting),
// a server that refuses the connection (with the server, its port and the kept file).
TEST_F(SendCommandTest, FailuresAreSaidOnStderr) {
  ReportFixture f("127.0.10.43", "Security=none", kNoWhois);
  // A relay to look up: a send that cannot go asks no registry about it.
  f.program.Write("spam.eml",
                  "Received: from x ([91.215.85.77]) by mx.isp.example\r\n\r\nspam text\r\n");
  f.program.Write("empty.eml", "");
  f.program.Write("note.txt", "Please look at this spam.\r\n");
  struct Case {
    std::string label, file, attachment, says;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"empty file", "empty.eml", "",
       "Not sent: " + f.program.File("empty.eml") + " holds no message: it is empty.", false},
      {"no header block", "note.txt", "",
       "Not sent: " + f.program.File("note.txt") +
           " holds no message: it does not begin with header fields",
       false},
      {"missing attachment", "spam.eml", "/nonexistent/evidence.txt",
       "Not sent: the attachment /nonexistent/evidence.txt cannot be read: No such file or "
       "directory",
       false},
      {"refused connection", "spam.eml", "",
       "Not sent: the SMTP server 127.0.10.43, port 25, refused the connection", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const size_t kept_before = FindFiles(f.KeptFolder(), kKeptFileMask).size();
    std::vector<std::string> args = {"send", "--to", "abuse@one.example"};
    if (!c.attachment.empty()) args.insert(args.end(), {"--attach", c.attachment});
    args.push_back(f.program.File(c.file));
    const auto sent = RunCliIn(f, args);
    EXPECT_EQ(sent.exit_code, 1);
    EXPECT_TRUE(Has(sent.err, c.says)) << sent.err;
    EXPECT_FALSE(Has(sent.err, "Socket Error")) << sent.err;
    EXPECT_EQ(FindFiles(f.KeptFolder(), kKeptFileMask).size(), kept_before + (c.kept ? 1 : 0));
    EXPECT_EQ(sent.out.starts_with("Kept: "), c.kept) << sent.out;
    EXPECT_EQ(Has(sent.err, "; the message is kept in "), c.kept) << sent.err;
    EXPECT_EQ(Has(sent.err, "Connecting"), c.label == "refused connection") << sent.err;
    EXPECT_EQ(Has(sent.err, "Asking "), c.label == "refused connection") << sent.err;
  }
}

}  // namespace
}  // namespace tattlo
