// The report window as a person uses it: a saved message opened with Ctrl+O, dropped on the
// window or named at start; the keyboard in its fields; completion of the recipients; the
// window's place kept per user; closing it closes the program's other windows.
#include <gtest/gtest.h>

#include <QAction>
#include <QSet>
#include <QMenuBar>
#include <QMenu>
#include <QLabel>
#include <QDialog>
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "browser/help_viewer.h"
#include "config/window_state.h"
#include "investigate/investigation_window.h"
#include "report/report_window.h"
#include "support/desktop_fixture.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::AnswerNextDialog;
using testing::Find;
using testing::ScopedCurrentDir;
using testing::ScopedEnv;
using testing::TempDir;

constexpr char kSpam[] =
    "Received: from relay.bulk.example ([91.215.85.77])\r\n"
    "\tby mx.isp.example; Sun, 13 Dec 2026 10:00:00 +0000\r\n"
    "Subject: cheap\r\n\r\nOrder now\r\n";
constexpr char kSpamAsShown[] =
    "Received: from relay.bulk.example ([91.215.85.77])\n"
    "\tby mx.isp.example; Sun, 13 Dec 2026 10:00:00 +0000\n"
    "Subject: cheap\n\nOrder now\n";

class ReportPersonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    current_.Write("VirusReport.txt", "Virus at %IP%\r\n");
    program_.Write("SentTo.txt", "abuse@isp.example\r\nabuse-desk@other.example\r\n");
    program_.Write("EmailBlacklist.txt", "");
    program_.Write("EmailBlocklist.txt", "");
    Open();
  }
  void TearDown() override {
    window_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void Open() {
    window_ = std::make_unique<ReportWindow>(program_.Path());
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    QApplication::setActiveWindow(window_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }
  QPlainTextEdit* Memo() { return Find<QPlainTextEdit>(window_.get(), "Memo1"); }

  // Answers a file dialog as a person does: the name typed into its name field, then Open.
  // (selectFile() leaves the field alone while it has the focus, which the dialog gives it
  // at a moment that depends on the machine's load.)
  static void ChooseFile(QWidget* dialog, const std::string& path) {
    auto* picker = qobject_cast<QFileDialog*>(dialog);
    ASSERT_NE(picker, nullptr);
    auto* name = picker->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(path));
    QMetaObject::invokeMethod(picker, "accept", Qt::DirectConnection);
    if (picker->isVisible()) {
      ADD_FAILURE() << "the file dialog did not take the file";
      picker->reject();
    }
  }

  // Sends a drag of `urls` over `target` and drops it there, with the paths as text too, as
  // file managers offer them.
  static void DropUrls(QWidget* target, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QStringList paths;
    for (const QUrl& url : urls) paths << url.toLocalFile();
    data.setText(paths.join('\n'));
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
  }

  TempDir program_;
  TempDir current_;
  TempDir user_;
  TempDir messages_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};
  ScopedCurrentDir cd_{current_.Path()};
  std::unique_ptr<ReportWindow> window_;
};

