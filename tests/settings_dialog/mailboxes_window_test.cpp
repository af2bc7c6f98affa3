// The settings dialog's Mailboxes page, opened from the report window: accounts added, edited
// in their editor (with its checks and its Test through a fake folder listing), removed, and
// written into the machine file with OK.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "config/password.h"
#include "config/profile_file.h"
#include "report/report_window.h"
#include "settings_dialog/settings_form.h"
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

// Each test gets its own program, current and user folders, and a Tattlo.ini with one IMAP account
// whose password is stored scrambled. The window's folder listing is replaced by a lambda, so no
// server is contacted.
class MailboxesWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Written into the current folder, which cd_ has already made current before SetUp runs.
    current_.Write("VirusReport.txt", "Virus at %IP%\r\n");
    program_.Write("Tattlo.ini",
                   "[MailOptions]\nDefaultFromEMailAddress=me@example.org\n"
                   "[Mailbox1]\nKind=imap\nHost=imap.old.example\nPort=993\nSecurity=tls\n"
                   "User=me\nPasswordHex=" +
                       ScrambledHex("old-secret") + "\n");
    window_ = std::make_unique<ReportWindow>(program_.Path());
    // Records every account a Test hands over, so tests can check what the editor's fields turned
    // into, or that no Test ran at all.
    window_->ListFolders = [this](const MailboxAccount& account) {
      listed_.push_back(account);
      // Any password but "s3cret" throws, with the text the editor is expected to show.
      if (account.password != "s3cret") throw TattloError("The server refused the login.");
      return std::vector<MailboxFolder>{{"INBOX", '/', {}, 40, true},
                                        {"Junk", '/', {"\\Junk"}, 3, true}};
    };
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  // Opens the settings dialog on its Mailboxes page and hands it to `work`.
  void WithMailboxesPage(const std::function<void(QWidget*)>& work) {
    // The answer must be registered before the trigger, because the modal dialog returns control
    // only once it closes. The answered flag catches a trigger that opened no dialog.
    bool answered = false;
    AnswerNextDialog([&](QWidget* dialog) {
      answered = true;
      auto* tabs = Find<QTabWidget>(dialog, "tabsSettings");
      // Mailboxes is the last tab; the tab text is checked so that a reordering of tabs shows up
      // here.
      tabs->setCurrentIndex(tabs->count() - 1);
      EXPECT_EQ(tabs->tabText(tabs->currentIndex()), "Mailbo&xes");
      work(dialog);
    });
    Find<QAction>(window_.get(), "Settings1")->trigger();
    EXPECT_TRUE(answered);
  }

  // Clicks `button` of the settings dialog, which opens the mailbox editor, and hands the
  // editor to `edit`.
  static void WithEditor(QWidget* dialog, const char* button,
                         const std::function<void(QWidget*)>& edit) {
    bool answered = false;
    AnswerNextDialog([&](QWidget* editor) {
      answered = true;
      EXPECT_EQ(editor->objectName(), "dlgMailbox");
      edit(editor);
    });
    QTest::mouseClick(Find<QPushButton>(dialog, button), Qt::LeftButton);
    EXPECT_TRUE(answered);
  }

  static void Type(QWidget* dialog, const char* name, const QString& text) {
    // Sets the text only when Find returns a field.
    if (auto* edit = Find<QLineEdit>(dialog, name)) edit->setText(text);
  }

  static QStringList Items(QWidget* dialog) {
    QStringList items;
    auto* list = Find<QListWidget>(dialog, "lstMailboxes");
    // Item texts in row order, so the tests can check order as well as content.
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    return items;
  }

  TempDir program_;
  TempDir current_;
  TempDir user_;
  TempDir mail_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};
  ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", ""};  // never the user's own keyring
  ScopedCurrentDir cd_{current_.Path()};
  std::vector<MailboxAccount> listed_;
  std::unique_ptr<ReportWindow> window_;
};

