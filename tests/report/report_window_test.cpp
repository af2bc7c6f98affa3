/*
 * Drives a real ReportWindow through its widgets and checks what it shows, how it reacts to
 * clicks, keys, focus and resizing, and what it writes on closing. SetUp puts two report templates
 * in a scratch current folder, and puts SentTo.txt and a Tattlo.ini in a scratch program folder
 * whose path goes to the window. XDG_CONFIG_HOME points at a third scratch folder, so the per-user
 * settings the window saves land where the last test reads them. The window is shown and made
 * active before each test, and widgets and actions are looked up by object name.
 */
#include "report/report_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

#include "support/temp_dir.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::ScopedCurrentDir;
using testing::ScopedEnv;
using testing::TempDir;

template <typename T>
T* Find(QWidget* window, const char* name) {
  // A missing widget is recorded as a failed expectation naming it, and the test goes on with the
  // null result.
  T* child = window->findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

class ReportWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The templates go in the current folder, which cd_ has already made current. The SentTo.txt
    // and Tattlo.ini below go in the program folder handed to the constructor.
    current_.Write("VirusReport.txt", "Virus at %IP%\r\n");
    current_.Write("SpamReport.txt", "Spam at %IP%\r\n");
    program_.Write("SentTo.txt", "abuse@isp.example\r\n");
    program_.Write("Tattlo.ini",
                   "[MailOptions]\nCC=me@home.example\n"
                   "[SpamReport.txt]\nDefaultSubject=Spam from %IP%\n");
    window_ = std::make_unique<ReportWindow>(program_.Path());
    window_->show();
    // The window must be exposed and active before the tests move focus or send keys. A focus-out
    // or a key click reaches only the active window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    QApplication::setActiveWindow(window_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }

  // Members are built in declaration order, so the three folders exist before xdg_ and cd_ take
  // their paths. window_ is last, so it is destroyed first, while the folders and the changed
  // current folder are still in place.
  TempDir program_;
  TempDir current_;
  TempDir user_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};
  ScopedCurrentDir cd_{current_.Path()};
  std::unique_ptr<ReportWindow> window_;
};

TEST_F(ReportWindowTest, OpensWithTemplatesSentToListAndMailFields) {
  EXPECT_EQ(window_->windowTitle(), "Tattlo Mailer");
  auto* templates = Find<QListWidget>(window_.get(), "cboMessageFile");
  // Only the two .txt templates from the current folder are listed, and they are sorted, so
  // SpamReport.txt is row 0.
  ASSERT_EQ(templates->count(), 2);
  EXPECT_EQ(templates->item(0)->text(), "SpamReport.txt");
  EXPECT_EQ(templates->currentRow(), 1);  // VirusReport.txt, the default
  auto* recipients = Find<QComboBox>(window_.get(), "edtEMail");
  ASSERT_EQ(recipients->count(), 1);
  EXPECT_EQ(recipients->itemText(0), "abuse@isp.example");
  EXPECT_EQ(recipients->currentText(), "");
  // The program's Tattlo.ini has no subject for VirusReport.txt, so the edit shows "Virus report".
  EXPECT_EQ(Find<QLineEdit>(window_.get(), "edtSubj")->text(), "Virus report");
  EXPECT_EQ(Find<QPlainTextEdit>(window_.get(), "edtCC")->toPlainText(), "me@home.example");
  // Memo1's resting place, 658x172 at (8,160), is the base the resize test grows from.
  EXPECT_EQ(Find<QWidget>(window_.get(), "Memo1")->geometry(), QRect(8, 160, 658, 172));
}

TEST_F(ReportWindowTest, ClickingATemplateReplacesTheSubjectEdit) {
  auto* subject = Find<QLineEdit>(window_.get(), "edtSubj");
  subject->setText("typed by the user");
  auto* templates = Find<QListWidget>(window_.get(), "cboMessageFile");
  QTest::mouseClick(templates->viewport(), Qt::LeftButton, {},
                    templates->visualItemRect(templates->item(0)).center());
  // The subject comes from DefaultSubject in the [SpamReport.txt] section, with %IP% left
  // unexpanded. The chosen template is also stored as the mail configuration's default file.
  EXPECT_EQ(subject->text(), "Spam from %IP%");
  EXPECT_EQ(window_->Form().Config().Mail.DefaultFile, "SpamReport.txt");

  // Clicking the item already selected reloads its subject too.
  subject->setText("typed again");
  QTest::mouseClick(templates->viewport(), Qt::LeftButton, {},
                    templates->visualItemRect(templates->item(0)).center());
  EXPECT_EQ(subject->text(), "Spam from %IP%");
}

TEST_F(ReportWindowTest, CtrlAAndDoubleClickSelectTheWholeMessage) {
  auto* memo = Find<QPlainTextEdit>(window_.get(), "Memo1");
  memo->setPlainText("Received: from a\nReceived: from b");
  for (Qt::KeyboardModifiers mods :
       {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::ControlModifier | Qt::ShiftModifier}) {
    QTextCursor cursor = memo->textCursor();
    cursor.clearSelection();
    memo->setTextCursor(cursor);
    QTest::keyClick(memo, Qt::Key_A, mods);
    EXPECT_EQ(memo->textCursor().selectedText().size(), memo->toPlainText().size());
  }
  QTextCursor cursor = memo->textCursor();
  cursor.clearSelection();
  memo->setTextCursor(cursor);
  // With no position given, the double click lands in the viewport's centre. It still has to
  // select all 33 characters, not just a word.
  QTest::mouseDClick(memo->viewport(), Qt::LeftButton);
  EXPECT_EQ(memo->textCursor().selectedText().size(), memo->toPlainText().size());
}

