// The report window's find, exclusion-list and Trovela commands, run as the user runs them:
// shortcuts, toolbar buttons and menu items of the real window.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "investigate/investigation.h"
#include "support/desktop_fixture.h"

namespace tattlo {
namespace {

using testing::AnswerNextDialog;
using testing::Find;

class ReportCommandsTest : public testing::DesktopFixture {
 protected:
  void Paste(const std::string& message) {
    Find<QPlainTextEdit>(window_.get(), "Memo1")->setPlainText(QString::fromStdString(message));
  }
  std::string Recipients() {
    return Find<QComboBox>(window_.get(), "edtEMail")->currentText().toStdString();
  }
  std::string Status() { return window_->StatusText(); }
};

TEST_F(ReportCommandsTest, FindAndFindHarderFillTheRecipientsField) {
  StartDesktop(11);
  if (!registries_) return;

  // No relay in a fresh window: the lookup still runs, with an empty address.
  Paste("Subject: hello\n\nno headers\n");
  QTest::keyClick(window_.get(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(Recipients(), "");
  EXPECT_EQ(Status(), "No relay found in the headers");

  Paste(Fixture("relay/isp-chain.eml"));
  QTest::keyClick(window_.get(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(Recipients(), "abuse@bulk.example");
  EXPECT_EQ(Status(), std::string("Found 1 complaint address for ") + kRelay + " (RIPE)");

  QTest::keyClick(window_.get(), Qt::Key_F3);
  EXPECT_EQ(Recipients(), "abuse@bulk.example,noc@bulk.example");

  Trigger(window_.get(), "tbFindComplaintEmails");
  EXPECT_EQ(Recipients(), "abuse@bulk.example");
  Trigger(window_.get(), "tbFindHarder");
  EXPECT_EQ(Recipients(), "abuse@bulk.example,noc@bulk.example");

  // The searches used the session's investigation service: no window was made for them.
  EXPECT_EQ(host_->Current(), nullptr);
  EXPECT_EQ(host_->Created(), 0);
}

TEST_F(ReportCommandsTest, InvestigateShowsTheInvestigationWindowWithTheRelay) {
  StartDesktop(12);
  if (!registries_) return;
  Paste(Fixture("relay/isp-chain.eml"));
  Trigger(window_.get(), "tbTrovela");
  InvestigationWindow* investigation_window = host_->Current();
  ASSERT_NE(investigation_window, nullptr);
  EXPECT_TRUE(investigation_window->isVisible());
  EXPECT_EQ(investigation_window->windowTitle(), "Investigate an address");
  EXPECT_EQ(Find<QLineEdit>(investigation_window, "edUrl")->text().toStdString(), kRelay);
  EXPECT_EQ(window_->Session().LastRelay(), kRelay);

  // The menu item runs the same command; the window is not created twice.
  Paste("");
  Trigger(window_.get(), "Trovela1");
  EXPECT_EQ(host_->Current(), investigation_window);
  EXPECT_EQ(Find<QLineEdit>(investigation_window, "edUrl")->text(), "");
}

TEST_F(ReportCommandsTest, ExclusionListCommandsPurgeTheCacheAndWriteTheFiles) {
  StartDesktop(13);
  if (!registries_) return;
  registries_->ripe.Answer(std::string("-r ") + kRelay,
                           "abuse-mailbox: abuse@bulk.example\nabuse-mailbox: spam@bulk.example\n");
  Paste(Fixture("relay/isp-chain.eml"));
  Trigger(window_.get(), "Findcomplaintemails1");
  ASSERT_EQ(contact_cache_->FindRow(kRelay)->EMails, "abuse@bulk.example,spam@bulk.example");

  AnswerNextDialog([](QWidget* dialog) {
    auto* input = qobject_cast<QInputDialog*>(dialog);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->windowTitle(), "Blacklist EMail");
    EXPECT_EQ(input->labelText(), "Enter EMail address to blacklist");
    input->setTextValue("Spam@bulk.example");
    input->accept();
  });
  QTest::keyClick(window_.get(), Qt::Key_A, Qt::AltModifier);
  EXPECT_EQ(contact_cache_->FindRow(kRelay)->EMails, "abuse@bulk.example");
  EXPECT_EQ(program_.Read("EmailBlacklist.txt"), "Spam@bulk.example\r\n");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // A cancelled box changes nothing.
  AnswerNextDialog([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
  Trigger(window_.get(), "Addtoblocklist1");
  EXPECT_EQ(program_.Read("EmailBlocklist.txt"), "");
  EXPECT_EQ(contact_cache_->FindRow(kRelay)->EMails, "abuse@bulk.example");

  // The hidden command purges every address of both files.
  program_.Write("EmailBlocklist.txt", "abuse@bulk.example\r\n");
  Trigger(window_.get(), "Applyblacklist1");
  EXPECT_EQ(contact_cache_->FindRow(kRelay)->EMails, "");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace tattlo