TEST_F(ReportPersonTest, CtrlOLoadsTheMessageChosenInTheFileDialog) {
  messages_.Write("spam.eml", kSpam);
  Memo()->setPlainText("pasted before");
  QString filters;
  AnswerNextDialog([&](QWidget* dialog) {
    if (auto* picker = qobject_cast<QFileDialog*>(dialog))
      filters = picker->nameFilters().join(";;");
    ChooseFile(dialog, messages_.File("spam.eml"));
  });
  QTest::keyClick(window_.get(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(Memo()->toPlainText().toStdString(), kSpamAsShown);
  EXPECT_EQ(filters, "Message Files (*.eml);;All Files (*.*)");
  EXPECT_EQ(window_->StatusText(), "Message loaded from " + messages_.File("spam.eml"));
  EXPECT_EQ(Find<QAction>(window_.get(), "Openmessage1")->text(), "&Open message...");
}

TEST_F(ReportPersonTest, AFileThatIsNoTextMessageIsSaidAndChangesNothing) {
  messages_.Write("attachment.eml", std::string("PK\3\4\0\0zip", 9));
  Memo()->setPlainText("the message being worked on");
  QString said;
  AnswerNextDialog([&](QWidget* dialog) {
    AnswerNextDialog([&](QWidget* box) {
      said = static_cast<QMessageBox*>(box)->text();
      static_cast<QMessageBox*>(box)->accept();
    });
    ChooseFile(dialog, messages_.File("attachment.eml"));
  });
  QTest::keyClick(window_.get(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(said.toStdString(),
            messages_.File("attachment.eml") +
                " is not a message file: it holds NUL bytes, so it is not text.");
  EXPECT_EQ(Memo()->toPlainText(), "the message being worked on");
}

TEST_F(ReportPersonTest, ADroppedFileIsLoadedNotPastedAsItsPath) {
  messages_.Write("spam.eml", kSpam);
  // On the message field, another text field or the window's free area.
  for (QWidget* target :
       std::initializer_list<QWidget*>{Memo()->viewport(), Find<QWidget>(window_.get(), "edtSubj"),
                                       Find<QComboBox>(window_.get(), "edtEMail")->lineEdit(),
                                       Find<QPlainTextEdit>(window_.get(), "edtCC")->viewport(),
                                       static_cast<QWidget*>(window_.get())}) {
    SCOPED_TRACE(target->parentWidget() ? target->parentWidget()->objectName().toStdString()
                                        : "window");
    Memo()->setPlainText("old");
    DropUrls(target, {QUrl::fromLocalFile(QString::fromStdString(messages_.File("spam.eml")))});
    EXPECT_EQ(Memo()->toPlainText().toStdString(), kSpamAsShown);
  }
  EXPECT_EQ(Find<QLineEdit>(window_.get(), "edtSubj")->text().toStdString(), "Virus report");
  EXPECT_EQ(Find<QPlainTextEdit>(window_.get(), "edtCC")->toPlainText(), "");
  // Two files at once are no one message: the field takes the drop as it would.
  Memo()->setPlainText("old");
  DropUrls(window_.get(), {QUrl::fromLocalFile("/tmp/a.eml"), QUrl::fromLocalFile("/tmp/b.eml")});
  EXPECT_EQ(Memo()->toPlainText(), "old");
  // The attachment field takes a dropped file as the file to attach.
  auto* attachment = Find<QLineEdit>(window_.get(), "edtFile");
  DropUrls(attachment, {QUrl::fromLocalFile(QString::fromStdString(messages_.File("spam.eml")))});
  EXPECT_EQ(Memo()->toPlainText(), "old");
  EXPECT_EQ(attachment->text().toStdString(), messages_.File("spam.eml"));
}

TEST_F(ReportPersonTest, AFileNamedAtStartIsLoadedOnceTheWindowIsUp) {
  messages_.Write("spam.eml", kSpam);
  window_->OpenMessageFile(messages_.File("spam.eml"));  // what main does after show()
  EXPECT_EQ(Memo()->toPlainText().toStdString(), kSpamAsShown);

  QString said;
  AnswerNextDialog([&](QWidget* box) {
    said = static_cast<QMessageBox*>(box)->text();
    static_cast<QMessageBox*>(box)->accept();
  });
  window_->OpenMessageFile(messages_.File("gone.eml"));
  EXPECT_EQ(said.toStdString(), "Cannot open the message file " + messages_.File("gone.eml") +
                                    ": No such file or directory.");
  EXPECT_EQ(Memo()->toPlainText().toStdString(), kSpamAsShown);
}

TEST_F(ReportPersonTest, TabLeavesEveryMultiLineFieldAndCtrlTabTypesATab) {
  Memo()->setPlainText("Received: from a");
  const struct {
    const char* field;
    const char* next;
    const char* previous;
  } cases[] = {
      {"edtCC", "edtBCC", "edtSubj"},
      {"edtBCC", "edtFile", "edtCC"},
      {"Memo1", nullptr, "cboMessageFile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    auto* field = Find<QPlainTextEdit>(window_.get(), c.field);
    const QString before = field->toPlainText();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), field);
    if (c.next) {
      EXPECT_EQ(QApplication::focusWidget()->objectName(), c.next);
    }
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), c.previous);
    EXPECT_EQ(field->toPlainText(), before);
  }
  QTextCursor start = Memo()->textCursor();
  start.movePosition(QTextCursor::Start);
  Memo()->setTextCursor(start);
  Memo()->setFocus();
  QTest::keyClick(Memo(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(Memo()->toPlainText(), "\tReceived: from a");
  EXPECT_EQ(QApplication::focusWidget(), Memo());
}

TEST_F(ReportPersonTest, CompletionNeverOffersAnAddressOnAnExclusionList) {
  auto* recipients = Find<QComboBox>(window_.get(), "edtEMail");
  auto type = [&](const char* text) {
    recipients->setFocus();
    recipients->clearEditText();
    QTest::keyClicks(recipients->lineEdit(), text);
    return recipients->currentText().toStdString();
  };
  EXPECT_EQ(type("abuse@i"), "abuse@isp.example");  // the sent-to list completes

  // Put on the blacklist as a person does: Alt+A and the address typed into the box.
  AnswerNextDialog([](QWidget* dialog) {
    auto* box = qobject_cast<QInputDialog*>(dialog);
    ASSERT_NE(box, nullptr);
    box->setTextValue("abuse@isp.example");
    box->accept();
  });
  QTest::keyClick(window_.get(), Qt::Key_A, Qt::AltModifier);
  // The window manager gives the window back its focus once the box is gone.
  QApplication::setActiveWindow(window_.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  EXPECT_EQ(program_.Read("EmailBlacklist.txt"), "abuse@isp.example\r\n");
  EXPECT_EQ(type("abuse@i"), "abuse@i");
  EXPECT_EQ(type("abuse-"), "abuse-desk@other.example");

  // A list edited outside the program counts from the next time the field is entered.
  program_.Write("EmailBlocklist.txt", "abuse-desk@other.example\r\n");
  Find<QLineEdit>(window_.get(), "edtSubj")->setFocus();
  EXPECT_EQ(type("abuse-"), "abuse-");
  // The drop-down list still holds the whole history.
  EXPECT_EQ(recipients->findText("abuse@isp.example"), 0);
}

TEST_F(ReportPersonTest, QuitAndClosingEndTheProgramWithItsOtherWindows) {
  EXPECT_EQ(Find<QAction>(window_.get(), "Quit1")->shortcut(), QKeySequence("Ctrl+Q"));
  EXPECT_EQ(Find<QAction>(window_.get(), "Openmessage1")->shortcut(), QKeySequence("Ctrl+O"));
  for (bool by_key : {true, false}) {
    SCOPED_TRACE(by_key ? "Ctrl+Q" : "closed by the window manager");
    if (!by_key) Open();
    window_->Investigations().Show("91.215.85.77");
    QPointer<InvestigationWindow> investigation = window_->Investigations().Current();
    ASSERT_TRUE(investigation && investigation->isVisible());
    Find<QAction>(window_.get(), "HowtouseTattlo1")->trigger();
    ASSERT_TRUE(window_->Help() && window_->Help()->isVisible());
    QSignalSpy closed(window_.get(), &ReportWindow::Closed);

    QApplication::setActiveWindow(window_.get());
    if (by_key) {
      QTest::keyClick(window_.get(), Qt::Key_Q, Qt::ControlModifier);
    } else {
      window_->close();
    }
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(closed.count(), 1);  // the program's entry ends the event loop on it
    EXPECT_TRUE(!investigation || !investigation->isVisible());
    EXPECT_EQ(window_->Investigations().Current(), nullptr);
    EXPECT_FALSE(window_->Help()->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(investigation.isNull());
    window_.reset();
  }
}

// The program as its entry runs it: the event loop ends once the report window is closed,
// though the investigation window was open and its close then still waited.
TEST_F(ReportPersonTest, TheEventLoopEndsWithTheReportWindow) {
  window_->EndProgramWhenClosed();
  window_->Investigations().Show("91.215.85.77");
  QPointer<InvestigationWindow> investigation = window_->Investigations().Current();
  ASSERT_TRUE(investigation);
  bool timed_out = false;
  QTimer::singleShot(0, window_.get(), [this] { window_->close(); });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    timed_out = true;
    QCoreApplication::quit();
  });
  watchdog.start(30000);
  QApplication::exec();
  QApplication::setQuitOnLastWindowClosed(true);  // as the other tests expect it
  EXPECT_FALSE(timed_out) << "the program went on without its report window";
  EXPECT_TRUE(!investigation || !investigation->isVisible());
}

TEST_F(ReportPersonTest, ThePlaceIsKeptPerUserAndRestoredOnlyOnTheScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The first start: the whole window on the screen, in its middle.
  EXPECT_TRUE(screen.contains(window_->frameGeometry()));
  EXPECT_LE(std::abs(window_->frameGeometry().center().x() - screen.center().x()), 1);

  const QRect moved(screen.x() + 20, screen.y() + 30, 660, 420);
  window_->setGeometry(moved);
  window_->close();
  window_.reset();
  const auto saved = LoadWindowState(user_.File("Tattlo/Windows.ini"), "ReportWindow");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->normal, (WindowRect{moved.x(), moved.y(), moved.width(), moved.height()}));
  Open();
  EXPECT_EQ(window_->geometry(), moved);
  window_.reset();

  // Saved on a screen that is gone, or larger than this one: brought wholly onto it.
  const struct {
    const char* why;
    WindowRect saved;
  } cases[] = {
      {"a screen to the right", {screen.right() + 200, 50, 600, 400}},
      {"above the screen", {40, -300, 600, 400}},
      {"larger than the screen", {0, 0, screen.width() + 400, screen.height() + 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    SaveWindowState(user_.File("Tattlo/Windows.ini"), "ReportWindow", {c.saved, false});
    Open();
    EXPECT_TRUE(screen.contains(window_->frameGeometry()))
        << window_->frameGeometry().x() << "," << window_->frameGeometry().y();
    window_.reset();
  }

  SaveWindowState(user_.File("Tattlo/Windows.ini"), "ReportWindow", {{30, 30, 600, 400}, true});
  Open();
  EXPECT_TRUE(window_->isMaximized());
  EXPECT_EQ(window_->normalGeometry(), QRect(30, 30, 600, 400));
}

TEST_F(ReportPersonTest, TheInvestigationWindowKeepsItsPlaceToo) {
  InvestigationWindowHost& host = window_->Investigations();
  host.Show("91.215.85.77");
  InvestigationWindow* first = host.Current();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
  const QRect place(70, 60, 500, 380);
  first->setGeometry(place);
  first->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  host.Show("91.215.85.77");
  ASSERT_NE(host.Current(), nullptr);
  EXPECT_EQ(host.Current()->geometry(), place);
}

// The sent-to list holds single addresses, also when an older list holds whole field texts;
// completion completes the address being typed and never adds one nobody typed.
TEST_F(ReportPersonTest, CompletionCompletesOnlyTheAddressBeingTyped) {
  window_.reset();
  program_.Write("SentTo.txt", "abuse@hoster.example, noc@hoster.example\r\nabuse@isp.example\r\n");
  Open();
  auto* recipients = Find<QComboBox>(window_.get(), "edtEMail");
  QStringList items;
  for (int i = 0; i < recipients->count(); ++i) items << recipients->itemText(i);
  EXPECT_EQ(items.join(' ').toStdString(),
            "abuse@hoster.example noc@hoster.example abuse@isp.example");

  const struct {
    const char* typed;
    const char* field;
  } cases[] = {
      {"abuse@hoster.example", "abuse@hoster.example"},
      {"abuse@h", "abuse@hoster.example"},
      {"me@desk.example, noc@h", "me@desk.example, noc@hoster.example"},
      {"me@desk.example;abuse@i", "me@desk.example;abuse@isp.example"},
      // Nothing typed of the next address: nothing is added.
      {"me@desk.example, ", "me@desk.example, "},
      {"abuse@isp.example,", "abuse@isp.example,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    recipients->setFocus();
    recipients->clearEditText();
    QTest::keyClicks(recipients->lineEdit(), c.typed);
    QTest::keyClick(recipients->lineEdit(), Qt::Key_Tab);  // takes the completion, leaves
    EXPECT_EQ(recipients->currentText().toStdString(), c.field);
  }

  // Leaving the field adds each new address once, at the top.
  recipients->setFocus();
  recipients->setEditText("New@Desk.example, abuse@isp.example, other@desk.example");
  Find<QLineEdit>(window_.get(), "edtSubj")->setFocus();
  QApplication::processEvents();
  items.clear();
  for (int i = 0; i < recipients->count(); ++i) items << recipients->itemText(i);
  EXPECT_EQ(items.join(' ').toStdString(),
            "New@Desk.example other@desk.example me@desk.example abuse@hoster.example "
            "noc@hoster.example abuse@isp.example");
}

// OK in the settings dialog keeps what the user typed in the mail fields; a field the user
// left alone takes its new default. Escape changes nothing.
TEST_F(ReportPersonTest, SettingsOkKeepsTheTypedMailFields) {
  window_.reset();
  program_.Write("Tattlo.ini",
                 "[MailOptions]\nHostAddress=127.0.0.1\nDefaultFromEMailAddress=me@home.example\n"
                 "CC=old-cc@home.example\nBCC=old-bcc@home.example\n");
  Open();
  auto* cc = Find<QPlainTextEdit>(window_.get(), "edtCC");
  auto* bcc = Find<QPlainTextEdit>(window_.get(), "edtBCC");
  auto* subject = Find<QLineEdit>(window_.get(), "edtSubj");
  ASSERT_EQ(cc->toPlainText(), "old-cc@home.example");
  cc->setPlainText("typed-cc@desk.example");
  subject->setText("Typed subject");

  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Escape");
    AnswerNextDialog([ok](QWidget* dialog) {
      Find<QLineEdit>(dialog, "edtCC")->setText("new-cc@home.example");
      Find<QLineEdit>(dialog, "edtBCC")->setText("new-bcc@home.example");
      if (ok) {
        Find<QAbstractButton>(dialog, "btnOK")->click();
      } else {
        QTest::keyClick(dialog, Qt::Key_Escape);
      }
      if (dialog->isVisible()) {
        ADD_FAILURE() << "the dialog did not close";
        qobject_cast<QDialog*>(dialog)->reject();
      }
    });
    Find<QAction>(window_.get(), "Settings1")->trigger();
    EXPECT_EQ(cc->toPlainText(), "typed-cc@desk.example");
    EXPECT_EQ(subject->text(), "Typed subject");
    EXPECT_EQ(bcc->toPlainText(), ok ? "new-bcc@home.example" : "old-bcc@home.example");
  }
}

// A person finds every field and command from the keyboard: each label of the window has
// its letter and leads to its field, each menu item has a letter of its own in its menu,
// and the two large fields say what they are for.
TEST_F(ReportPersonTest, EveryLabelAndMenuItemHasItsLetter) {
  const struct {
    const char* label;
    const char* field;
  } labels[] = {
      {"&E-Mails:", "edtEMail"},      {"&Subject:", "edtSubj"},
      {"&CC:", "edtCC"},              {"&BCC:", "edtBCC"},
      {"Attachme&nt:", "edtFile"},    {"Re&port template:", "cboMessageFile"},
  };
  QSet<QChar> letters;
  for (QAction* menu : window_->menuBar()->actions()) {
    const QString text = menu->text();
    letters.insert(text.at(text.indexOf('&') + 1).toLower());
  }
  for (const char* shortcut_letter : {"a", "o"}) letters.insert(QChar(shortcut_letter[0]));
  for (const auto& l : labels) {
    SCOPED_TRACE(l.label);
    QLabel* found = nullptr;
    for (QLabel* label : window_->findChildren<QLabel*>()) {
      if (label->text() == l.label) found = label;
    }
    ASSERT_NE(found, nullptr);
    ASSERT_NE(found->buddy(), nullptr);
    EXPECT_EQ(found->buddy()->objectName(), l.field);
    const QString text = found->text();
    const QChar letter = text.at(text.indexOf('&') + 1).toLower();
    EXPECT_FALSE(letters.contains(letter)) << "Alt+" << letter.toLatin1() << " twice";
    letters.insert(letter);
  }
  // Alt+N reaches the attachment field.
  QTest::keyClick(window_.get(), Qt::Key_N, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(), Find<QWidget>(window_.get(), "edtFile"));

  for (QAction* menu_action : window_->menuBar()->actions()) {
    SCOPED_TRACE(menu_action->text().toStdString());
    QSet<QChar> in_menu;
    for (QAction* item : menu_action->menu()->actions()) {
      if (item->isSeparator() || !item->isVisible()) continue;
      const QString text = item->text();
      const qsizetype amp = text.indexOf('&');
      ASSERT_GE(amp, 0) << text.toStdString() << " has no letter";
      const QChar letter = text.at(amp + 1).toLower();
      EXPECT_FALSE(in_menu.contains(letter)) << text.toStdString() << " shares its letter";
      in_menu.insert(letter);
    }
  }
  EXPECT_EQ(Memo()->placeholderText(),
            "Paste the spam here with all its headers, or open it with Ctrl+O");
  EXPECT_EQ(Find<QPlainTextEdit>(window_.get(), "DisplayMemo")->placeholderText(),
            "What Tattlo does and finds");
}

}  // namespace
}  // namespace tattlo