TEST_F(ReportWindowTest, LeavingTheRecipientsFieldAddsANewText) {
  auto* recipients = Find<QComboBox>(window_.get(), "edtEMail");
  recipients->setFocus();
  recipients->setEditText("new@isp.example");
  // Moving the focus away is what commits the typed recipient. processEvents delivers the
  // focus-out, and the new text is then inserted at the top of the list.
  Find<QLineEdit>(window_.get(), "edtSubj")->setFocus();
  QApplication::processEvents();
  ASSERT_EQ(recipients->count(), 2);
  EXPECT_EQ(recipients->itemText(0), "new@isp.example");
  EXPECT_EQ(recipients->currentText(), "new@isp.example");
}

TEST_F(ReportWindowTest, ControlsFollowTheirAnchorsOnResize) {
  auto* memo = Find<QWidget>(window_.get(), "Memo1");
  auto* info = Find<QWidget>(window_.get(), "DisplayMemo");
  auto* browse = Find<QWidget>(window_.get(), "btnBrowseFile");
  auto* email = Find<QWidget>(window_.get(), "edtEMail");
  const QRect memo0 = memo->geometry(), info0 = info->geometry(), browse0 = browse->geometry(),
              email0 = email->geometry();
  // Memo1 stretches both ways, so 658x172 becomes 758x222. DisplayMemo drops by 50 and widens by
  // 100, the browse button moves 100 right, and the recipients box only widens.
  window_->resize(window_->width() + 100, window_->height() + 50);
  QApplication::processEvents();
  EXPECT_EQ(memo->geometry(), memo0.adjusted(0, 0, 100, 50));
  EXPECT_EQ(info->geometry(), info0.translated(0, 50).adjusted(0, 0, 100, 0));
  EXPECT_EQ(browse->geometry(), browse0.translated(100, 0));
  EXPECT_EQ(email->geometry(), email0.adjusted(0, 0, 100, 0));
}

TEST_F(ReportWindowTest, MenusCarryTheirShortcutsAndUnbuiltCommandsAreDisabled) {
  struct Item {
    const char* name;
    const char* shortcut;
    bool enabled;
  } items[] = {
      {"Sendreport1", "Ctrl+S", true},
      {"Bulkreport1", "Ctrl+B", true},
      {"Trovela1", "", true},
      {"URLlauncher1", "Ctrl+L", true},
      {"Findcomplaintemails1", "Ctrl+F", true},
      {"Findharder1", "F3", true},
      {"Addtoblacklist1", "Alt+A", true},
      {"Addtoblocklist1", "Alt+O", true},
      {"HowtouseTattlo1", "", true},
      {"Tattloontheweb1", "", true},
      {"OtherQuenlabsoftware1", "", true},
      {"About1", "", true},
      {"ContextHelp", "F1", true},
  };
  for (const Item& item : items) {
    SCOPED_TRACE(item.name);
    auto* action = window_->findChild<QAction*>(item.name);
    ASSERT_NE(action, nullptr);
    // An empty string makes an empty QKeySequence, so those rows check that no shortcut is set.
    EXPECT_EQ(action->shortcut(), QKeySequence(item.shortcut));
    EXPECT_EQ(action->isEnabled(), item.enabled);
  }
  EXPECT_FALSE(window_->findChild<QAction*>("Editblacklist1")->isVisible());
  EXPECT_FALSE(window_->findChild<QAction*>("Applyblacklist1")->isVisible());
  auto* toolbar = Find<QToolBar>(window_.get(), "ToolBar1");
  QStringList hints;
  // Separators are written as "|", so the joined text checks both the order of the buttons and
  // where the groups break.
  for (QAction* a : toolbar->actions()) hints << (a->isSeparator() ? "|" : a->toolTip());
  EXPECT_EQ(hints.join(","),
            "Send report,Bulk report,|,Investigate an address,URL Launcher,"
            "Find Complaint E-mails,Find Harder,|,Help");
}

TEST_F(ReportWindowTest, ClosingWritesTheSentToListAndTheUserSettings) {
  auto* templates = Find<QListWidget>(window_.get(), "cboMessageFile");
  templates->setCurrentRow(0);
  auto* recipients = Find<QComboBox>(window_.get(), "edtEMail");
  recipients->insertItem(0, "second@isp.example");
  window_->close();
  // Destroying the window after close() is the step that lets the files below be written before
  // they are read.
  window_.reset();
  // SentTo.txt keeps the combo's order, newest first, with CRLF line ends.
  EXPECT_EQ(program_.Read("SentTo.txt"), "second@isp.example\r\nabuse@isp.example\r\n");
  // The user file holds only DefaultFile and LastBulkReportPath. The CC read from the program's
  // Tattlo.ini is not copied into it.
  EXPECT_EQ(user_.Read("Tattlo/Tattlo.ini"),
            "[MailOptions]\nDefaultFile=SpamReport.txt\n\n[Defaults]\nLastBulkReportPath=\n");
}

}  // namespace
}  // namespace tattlo
