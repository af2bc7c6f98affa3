// tattlo-cli send, report and bulk follow the template's MaskOwnAddresses: the copy that
// aiosmtpd receives has the reporter's addresses masked, and only for that template.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "../report/report_fixture.h"
#include "report/message_copy.h"
#include "support/aiosmtpd_peer.h"
#include "text/text.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::FixtureText;
using testing::kFixtureRelay;
using testing::ReportFixture;
using testing::RunCliIn;

constexpr char kNoWhois[] = "127.0.10.252";

// The fixture message's reporter mailbox, in Delivered-To, the for clause and To.
std::string Masked(std::string text) {
  for (size_t at; (at = text.find("user@isp.example")) != std::string::npos;) {
    text.replace(at, 4, "x");
  }
  return text;
}

class MaskedCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(TATTLO_CLI_PATH, X_OK) != 0) GTEST_SKIP() << "tattlo-cli is not built";
  }
};

TEST_F(MaskedCommandsTest, SendReportAndBulkFollowTheTemplate) {
  AiosmtpdServer server("127.0.10.71", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.71", "OwnAddresses=user@isp.example", kNoWhois,
                  "[SpamReport.txt]\nMaskOwnAddresses=1\n");
  f.CacheRow(kFixtureRelay, "abuse@bulk.example");
  const std::string spam = FixtureText("relay/isp-chain.eml");
  ASSERT_NE(spam.find("for <user@isp.example>"), std::string::npos);
  f.program.Write("spam.eml", spam);
  f.program.Write("SpamReport.txt", "Spam from %IP%:\r\n");

  // send with the masking template, report with the default one, which does not mask.
  auto sent = RunCliIn(f, {"send", "--template", "SpamReport.txt", "--to", "desk@one.example",
                           "--bcc", "", f.program.File("spam.eml")});
  EXPECT_EQ(sent.exit_code, 0) << sent.err;
  auto reported = RunCliIn(f, {"report", f.program.File("spam.eml")});
  EXPECT_EQ(reported.exit_code, 0) << reported.err;
  // A bulk run with the masking template selected for the user.
  f.user.MakeDir("Tattlo");
  f.user.Write("Tattlo/Tattlo.ini", "[MailOptions]\nDefaultFile=SpamReport.txt\n");
  testing::TempDir folder;
  folder.Write("1.eml", spam);
  auto bulk = RunCliIn(f, {"bulk", folder.Path()});
  EXPECT_EQ(bulk.exit_code, 0) << bulk.err;

  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 3u);
  // The copy as Python's email reads it, line ends as LF, without the fixture's last one.
  std::string copy = ListTextOf(spam);
  for (size_t at; (at = copy.find("\r\n")) != std::string::npos;) copy.replace(at, 2, "\n");
  const std::string masked_report =
      std::string("Spam from ") + kFixtureRelay + ":\n" + kTextCopyMasked + "\n" + Masked(copy);
  EXPECT_EQ(testing::ReadBackMessage(messages[0].path).body, masked_report);
  EXPECT_EQ(testing::ReadBackMessage(messages[1].path).body,
            std::string("Dear abuse desk,\nthe relay ") + kFixtureRelay + " sent this:\n" + copy);
  EXPECT_EQ(testing::ReadBackMessage(messages[2].path).body, masked_report);
}

}  // namespace
}  // namespace tattlo