TEST_F(MailboxesWindowTest, AccountsAreAddedCheckedTestedRemovedAndWrittenWithOk) {
  // A folder with both cur and new subfolders, which the local editor later takes as a Maildir.
  mail_.MakeDir("Junk");
  mail_.MakeDir("Junk/cur");
  mail_.MakeDir("Junk/new");
  WithMailboxesPage([&](QWidget* dialog) {
    // An account is shown as "user@host", two spaces, then its kind.
    EXPECT_EQ(Items(dialog), QStringList{"me@imap.old.example  (IMAP)"});

    WithEditor(dialog, "btnAddImap", [&](QWidget* editor) {
      auto* port = Find<QLineEdit>(editor, "edtMailboxPort");
      auto* security = Find<QComboBox>(editor, "cboMailboxSecurity");
      auto* note = Find<QLabel>(editor, "lblMailboxSecurityNote");
      // A new IMAP account starts with TLS on port 993 and the security note hidden; the note
      // appears only while "none" is chosen.
      EXPECT_EQ(port->text(), "993");
      EXPECT_FALSE(note->isVisibleTo(editor));
      // The port follows the security choice; "none" says what it costs.
      security->setCurrentIndex(security->findData(kImapSecurityStartTls));
      EXPECT_EQ(port->text(), "143");
      security->setCurrentIndex(security->findData(kImapSecurityNone));
      EXPECT_EQ(security->currentText(), kLabelNoSecurity);
      EXPECT_TRUE(note->isVisibleTo(editor));
      security->setCurrentIndex(security->findData(kImapSecurityTls));
      EXPECT_EQ(port->text(), "993");
      EXPECT_FALSE(note->isVisibleTo(editor));
      port->setText("10993");
      security->setCurrentIndex(security->findData(kImapSecurityStartTls));
      EXPECT_EQ(port->text(), "10993");  // the user's own port stays

      // OK with the host and login missing: the editor stays, saying what is missing.
      QTest::mouseClick(Find<QPushButton>(editor, "btnOK"), Qt::LeftButton);
      EXPECT_TRUE(editor->isVisible());
      EXPECT_TRUE(Find<QLabel>(editor, "errMailboxHost")->isVisibleTo(editor));
      EXPECT_TRUE(Find<QLabel>(editor, "errMailboxUser")->isVisibleTo(editor));
      // No Test has run yet, so the listing lambda has recorded nothing.
      EXPECT_TRUE(listed_.empty());

      // The blanks around the host are trimmed before the Test; the check on listed_ below shows
      // this.
      Type(editor, "edtMailboxHost", " imap.provider.example ");
      Type(editor, "edtMailboxUser", "reporter");
      Type(editor, "edtMailboxPassword", "wrong");
      auto* test = Find<QPushButton>(editor, "btnMailboxTest");
      auto* lines = Find<QPlainTextEdit>(editor, "memMailboxTest");
      // With "wrong" the lambda throws, so the Test shows the server's words and then the failed
      // verdict.
      QTest::mouseClick(test, Qt::LeftButton);
      EXPECT_TRUE(lines->toPlainText().contains("The server refused the login."));
      EXPECT_TRUE(lines->toPlainText().endsWith(kTextTestFailed));
      Type(editor, "edtMailboxPassword", "s3cret");
      QTest::mouseClick(test, Qt::LeftButton);
      EXPECT_TRUE(lines->toPlainText().contains(
          "lists 2 folders; the Junk folder is \"Junk\" (3 messages)."))
          << lines->toPlainText().toStdString();
      // Two Tests, two recorded accounts. The last one has the trimmed host, the user's own port
      // 10993, and STARTTLS, the security chosen last.
      ASSERT_EQ(listed_.size(), 2u);
      EXPECT_EQ(listed_.back().host, "imap.provider.example");
      EXPECT_EQ(listed_.back().port, 10993);
      EXPECT_EQ(listed_.back().security, kImapSecurityStartTls);
      Type(editor, "edtMailboxReported", "Junk/Done");
      QTest::mouseClick(Find<QPushButton>(editor, "btnOK"), Qt::LeftButton);
      EXPECT_FALSE(editor->isVisible());
    });

    WithEditor(dialog, "btnAddLocal", [&](QWidget* editor) {
      // The local editor has no host field at all.
      EXPECT_EQ(editor->findChild<QLineEdit*>("edtMailboxHost"), nullptr);
      auto* kind = Find<QComboBox>(editor, "cboMailboxKind");
      // mbox is chosen first, so a switch to Maildir after the path is typed can only come from
      // the folder's contents.
      kind->setCurrentIndex(kind->findData(static_cast<int>(MailboxKind::kMbox)));
      Type(editor, "edtMailboxPath", QString::fromStdString(mail_.File("Junk")));
      // A folder with cur/ and new/ is a Maildir, whatever was chosen before.
      EXPECT_EQ(kind->currentData().toInt(), static_cast<int>(MailboxKind::kMaildir));
      QTest::mouseClick(Find<QPushButton>(editor, "btnOK"), Qt::LeftButton);
    });

    auto* list = Find<QListWidget>(dialog, "lstMailboxes");
    // Row 0 is the account from the ini. Removing it leaves the two new accounts in the order they
    // were added.
    list->setCurrentRow(0);
    QTest::mouseClick(Find<QPushButton>(dialog, "btnRemoveMailbox"), Qt::LeftButton);
    EXPECT_EQ(Items(dialog),
              (QStringList{"reporter@imap.provider.example  (IMAP)",
                           QString::fromStdString(mail_.File("Junk")) + "  (Maildir)"}));
    // Only the dialog's OK writes the file; the third test shows that an editor's OK followed by
    // the dialog's Cancel leaves it unchanged.
    QTest::mouseClick(Find<QPushButton>(dialog, "btnOK"), Qt::LeftButton);
  });

  const std::string text = testing::ReadFile(program_.File("Tattlo.ini"));
  EXPECT_EQ(text.find("s3cret"), std::string::npos);  // never in clear
  const ProfileFile file = ProfileFile::Parse(text);
  // The remaining accounts are written again from Mailbox1, so the new IMAP account takes the
  // section the removed one had.
  EXPECT_EQ(file.ReadString("Mailbox1", "Host", ""), "imap.provider.example");
  EXPECT_EQ(file.ReadString("Mailbox1", "Port", ""), "10993");
  EXPECT_EQ(file.ReadString("Mailbox1", "Security", ""), "starttls");
  EXPECT_EQ(file.ReadString("Mailbox1", "ReportedFolder", ""), "Junk/Done");
  EXPECT_EQ(PasswordFromHex(file.ReadString("Mailbox1", "PasswordHex", "")), "s3cret");
  EXPECT_EQ(file.ReadString("Mailbox2", "Kind", ""), "maildir");
  EXPECT_EQ(file.ReadString("Mailbox2", "Path", ""), mail_.File("Junk"));
  // No third section is left behind by the removed account.
  EXPECT_EQ(file.ReadString("Mailbox3", "Kind", ""), "");
  struct stat st {};
  ASSERT_EQ(stat(program_.File("Tattlo.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds a scrambled password
  // In memory the password is held as typed; only the file holds it scrambled.
  ASSERT_EQ(window_->Form().Config().Mailboxes.size(), 2u);
  EXPECT_EQ(window_->Form().Config().Mailboxes[0].password, "s3cret");
}

// A local mailbox edited keeps what its editor does not show (a folder of reported messages
// written by hand).
TEST_F(MailboxesWindowTest, EditingALocalMailboxKeepsItsFolderOfReportedMessages) {
  mail_.MakeDir("Junk");
  mail_.MakeDir("Junk/cur");
  // The ini is replaced after the window was built, and LoadSettings reads it again so the dialog
  // shows the Maildir account. ReportedFolder has no field in the editor.
  program_.Write("Tattlo.ini",
                 "[MailOptions]\nDefaultFromEMailAddress=me@example.org\n"
                 "[Mailbox1]\nKind=maildir\nPath=" +
                     mail_.File("Junk") + "\nReportedFolder=.Done\n");
  window_->Form().Config().LoadSettings();
  WithMailboxesPage([&](QWidget* dialog) {
    WithEditor(dialog, "btnEditMailbox", [&](QWidget* editor) {
      EXPECT_EQ(Find<QLineEdit>(editor, "edtMailboxPath")->text().toStdString(),
                mail_.File("Junk"));
      // Only the name changes; the checks below show that the hand-written ReportedFolder survives
      // the save.
      Type(editor, "edtMailboxName", "Junk");
      QTest::mouseClick(Find<QPushButton>(editor, "btnOK"), Qt::LeftButton);
    });
    QTest::mouseClick(Find<QPushButton>(dialog, "btnOK"), Qt::LeftButton);
  });
  const ProfileFile file = ProfileFile::Load(program_.File("Tattlo.ini"));
  EXPECT_EQ(file.ReadString("Mailbox1", "Name", ""), "Junk");
  EXPECT_EQ(file.ReadString("Mailbox1", "ReportedFolder", ""), ".Done");
}

// An account opened again shows what was saved, its password too; Cancel keeps the file.
TEST_F(MailboxesWindowTest, EditShowsTheSavedAccountAndCancelKeepsTheFile) {
  // A copy of the file's bytes, compared with the file once the dialog has been cancelled.
  const std::string before = testing::ReadFile(program_.File("Tattlo.ini"));
  WithMailboxesPage([&](QWidget* dialog) {
    WithEditor(dialog, "btnEditMailbox", [&](QWidget* editor) {
      EXPECT_EQ(Find<QLineEdit>(editor, "edtMailboxHost")->text(), "imap.old.example");
      // The editor shows the password unscrambled from PasswordHex.
      EXPECT_EQ(Find<QLineEdit>(editor, "edtMailboxPassword")->text(), "old-secret");
      Type(editor, "edtMailboxName", "Old account");
      QTest::mouseClick(Find<QPushButton>(editor, "btnOK"), Qt::LeftButton);
    });
    // A named account is listed by its name instead of user@host.
    EXPECT_EQ(Items(dialog), QStringList{"Old account  (IMAP)"});
    QTest::mouseClick(Find<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
  });
  // Cancelling the dialog discards the editor's OK: the file stays byte for byte as it was.
  EXPECT_EQ(testing::ReadFile(program_.File("Tattlo.ini")), before);
}

}  // namespace
}  // namespace tattlo
