// The mail hand-over against a stand-in program that records its arguments: availability,
// name resolution, attachments and every result code.
#include "mail/mail_handover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

class MailHandoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("handover",
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > \"$HANDOVER_RECORD\"\n"
               "exit ${HANDOVER_EXIT:-0}\n");
    chmod(dir_.File("handover").c_str(), 0755);
  }
  // The arguments of the last run, or nothing when the program did not run.
  std::optional<std::vector<std::string>> Recorded() {
    if (!FileExists(dir_.File("record"))) return std::nullopt;
    std::vector<std::string> args;
    std::string text = dir_.Read("record");
    for (size_t end; (end = text.find("\n--\n")) != std::string::npos;) {
      args.push_back(text.substr(0, end));
      text.erase(0, end + 4);
    }
    return args;
  }

  TempDir dir_;
  ScopedEnv program_{kHandoverVariable, dir_.File("handover")};
  ScopedEnv record_{"HANDOVER_RECORD", dir_.File("record")};
};

TEST_F(MailHandoverTest, UnavailableWithoutTheProgram) {
  ScopedEnv missing(kHandoverVariable, dir_.File("no-such-program"));
  MailHandover email;
  EXPECT_FALSE(email.MapiAvail());
  for (auto call : {&MailHandover::Logon, &MailHandover::Logoff, &MailHandover::SendMail}) {
    try {
      (email.*call)();
      ADD_FAILURE() << "no error";
    } catch (const EMapiUnavailable& e) {
      EXPECT_STREQ(e.what(), "MAPI services are not available on this system");
    }
  }
  // A program found on PATH by name is available.
  ScopedEnv by_name(kHandoverVariable, "handover");
  ScopedEnv path("PATH", dir_.Path());
  EXPECT_TRUE(MailHandover().MapiAvail());
}

TEST_F(MailHandoverTest, SendsEveryPartAsItsOwnArgument) {
  dir_.Write("spam.eml", "x");
  dir_.Write("a-very-long-file-name.txt", "y");
  MailHandover email;
  ASSERT_TRUE(email.MapiAvail());
  email.Recipient = {"[SMTP:abuse@one.example,abuse@two.example", "nobody at all"};
  email.CC = {"Desk <desk@three.example>"};
  email.Bcc = {"[SMTP:hidden@four.example]", ""};
  email.Subject = "Abuse from %IP%";
  email.Text = "short";
  email.SetLongText("Template line\r\n--subject 'quoted' $(rm -rf /)\r\n");
  EXPECT_TRUE(email.Text.empty());
  email.Attachment = {dir_.File("spam.eml"), dir_.File("a-very-long-file-name.txt")};
  ASSERT_EQ(email.SendMail(), kSuccessSuccess);

  EXPECT_EQ(*Recorded(),
            (std::vector<std::string>{
                "--cc", "desk@three.example", "--bcc", "hidden@four.example", "--subject",
                "Abuse from %IP%", "--body", "Template line\r\n--subject 'quoted' $(rm -rf /)\r\n",
                "--attach", dir_.File("spam.eml"), "--attach",
                dir_.File("a-very-long-file-name.txt"), "abuse@one.example", "abuse@two.example"}));
  // An entry that resolved now holds the resolved name; one that did not stays as given.
  EXPECT_EQ(email.Recipient,
            (std::vector<std::string>{"abuse@one.example,abuse@two.example", "nobody at all"}));
  EXPECT_EQ(email.CC, std::vector<std::string>{"Desk"});
  const HandoverMessage& sent = email.LastMessage();
  ASSERT_EQ(sent.recipients.size(), 3u);
  EXPECT_EQ(sent.recipients[2].name, "SMTP:hidden@four.example");
  EXPECT_EQ(sent.recipients[2].recipient_class, kMapiBcc);
  EXPECT_EQ(sent.send_flags, 0u);
  ASSERT_EQ(sent.files.size(), 2u);
  EXPECT_EQ(sent.files[1].name, "ile-name.txt");
  // A session opened by the send is closed by it.
  EXPECT_FALSE(email.LoggedOn());
}

TEST_F(MailHandoverTest, UnresolvableRecipientsLeaveTheAddressingToTheUser) {
  MailHandover email;
  email.Recipient = {"Abuse Desk", "[SMTP:"};
  email.Subject = "s";
  ASSERT_EQ(email.Logon(), kSuccessSuccess);
  EXPECT_EQ(email.SendMail(), kSuccessSuccess);
  EXPECT_EQ(*Recorded(), (std::vector<std::string>{"--subject", "s"}));
  EXPECT_EQ(email.LastMessage().send_flags, kMapiDialog);
  // The session opened before the send stays open.
  EXPECT_TRUE(email.LoggedOn());
  EXPECT_EQ(email.Logoff(), kSuccessSuccess);
  EXPECT_EQ(email.Logoff(), kSuccessSuccess);
}

TEST_F(MailHandoverTest, AMissingAttachmentStartsNothing) {
  dir_.Write("first.txt", "x");
  MailHandover email;
  email.Recipient = {"abuse@one.example"};
  email.Attachment = {dir_.File("first.txt"), dir_.File("second.txt")};
  EXPECT_EQ(email.SendMail(), kMapiEAttachmentNotFound);
  EXPECT_FALSE(Recorded());
  EXPECT_FALSE(email.LoggedOn());
}

TEST_F(MailHandoverTest, AFailingProgramIsAFailure) {
  ScopedEnv fail("HANDOVER_EXIT", "3");
  MailHandover email;
  email.Recipient = {"abuse@one.example"};
  EXPECT_EQ(email.SendMail(), kMapiEFailure);
  EXPECT_TRUE(Recorded());
}

TEST_F(MailHandoverTest, ClearEmptiesTheMessage) {
  MailHandover email;
  email.Recipient = {"a@b.example"};
  email.CC = email.Bcc = email.Attachment = {"x"};
  email.Subject = email.Text = "s";
  email.SetLongText("long");
  email.Acknowledge = true;
  email.Clear();
  EXPECT_TRUE(email.Recipient.empty() && email.CC.empty() && email.Bcc.empty() &&
              email.Attachment.empty() && email.Subject.empty() && email.Text.empty());
  EXPECT_FALSE(email.LongText());
  EXPECT_FALSE(email.Acknowledge);
}

TEST(ShortAttachmentNameTest, KeepsTwelveCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.txt", "report.txt"},
      {"twelve12.txt", "twelve12.txt"},
      {"longfilenamehere.txt", "namehere.txt"},
      {"report.message.eml", "message.eml"},
      {"averyveryverylongname", "verylongname"},
      {"abcdefghijklm.", "fghijklm."},
      {"abcdefgh.long.text.name", "ng.text.name"},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ShortAttachmentName(name), expected);
  }
}

}  // namespace
}  // namespace tattlo
