// Find and Send as a person uses them: a Send pressed while a Find still waits on the
// registries, a message changed after its Find, what the status line says when a Find finds
// nothing, and Escape during a bulk run. Real windows, registries and an SMTP server on
// loopback.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include "bulk/bulk_report.h"
#include "report/report_form.h"
#include "support/aiosmtpd_peer.h"
#include "support/desktop_fixture.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::AnswerNextDialog;
using testing::Find;
using testing::TempDir;

class FindSendWindowTest : public testing::DesktopFixture {
 protected:
  // The desktop with its registries at 127.9.<third_part>.x and the SMTP server at
  // 127.9.75.1; `options` are lines of the machine settings' [Options] section.
  bool Start(int third_part, const std::string& options = "") {
    server_ = std::make_unique<AiosmtpdServer>("127.9.75.1", 25);
    if (!server_->Running()) return false;
    program_.Write("VirusReport.txt", "Dear abuse desk,\r\nthe relay %IP% sent this:\r\n");
    StartDesktop(third_part, options +
                                 "[MailOptions]\nHostAddress=127.9.75.1\n"
                                 "DefaultFromEMailAddress=reporter@example.org\n");
    return registries_ != nullptr;
  }
  void Paste(const std::string& text) {
    Find<QPlainTextEdit>(window_.get(), "Memo1")->setPlainText(QString::fromStdString(text));
  }
  std::string Recipients() {
    return Find<QComboBox>(window_.get(), "edtEMail")->currentText().toStdString();
  }

  // Ctrl+S with the question it asks answered: the question's text.
  std::string SendAnswering(QMessageBox::StandardButton answer) {
    std::string asked;
    AnswerNextDialog([&asked, answer](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_NE(box, nullptr);
      asked = box->text().toStdString();
      box->button(answer)->click();
    });
    // The window is active again once the box of the turn before has gone.
    QApplication::setActiveWindow(window_.get());
    QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier);
    return asked;
  }

  std::unique_ptr<AiosmtpdServer> server_;
};

// The registries take a second and a half to answer: Ctrl+S and Ctrl+F pressed meanwhile
// are refused with a status text, and nothing goes to the recipients of the last message.
TEST_F(FindSendWindowTest, SendDuringAFindIsRefusedAndSaysWhy) {
  if (!Start(71)) GTEST_SKIP() << "needs aiosmtpd and port 43 on loopback";
  Paste(Fixture("relay/isp-chain.eml"));
  registries_->ripe.Delay(std::string("-r ") + kRelay, 1500);
  std::string said_to_send, said_to_find;
  QTimer::singleShot(300, [&] {
    QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier);
    said_to_send = window_->StatusText();
    QTest::keyClick(window_.get(), Qt::Key_F, Qt::ControlModifier);
    said_to_find = window_->StatusText();
  });
  QTest::keyClick(window_.get(), Qt::Key_F, Qt::ControlModifier);  // returns with the answer

  EXPECT_EQ(said_to_send, kTextSearchRunning);
  EXPECT_EQ(said_to_find, kTextSearchRunning);
  EXPECT_EQ(Recipients(), "abuse@bulk.example");
  EXPECT_EQ(window_->StatusText(), std::string("Found 1 complaint address for ") + kRelay + " (RIPE)");
  EXPECT_TRUE(server_->Messages().empty());
  EXPECT_FALSE(FileExists(program_.File("TLMail.log")));
}

