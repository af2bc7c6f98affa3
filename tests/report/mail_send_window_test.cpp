// Sending from the real window as a user does (Ctrl+S): through the desktop's mail program,
// a mail program that fails, and a server that offers no login when one is set; what the
// window shows and what TLMail.log says afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "config/password.h"
#include "mail/mail_handover.h"
#include "bulk/kept_messages.h"
#include "support/desktop_fixture.h"
#include "support/scripted_smtp_server.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::AnswerNextDialog;
using testing::Find;
using testing::ScopedEnv;

class MailSendWindowTest : public testing::DesktopFixture {
 protected:
  // The desktop with its registries at 127.9.61.x, handing reports to a stand-in mail
  // program that records its arguments and ends with `exit_status`.
  void StartWithMailProgram(int exit_status) {
    program_.Write("handover",
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done >> \"" +
                       program_.File("handover.log") + "\"\nexit " + std::to_string(exit_status) +
                       "\n");
    ::chmod(program_.File("handover").c_str(), 0755);
    handover_ = std::make_unique<ScopedEnv>(kHandoverVariable, program_.File("handover"));
    Start("UseMAPI=1\nHostAddress=mail.example.org\n");
  }

  void Start(const std::string& mail_options) {
    program_.Write("VirusReport.txt", "Dear abuse desk,\r\nthe relay %IP% sent this:\r\n");
    current_.Write("VirusReport.txt", "");
    StartDesktop(61, "[MailOptions]\n" + mail_options +
                         "DefaultFromEMailAddress=reporter@example.org\n"
                         "DefaultFromName=Abuse Reporter\n");
  }

  void PasteSpam() {
    Find<QPlainTextEdit>(window_.get(), "Memo1")
        ->setPlainText(QString::fromStdString(Fixture("relay/isp-chain.eml")));
  }

  // Ctrl+S; the text of the message box it shows, answered with OK.
  std::string SendAndAnswerTheBox() {
    std::string shown = "(no box)";
    AnswerNextDialog([&shown](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_NE(box, nullptr);
      shown = box->text().toStdString();
      if (const char* folder = std::getenv("TATTLO_SHOTS")) {
        box->grab().save(QString(folder) + "/send-failed-box.png");
      }
      box->accept();
    });
    // A closed box leaves no window active, and a shortcut reaches only the active one.
    QApplication::setActiveWindow(window_.get());
    QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier);
    return shown;
  }

  std::string Info() {
    return Find<QPlainTextEdit>(window_.get(), "DisplayMemo")->toPlainText().toStdString();
  }
  std::string Log() { return testing::ReadFile(program_.File("TLMail.log")); }
  Lines Kept() { return FindFiles(program_.File("UnProcessableSpam/"), kKeptFileMask); }

  void Shot(const char* name) {
    if (const char* folder = std::getenv("TATTLO_SHOTS")) {
      QTest::qWait(200);
      window_->grab().save(QString(folder) + "/" + name + ".png");
    }
  }

  std::unique_ptr<ScopedEnv> handover_;
};

