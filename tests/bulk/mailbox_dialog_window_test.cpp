// Mail > "Report a mailbox..." through the real report window and dialog: an account's folder
// tree with the Junk folder chosen, the location Report hands to the window, the local mailboxes
// of the home folder and a picked mbox file, and a server that lists nothing or refuses.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "bulk/bulk_report.h"
#include "bulk/mailbox_form.h"
#include "report/report_window.h"
#include "support/desktop_fixture.h"
#include "support/temp_dir.h"
#include "text/errors.h"

namespace tattlo {
namespace {

using testing::AnswerNextDialog;
using testing::Find;
using testing::ScopedCurrentDir;
using testing::ScopedEnv;
using testing::TempDir;

class MailboxDialogWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    current_.Write("VirusReport.txt", "Virus at %IP%\r\n");
    for (const char* sub : {"Maildir", "Maildir/.Junk", "Maildir/.Junk/cur", "Maildir/.Junk/new"}) {
      home_.MakeDir(sub);
    }
    home_.Write("Maildir/.Junk/new/1.host", "Subject: a\n\nx\n");
    program_.Write("Tattlo.ini",
                   "[Mailbox1]\nKind=imap\nName=Gmail\nHost=imap.gmail.com\nPort=993\n"
                   "Security=tls\nUser=reporter@gmail.com\n");
    window_ = std::make_unique<ReportWindow>(program_.Path());
    window_->ListFolders = [this](const MailboxAccount& account) {
      asked_.push_back(account.host);
      return listing_(account);
    };
    run_mailbox_ = window_->ReportMailbox;
    window_->ReportMailbox = [this](const SourceLocation& location) {
      reported_.push_back(location);
    };
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  // Opens the dialog, waits until its first mailbox is chosen, and hands it to `work`.
  void WithDialog(const std::function<void(QWidget*)>& work) {
    bool answered = false;
    AnswerNextDialog([&](QWidget* dialog) {
      answered = true;
      EXPECT_EQ(dialog->objectName(), "dlgReportMailbox");
      auto* list = Find<QListWidget>(dialog, "lstMailboxes");
      QTRY_COMPARE(list->currentRow(), 0);
      work(dialog);
      if (dialog->isVisible())
        QTest::mouseClick(Find<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
    });
    QAction* action = Find<QAction>(window_.get(), "Reportmailbox1");
    EXPECT_EQ(action->text(), "Report a &mailbox...");
    action->trigger();
    EXPECT_TRUE(answered);
  }

  static QString Current(QWidget* dialog) {
    QTreeWidgetItem* item = Find<QTreeWidget>(dialog, "treFolders")->currentItem();
    return item ? item->data(0, Qt::UserRole).toString() : QString();
  }

  TempDir program_;
  TempDir current_;
  TempDir user_;
  TempDir home_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};
  ScopedEnv home_env_{"HOME", home_.Path()};
  ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", ""};
  ScopedCurrentDir cd_{current_.Path()};
  FolderLister listing_ = [](const MailboxAccount&) {
    return std::vector<MailboxFolder>{{"INBOX", '/', {}, 40, true},
                                      {"[Gmail]", '/', {"\\Noselect"}, {}, false},
                                      {"[Gmail]/Sent Mail", '/', {"\\Sent"}, 7, true},
                                      {"[Gmail]/Spam", '/', {"\\Junk"}, 5, true}};
  };
  std::vector<std::string> asked_;
  std::vector<SourceLocation> reported_;
  std::function<void(const SourceLocation&)> run_mailbox_;  // the window's own: a bulk run
  std::unique_ptr<ReportWindow> window_;
};

TEST_F(MailboxDialogWindowTest, AnAccountShowsItsFolderTreeWithJunkChosenAndReportGivesItsPlace) {
  WithDialog([&](QWidget* dialog) {
    EXPECT_EQ(asked_, std::vector<std::string>{"imap.gmail.com"});
    auto* tree = Find<QTreeWidget>(dialog, "treFolders");
    EXPECT_EQ(Current(dialog), "[Gmail]/Spam");
    // The tree follows the server's delimiter; the Junk folder's branch comes first.
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(0)->data(0, Qt::UserRole).toString(), "[Gmail]");
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 2);
    EXPECT_FALSE(tree->topLevelItem(0)->flags() & Qt::ItemIsSelectable);
    EXPECT_EQ(Find<QLabel>(dialog, "lblMessageCount")->text(), "5 messages in [Gmail]/Spam");
    EXPECT_FALSE(Find<QLabel>(dialog, "lblMailboxError")->isVisibleTo(dialog));
    auto* reported = Find<QLineEdit>(dialog, "edtReportedFolder");
    EXPECT_EQ(reported->text(), "[Gmail]/Spam/Reported");
    // Where reported messages go can be changed; flagging only moves nothing.
    reported->setFocus();
    reported->selectAll();
    QTest::keyClicks(reported, "[Gmail]/Reported");
    auto* flag_only = Find<QCheckBox>(dialog, "chkFlagOnly");
    flag_only->setChecked(true);
    EXPECT_FALSE(reported->isEnabled());
    flag_only->setChecked(false);
    QTest::mouseClick(Find<QPushButton>(dialog, "btnReport"), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
  });
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_EQ(reported_[0].kind, SourceKind::kImap);
  EXPECT_EQ(reported_[0].account.user, "reporter@gmail.com");
  EXPECT_EQ(reported_[0].account.folder, "[Gmail]/Spam");
  EXPECT_EQ(reported_[0].account.reported_folder, "[Gmail]/Reported");
  EXPECT_FALSE(reported_[0].account.flag_only);
}