// A new message pasted after the Find: the found recipients belong to the old one, so the
// send asks first; No sends nothing, Yes sends the new message with its own relay.
TEST_F(FindSendWindowTest, ASendAfterTheMessageChangedAsksFirst) {
  if (!Start(72)) GTEST_SKIP() << "needs aiosmtpd and port 43 on loopback";
  Paste(Fixture("relay/isp-chain.eml"));
  QTest::keyClick(window_.get(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_EQ(Recipients(), "abuse@bulk.example");
  Paste(Fixture("relay/isp-chain.eml") + "\nP.S. another message body\n");

  for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
    EXPECT_EQ(SendAnswering(answer), kTextFoundForAnotherMessage);
    if (answer == QMessageBox::No) {
      EXPECT_EQ(window_->StatusText(), kTextNothingSent);
      EXPECT_TRUE(server_->Messages().empty());
    }
  }
  EXPECT_EQ(window_->Sender().LastOutcome(), SendOutcome::kAccepted);
  ASSERT_EQ(server_->Messages().size(), 1u);
  const testing::ReadBack back = testing::ReadBackMessage(server_->Messages()[0].path);
  EXPECT_NE(back.body.find("P.S. another message body"), std::string::npos);

  // Recipients typed by the user are theirs: no question.
  Find<QComboBox>(window_.get(), "edtEMail")->setEditText("desk@own-choice.example");
  Paste(Fixture("relay/isp-chain.eml") + "\nA third text\n");
  QApplication::setActiveWindow(window_.get());
  QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(server_->Messages().size(), 2u);
}

// With the repeat guard on, sending a message reported before asks, naming that report's
// date and recipients: No sends nothing and says so, Yes sends it again.
TEST_F(FindSendWindowTest, TheRepeatGuardAsksBeforeAMessageGoesAgain) {
  if (!Start(76, "RepeatGuard=1\n")) GTEST_SKIP() << "needs aiosmtpd and port 43 on loopback";
  Paste(Fixture("relay/isp-chain.eml"));
  QTest::keyClick(window_.get(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_EQ(Recipients(), "abuse@bulk.example");
  QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier);
  ASSERT_EQ(server_->Messages().size(), 1u);

  for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
    const std::string asked = SendAnswering(answer);
    EXPECT_TRUE(asked.starts_with("This message was reported on ")) << asked;
    EXPECT_TRUE(asked.ends_with(" to abuse@bulk.example. Send the report again?")) << asked;
    if (answer == QMessageBox::No) {
      EXPECT_EQ(window_->StatusText(), kTextNotSentAgain);
      EXPECT_EQ(server_->Messages().size(), 1u);
    }
  }
  EXPECT_EQ(server_->Messages().size(), 2u);
  // Yes sent it: the status line says so, not what the No before it said.
  EXPECT_TRUE(window_->StatusText().starts_with("Report sent to abuse@bulk.example (250"))
      << window_->StatusText();
}

// What a Find that finds nothing says: no relay, a registry that cannot be reached, and
// registries that answer without an address.
TEST_F(FindSendWindowTest, AFindThatFindsNothingSaysWhy) {
  if (!Start(73)) GTEST_SKIP() << "needs aiosmtpd and port 43 on loopback";
  Paste("Subject: no headers to walk\r\n\r\nbody\r\n");
  QTest::keyClick(window_.get(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(window_->StatusText(), "No relay found in the headers");

  Paste(Fixture("relay/isp-chain.eml"));
  registries_->ripe.DefaultAnswer("% nothing here\n");
  registries_->ripe.Answer(std::string("-a ") + kRelay, "% nothing here\n");
  QTest::keyClick(window_.get(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(Recipients(), "");
  EXPECT_EQ(window_->StatusText(),
            std::string("No complaint address found for ") + kRelay + ": the registries gave none");

  window_->Session().Config().RipeWhoisHost = "127.9.73.99";  // nothing listens there
  QTest::keyClick(window_.get(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(window_->StatusText(), std::string("No complaint address found for ") + kRelay +
                                       ": 127.9.73.99:43 refused the connection.");
}

// Escape while a paused run waits for its Send: the run ends, the loaded message and the
// rest stay in the folder, and the status line counts them.
TEST_F(FindSendWindowTest, EscapeStopsABulkRun) {
  if (!Start(74, "PauseBulkReporting=1\n")) {
    GTEST_SKIP() << "needs aiosmtpd and port 43 on loopback";
  }
  TempDir folder;
  for (const char* name : {"a.eml", "b.eml", "c.eml"}) {
    folder.Write(name, Fixture("relay/isp-chain.eml"));
  }
  auto* stop = Find<QAction>(window_.get(), "StopBulk1");
  ASSERT_NE(stop, nullptr);
  EXPECT_FALSE(stop->isEnabled());
  window_->Bulk().Start(folder.Path());
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return window_->StatusText() == std::string(kTextPressSend) + kRelay;
  })) << window_->StatusText();
  EXPECT_TRUE(stop->isEnabled());
  EXPECT_FALSE(Find<QProgressBar>(window_.get(), "BulkProgress")->toolTip().isEmpty());

  QTest::keyClick(window_.get(), Qt::Key_Escape);
  EXPECT_FALSE(window_->Bulk().Active());
  EXPECT_EQ(window_->StatusText(),
            std::string(kTextBulkStopped) + ": 0 sent, 0 kept, 0 skipped, 3 left.");
  EXPECT_EQ(FindFiles(folder.Path(), "*.eml").size(), 3u);
  EXPECT_TRUE(server_->Messages().empty());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !stop->isEnabled(); }));
}

// A person pastes the next spam over the last one (Ctrl+A, Ctrl+V): the addresses found for
// the last one go, and the info lines say why, so Send cannot take them to the new one.
TEST_F(FindSendWindowTest, APastedMessageClearsTheRecipientsOfThePreviousOne) {
  if (!Start(79)) GTEST_SKIP() << "needs aiosmtpd and port 43 on loopback";
  Paste(Fixture("relay/isp-chain.eml"));
  QTest::keyClick(window_.get(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_EQ(Recipients(), "abuse@bulk.example");

  auto* memo = Find<QPlainTextEdit>(window_.get(), "Memo1");
  memo->setFocus();
  QApplication::clipboard()->setText(
      "Received: from other.example ([203.0.113.9])\n"
      "\tby mx.isp.example; Sun, 13 Dec 2026 10:00:00 +0000\nSubject: next\n\nBuy\n");
  QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Recipients().empty(); }));
  const QString info = Find<QPlainTextEdit>(window_.get(), "DisplayMemo")->toPlainText();
  EXPECT_TRUE(info.contains("previous message were cleared")) << info.toStdString();
}

}  // namespace
}  // namespace tattlo
