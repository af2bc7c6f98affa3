// Every window and dialog of the desktop program on the screens people use: a 1280x720 one
// at 100 %, a 2732x1536 one at 200 %, and a 1366x768 one at 200 % (683x384 pixels for the
// windows), where the settings dialog once could not be shrunk below 623 pixels of height.
// Each case runs in a child of this test program, on an offscreen screen of that size and
// scale factor.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <string>

#include "browser/help_viewer.h"
#include "history/statistics_window.h"
#include "report/report_window.h"
#include "support/desktop_fixture.h"
#include "support/temp_dir.h"
#include "support/test_screen.h"

namespace tattlo {
namespace {

using testing::AnswerNextDialog;
using testing::Find;
using testing::TestScreen;

// A window manager's title bar and borders around a window.
constexpr QSize kFrame(16, 48);

std::string Describe(QRect r) {
  return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" +
         std::to_string(r.x()) + "+" + std::to_string(r.y());
}

// The window lies wholly within the screen's free area, and could be shrunk to its least
// size with its frame around it.
void ExpectFitsTheScreen(QWidget* window) {
  SCOPED_TRACE(window->objectName().toStdString());
  const QRect room = window->screen()->availableGeometry();
  EXPECT_TRUE(room.contains(window->frameGeometry()))
      << Describe(window->frameGeometry()) << " on " << Describe(room);
  const QSize least = window->minimumSize().expandedTo(window->minimumSizeHint()) + kFrame;
  EXPECT_LE(least.width(), room.width());
  EXPECT_LE(least.height(), room.height());
}

// The widget is shown whole: nothing of it cut off by its window or a scrolled page.
void ExpectInSight(QWidget* widget) {
  SCOPED_TRACE(widget->objectName().toStdString());
  EXPECT_TRUE(widget->isVisible());
  EXPECT_EQ(widget->visibleRegion().boundingRect(), widget->rect());
  const QRect in_window(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
  EXPECT_TRUE(widget->window()->rect().contains(in_window)) << Describe(in_window);
}

class ScreenFitTest : public ::testing::TestWithParam<TestScreen> {
 protected:
  void SetUp() override {
    if (!testing::OnTestScreen()) return;
    const TestScreen& screen = GetParam();
    const QScreen* shown = QGuiApplication::primaryScreen();
    ASSERT_EQ(Describe(shown->geometry()),
              Describe(QRect(0, 0, screen.width / screen.scale, screen.height / screen.scale)));
    ASSERT_EQ(shown->devicePixelRatio(), screen.scale);
    current_.Write("VirusReport.txt", "Virus at %IP%\r\n");
    current_.Write("SpamReport.txt", "Spam at %IP%\r\n");
    window_ = std::make_unique<ReportWindow>(program_.Path());
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  // The parent's part: the same test in a child on the screen of the parameter.
  static void RunOnTheScreen() {
    const testing::ProcessResult child = testing::RunOnTestScreen(GetParam());
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
  }

  // Opens the settings dialog (on the first start when `first_start`) and hands it to
  // `check`, then cancels it.
  void WithSettingsDialog(bool first_start, const std::function<void(QDialog*)>& check) {
    bool answered = false;
    AnswerNextDialog([&](QWidget* widget) {
      answered = true;
      auto* dialog = qobject_cast<QDialog*>(widget);
      ASSERT_NE(dialog, nullptr);
      ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
      check(dialog);
      dialog->reject();
    });
    if (first_start) {
      window_->OfferFirstStartSettings();
    } else {
      Trigger("Settings1");
    }
    EXPECT_TRUE(answered);
  }

  void Trigger(const char* action) {
    if (auto* a = Find<QAction>(window_.get(), action)) a->trigger();
  }

  testing::TempDir program_;
  testing::TempDir current_;
  testing::TempDir user_;
  testing::ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};
  testing::ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", ""};
  testing::ScopedCurrentDir cd_{current_.Path()};
  std::unique_ptr<ReportWindow> window_;
};

// OK and Cancel stay below the pages, and Test is reached by Tab as a person reaches it:
// the page scrolls to it.
void ExpectButtonsReachable(QDialog* dialog) {
  ExpectInSight(Find<QPushButton>(dialog, "btnOK"));
  ExpectInSight(Find<QPushButton>(dialog, "btnCancel"));
  Find<QTabWidget>(dialog, "tabsSettings")->setCurrentIndex(0);
  auto* test = Find<QPushButton>(dialog, "btnTest");
  Find<QLineEdit>(dialog, "edtHost")->setFocus();
  for (int i = 0; i < 20 && dialog->focusWidget() != test; ++i) {
    QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
  }
  ASSERT_EQ(dialog->focusWidget(), test);
  ExpectInSight(test);
}

TEST_P(ScreenFitTest, TheWindowsFitAndKeepTheirControlsInOrderAtTheirLeastSize) {
  if (!testing::OnTestScreen()) return RunOnTheScreen();
  ExpectFitsTheScreen(window_.get());
  // Shrunk as far as it goes, every control of the report window keeps a place of its own.
  window_->resize(window_->minimumSizeHint());
  QApplication::processEvents();
  QWidget* area = window_->centralWidget();
  for (QWidget* control : area->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    SCOPED_TRACE(control->objectName().toStdString());
    EXPECT_FALSE(control->geometry().isEmpty());
    EXPECT_TRUE(area->rect().contains(control->geometry())) << Describe(control->geometry());
  }
  const char* fields[] = {"edtEMail", "edtSubj", "edtCC", "edtBCC", "edtFile", "Memo1"};
  for (const char* name : fields) {
    EXPECT_GE(Find<QWidget>(window_.get(), name)->width(), 200) << name;
  }
  EXPECT_GE(Find<QWidget>(window_.get(), "Memo1")->height(), 40);
  EXPECT_FALSE(Find<QWidget>(window_.get(), "Memo1")
                   ->geometry()
                   .intersects(Find<QWidget>(window_.get(), "DisplayMemo")->geometry()));

  window_->Investigations().Show("192.0.2.1");
  InvestigationWindow* investigation = window_->Investigations().Current();
  ASSERT_NE(investigation, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(investigation));
  ExpectFitsTheScreen(investigation);

  Trigger("HowtouseTattlo1");
  ASSERT_NE(window_->Help(), nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_->Help()));
  ExpectFitsTheScreen(window_->Help());

  Trigger("Statistics1");
  StatisticsWindow* statistics = window_->Statistics();
  ASSERT_NE(statistics, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(statistics));
  ExpectFitsTheScreen(statistics);
  ExpectInSight(Find<QWidget>(statistics, "cboRange"));
}

TEST_P(ScreenFitTest, TheSettingsDialogFitsWithItsButtonsInReach) {
  if (!testing::OnTestScreen()) return RunOnTheScreen();
  WithSettingsDialog(false, [](QDialog* dialog) {
    ExpectFitsTheScreen(dialog);
    ExpectButtonsReachable(dialog);
    // Shrunk as far as it goes, the pages scroll and the buttons stay.
    dialog->resize(dialog->minimumSize());
    QApplication::processEvents();
    ExpectButtonsReachable(dialog);
  });
}

// The first start adds its line on top; a refused OK adds a complaint below nearly every
// field. The dialog stays on the screen, the pages scroll, and the first complaint is shown
// with the focus in its field.
TEST_P(ScreenFitTest, TheFirstStartWithEveryComplaintStillFits) {
  if (!testing::OnTestScreen()) return RunOnTheScreen();
  WithSettingsDialog(true, [](QDialog* dialog) {
    EXPECT_FALSE(Find<QLabel>(dialog, "lblIntro")->isHidden());
    ExpectFitsTheScreen(dialog);
    EXPECT_EQ(dialog->focusWidget(), Find<QLineEdit>(dialog, "edtFromAddress"));
    const char* bad[][2] = {{"edtFromAddress", "reporter"},
                            {"edtHost", "a b"},
                            {"edtPort", "x"},
                            {"edtCAFile", "/nonexistent.pem"},
                            {"edtCC", "@"},
                            {"edtBCC", "@"},
                            {"edtWhoisHost", ""}};
    for (const auto& [name, text] : bad) Find<QLineEdit>(dialog, name)->setText(text);
    Find<QPlainTextEdit>(dialog, "memOwnServers")->setPlainText("mx isp");
    auto* tabs = Find<QTabWidget>(dialog, "tabsSettings");
    tabs->setCurrentIndex(2);
    QTest::mouseClick(Find<QPushButton>(dialog, "btnOK"), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(dialog->isVisible());
    ExpectFitsTheScreen(dialog);
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(dialog->focusWidget(), Find<QLineEdit>(dialog, "edtFromAddress"));
    ExpectInSight(Find<QLabel>(dialog, "errFromAddress"));
    ExpectButtonsReachable(dialog);
  });
}

// The dialog of Mail > "Report a mailbox..." with a long folder tree and a long error, and
// the settings' editor of an IMAP account with its warning and every complaint shown: both
// on the screen, their buttons in sight.
TEST_P(ScreenFitTest, TheMailboxDialogsFitWithTheirButtonsInSight) {
  if (!testing::OnTestScreen()) return RunOnTheScreen();
  program_.Write("Tattlo.ini",
                 "[Mailbox1]\nKind=imap\nHost=imap.example.org\nPort=993\nSecurity=tls\n"
                 "User=reporter\n");
  window_ = std::make_unique<ReportWindow>(program_.Path());
  window_->ListFolders = [](const MailboxAccount&) {
    std::vector<MailboxFolder> folders;
    for (int i = 0; i < 60; ++i) {
      folders.push_back({"Archive/" + std::to_string(2000 + i), '/', {}, 100, true});
    }
    folders.push_back({"Junk", '/', {"\\Junk"}, 12, true});
    return folders;
  };
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  bool answered = false;
  AnswerNextDialog([&](QWidget* dialog) {
    answered = true;
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    QTRY_COMPARE(Find<QListWidget>(dialog, "lstMailboxes")->currentRow(), 0);
    ExpectFitsTheScreen(dialog);
    ExpectInSight(Find<QPushButton>(dialog, "btnReport"));
    ExpectInSight(Find<QPushButton>(dialog, "btnCancel"));
    static_cast<QDialog*>(dialog)->reject();
  });
  Trigger("Reportmailbox1");
  EXPECT_TRUE(answered);

  answered = false;
  WithSettingsDialog(false, [&](QDialog* dialog) {
    auto* tabs = Find<QTabWidget>(dialog, "tabsSettings");
    tabs->setCurrentIndex(tabs->count() - 1);
    AnswerNextDialog([&](QWidget* editor) {
      answered = true;
      ASSERT_TRUE(QTest::qWaitForWindowActive(editor));
      auto* security = Find<QComboBox>(editor, "cboMailboxSecurity");
      security->setCurrentIndex(security->findData("none"));
      Find<QLineEdit>(editor, "edtMailboxPort")->setText("x");
      Find<QLineEdit>(editor, "edtMailboxCAFile")->setText("/nonexistent.pem");
      QTest::mouseClick(Find<QPushButton>(editor, "btnOK"), Qt::LeftButton);
      QApplication::processEvents();
      ASSERT_TRUE(editor->isVisible());
      ExpectFitsTheScreen(editor);
      ExpectInSight(Find<QPushButton>(editor, "btnOK"));
      ExpectInSight(Find<QPushButton>(editor, "btnCancel"));
      static_cast<QDialog*>(editor)->reject();
    });
    QTest::mouseClick(Find<QPushButton>(dialog, "btnAddImap"), Qt::LeftButton);
  });
  EXPECT_TRUE(answered);
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenFitTest, testing::FitScreens(), testing::FitScreenName);

}  // namespace
}  // namespace tattlo