TEST_F(MailSendWindowTest, TheMailProgramGetsTheRelayAndTheWindowSaysItWasHandedOver) {
  StartWithMailProgram(0);
  if (!registries_) return;
  PasteSpam();
  QTest::keyClick(window_.get(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_EQ(Find<QComboBox>(window_.get(), "edtEMail")->currentText(), "abuse@bulk.example");
  Find<QLineEdit>(window_.get(), "edtSubj")->setText("Abuse from %IP%");

  QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(window_->Sender().LastOutcome(), SendOutcome::kAccepted);
  EXPECT_EQ(Info(), kTextHandedOver);
  EXPECT_EQ(window_->StatusText(), kTextHandedOver);
  const std::string handed = testing::ReadFile(program_.File("handover.log"));
  EXPECT_NE(handed.find(std::string("--subject\n--\nAbuse from ") + kRelay + "\n--\n"),
            std::string::npos)
      << handed;
  EXPECT_NE(handed.find(std::string("--body\n--\nDear abuse desk,\r\nthe relay ") + kRelay +
                        " sent this:\r\nReturn-Path:"),
            std::string::npos)
      << handed;
  EXPECT_EQ(handed.find("%IP%"), std::string::npos);
  EXPECT_NE(Log().find("\r\nHanded over to the mail program\r\n---"), std::string::npos) << Log();
  Shot("handed-over");
}

// The mail program fails: a box names its error, the window and the report stay, the
// message is kept and the log says it was not sent.
TEST_F(MailSendWindowTest, AFailedHandOverKeepsTheWindowAndTheReport) {
  StartWithMailProgram(4);
  if (!registries_) return;
  PasteSpam();
  const QString message = Find<QPlainTextEdit>(window_.get(), "Memo1")->toPlainText();
  Find<QComboBox>(window_.get(), "edtEMail")->setEditText("abuse@bulk.example");
  const std::string why = "The mail program " + program_.File("handover") +
                          " ended with status 4: it could not pass the mail on.";

  ASSERT_EQ(Kept().size(), 0u);
  // The box names the file the message is now kept in.
  std::string box = SendAndAnswerTheBox();
  ASSERT_EQ(Kept().size(), 1u);
  const std::string kept = window_->Sender().LastKeptFile();
  EXPECT_EQ(box, std::string(kTextMapiSendFailed) + ": " + why + "\nThe message is kept in " +
                     kept + ".");
  EXPECT_EQ(window_->Sender().LastOutcome(), SendOutcome::kHandoverFailed);
  QTest::qWait(100);  // a close asked for by the command would have come by now
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(Find<QPlainTextEdit>(window_.get(), "Memo1")->toPlainText(), message);
  EXPECT_EQ(Find<QComboBox>(window_.get(), "edtEMail")->currentText(), "abuse@bulk.example");
  EXPECT_EQ(Info(), why + "\nNot sent: the mail program could not take the report: " +
                        why.substr(0, why.size() - 1) + "; the message is kept in " + kept);
  EXPECT_EQ(window_->StatusText(), SplitLines(Info()).back());
  EXPECT_NE(Log().find("\r\nNot sent: " + why + "\r\n---"), std::string::npos) << Log();
  Shot("handover-failed");

  // Sending again is possible at once, and asks the mail program again.
  box = SendAndAnswerTheBox();
  EXPECT_TRUE(box.starts_with(std::string(kTextMapiSendFailed) + ": " + why)) << box;
  EXPECT_EQ(Kept().size(), 2u);
}

// With the login on and a server that offers no AUTH (nor STARTTLS), the report is not
// sent: the box, the reason in the info lines, the message kept, the log entry.
TEST_F(MailSendWindowTest, ALoginThatTheServerDoesNotOfferFailsTheSend) {
  testing::SmtpScript script;
  script.ehlo = "250-bare.test\r\n250 8BITMIME\r\n";
  testing::ScriptedSmtpServer server("127.9.62.1", script);
  Start("HostAddress=127.9.62.1\nPort=" + std::to_string(server.Port()) +
        "\nAuthentication=1\nEMailLoginID=reporter\nEMailPassword=" +
        EncryptText("secret", kPasswordKey) + "\n");
  if (!registries_) return;
  PasteSpam();
  Find<QComboBox>(window_.get(), "edtEMail")->setEditText("abuse@bulk.example");

  const std::string box = SendAndAnswerTheBox();
  EXPECT_TRUE(
      box.starts_with("Not sent: the mail settings ask for what the SMTP server "
                      "127.9.62.1, port " +
                      std::to_string(server.Port()) + ", does not offer.\n"))
      << box;
  EXPECT_EQ(window_->Sender().LastOutcome(), SendOutcome::kKept);
  const std::string why =
      "The SMTP server 127.9.62.1 offers no login: its answer to EHLO names no AUTH mechanism, "
      "and it offers no STARTTLS. The setting MailOptions.Authentication=1 asks for one, so "
      "nothing was sent; turn the login off if the server takes mail without it.";
  EXPECT_NE(Info().find("\n" + why + "\n"), std::string::npos) << Info();
  const testing::SmtpTranscript transcript = server.Transcript();
  EXPECT_EQ(std::find(transcript.commands.begin(), transcript.commands.end(),
                      "MAIL FROM:<reporter@example.org>"),
            transcript.commands.end());
  EXPECT_EQ(Kept().size(), 1u);
  EXPECT_NE(Log().find("\r\nNot sent: " + why + "\r\n---"), std::string::npos) << Log();
  Shot("no-login");
}

}  // namespace
}  // namespace tattlo