// What keeps an account from being reported stands in the dialog, which stays open with
// Report off; the user may still pick another mailbox.
TEST_F(MailboxDialogWindowTest, AServerThatListsNothingOrRefusesIsSaidInTheDialog) {
  struct Case {
    const char* what;
    FolderLister lister;
    std::string error;
  };
  const Case cases[] = {
      {"no folders", [](const MailboxAccount&) { return std::vector<MailboxFolder>{}; },
       kTextNoFolders},
      {"the login refused",
       [](const MailboxAccount&) -> std::vector<MailboxFolder> {
         throw TattloError(
             "imap.gmail.com, port 993, refused the login: NO [AUTHENTICATIONFAILED]");
       },
       "imap.gmail.com, port 993, refused the login: NO [AUTHENTICATIONFAILED]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    listing_ = c.lister;
    WithDialog([&](QWidget* dialog) {
      auto* error = Find<QLabel>(dialog, "lblMailboxError");
      EXPECT_TRUE(error->isVisibleTo(dialog));
      EXPECT_EQ(error->text().toStdString(), c.error);
      EXPECT_FALSE(Find<QPushButton>(dialog, "btnReport")->isEnabled());
      QTest::keyClick(dialog, Qt::Key_Return);
      EXPECT_TRUE(dialog->isVisible());
      // The home folder's Maildir is offered below the account, and can be reported.
      auto* list = Find<QListWidget>(dialog, "lstMailboxes");
      ASSERT_EQ(list->count(), 2);
      list->setCurrentRow(1);
      EXPECT_FALSE(error->isVisibleTo(dialog));
      EXPECT_TRUE(Find<QPushButton>(dialog, "btnReport")->isEnabled());
    });
  }
  EXPECT_TRUE(reported_.empty());
}

TEST_F(MailboxDialogWindowTest, LocalMailboxesAreOfferedAndPicked) {
  home_.Write("spam.mbox", "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: a\n\nx\n");
  WithDialog([&](QWidget* dialog) {
    auto* list = Find<QListWidget>(dialog, "lstMailboxes");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->text().toStdString(), home_.File("Maildir/.Junk") + "  (Maildir)");
    list->setCurrentRow(1);
    EXPECT_FALSE(Find<QTreeWidget>(dialog, "treFolders")->isVisibleTo(dialog));
    EXPECT_EQ(Find<QLabel>(dialog, "lblMessageCount")->text(), "1 message");
    EXPECT_EQ(Find<QLineEdit>(dialog, "edtReportedFolder")->text(), ".Reported");

    // An mbox picked with the file dialog joins the list, chosen.
    bool picked = false;
    AnswerNextDialog([&](QWidget* picker_widget) {
      picked = true;
      auto* picker = qobject_cast<QFileDialog*>(picker_widget);
      ASSERT_NE(picker, nullptr);
      auto* name = picker->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(name, nullptr);
      name->setText(QString::fromStdString(home_.File("spam.mbox")));
      QMetaObject::invokeMethod(picker, "accept", Qt::DirectConnection);
    });
    QTest::mouseClick(Find<QPushButton>(dialog, "btnPickMbox"), Qt::LeftButton);
    ASSERT_TRUE(picked);
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->currentRow(), 2);
    EXPECT_FALSE(Find<QLineEdit>(dialog, "edtReportedFolder")->isEnabled());
    EXPECT_TRUE(Find<QLabel>(dialog, "lblReportedNote")->isVisibleTo(dialog));
    QTest::mouseClick(Find<QPushButton>(dialog, "btnReport"), Qt::LeftButton);
  });
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_EQ(reported_[0].kind, SourceKind::kMbox);
  EXPECT_EQ(reported_[0].path, home_.File("spam.mbox"));
}

// Report hands the location to the window's bulk run, which ends with its counts line in the
// status line as a folder run does.
TEST_F(MailboxDialogWindowTest, ReportStartsTheWindowsBulkRun) {
  window_->ReportMailbox = run_mailbox_;
  WithDialog([&](QWidget* dialog) {
    Find<QListWidget>(dialog, "lstMailboxes")->setCurrentRow(1);
    QTest::mouseClick(Find<QPushButton>(dialog, "btnReport"), Qt::LeftButton);
  });
  QTRY_VERIFY(!window_->Bulk().Active());
  const std::string status = window_->StatusText();
  EXPECT_TRUE(status.starts_with(kTextFinishedBulkWith) || status.starts_with(kTextBulkStopped))
      << status;
}

}  // namespace
}  // namespace tattlo
