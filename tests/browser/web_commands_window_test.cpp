// The report window's commands that lead out of it: the URL launcher, help, about and the
// web links.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QWebEngineView>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "browser/help_viewer.h"
#include "browser/http_pages.h"
#include "browser/qt_web_launcher.h"
#include "qt/screen_fit.h"
#include "report/report_window.h"
#include "support/desktop_fixture.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "text/file_utils.h"
#include "text/text.h"

namespace tattlo {
namespace {

using testing::AnswerNextDialog;
using testing::Find;
using testing::HttpPages;
using testing::ScopedCurrentDir;
using testing::ScopedEnv;
using testing::TempDir;

class WebCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pages_.Add("/a", "<html><body>a</body></html>");
    pages_.Add("/b", "<html><body>b</body></html>");
    pages_.Add("/c", "<html><body>c</body></html>");
  }

  void Start(const std::string& settings = "") {
    window_.reset();
    program_.Write("Tattlo.ini", settings);
    window_ = std::make_unique<ReportWindow>(program_.Path());
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    QApplication::setActiveWindow(window_.get());
  }

  void Trigger(const char* name) { Find<QAction>(window_.get(), name)->trigger(); }

  // The text and title of the next message box, which is then closed.
  void ExpectBox(const QString& title, const QString& text) {
    AnswerNextDialog([title, text](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->windowTitle(), title);
      EXPECT_EQ(box->text(), text);
      box->accept();
    });
  }

  HttpPages pages_{"127.11.0.2"};
  TempDir program_;
  TempDir current_;
  TempDir user_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};
  ScopedCurrentDir cd_{current_.Path()};
  std::unique_ptr<ReportWindow> window_;
};

TEST_F(WebCommandsTest, UrlLauncherOpensOneWindowPerLineWithALinkInLineOrder) {
  Start();
  const std::string message = "Received: from x\r\n" + pages_.Url("/a") + "\r\n" + "  " +
                              pages_.Url("/b") + "  \r\n" + "https://secure.example/only\r\n\r\n" +
                              pages_.Url("/c") + "\r\n";
  window_->SetMessageText(message);
  QTest::keyClick(window_.get(), Qt::Key_L, Qt::ControlModifier);
  const QList<QWidget*> windows = window_->Launcher().Windows();
  ASSERT_EQ(windows.size(), 3);
  const std::string expected[] = {pages_.Url("/a"), pages_.Url("/b"), pages_.Url("/c")};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto* view = windows[i]->findChild<QWebEngineView*>("WebBrowser_V11");
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows[i]->isMaximized(); }, 30000));
    EXPECT_EQ(view->url().toString().toStdString(), expected[i]);
  }
  EXPECT_EQ(window_->MessageLines(), SplitLines(message));  // the memo is not changed
}

TEST_F(WebCommandsTest, ALineWithWordsAroundItsLinkIsHandedOverWhole) {
  Start();
  window_->SetMessageText(pages_.Url("/a") + " and more words\r\n");
  Trigger("URLlauncher1");
  ASSERT_EQ(window_->Launcher().Windows().size(), 1);
  // The words went to the server as part of the path.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const auto paths = pages_.Requested();
        return std::find(paths.begin(), paths.end(), "/a%20and%20more%20words") != paths.end();
      },
      30000));
}

TEST_F(WebCommandsTest, AMessageWithoutPlainLinksOpensNothing) {
  for (const char* message : {"", "https://secure.example/\r\nno link here\r\n"}) {
    SCOPED_TRACE(message);
    Start();
    window_->SetMessageText(message);
    Trigger("URLlauncher1");
    EXPECT_TRUE(window_->Launcher().Windows().isEmpty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
}

TEST_F(WebCommandsTest, F1OpensTheReportWindowTopicAndHelpItsContents) {
  program_.Write("Tattlo.hlp", testing::ReadFile(std::string(TATTLO_DATA_DIR) + "/Tattlo.hlp"));
  Start();
  QTest::keyClick(window_.get(), Qt::Key_F1);
  HelpViewer* help = window_->Help();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  EXPECT_EQ(help->Anchor(), "topic60");
  auto* text = Find<QTextBrowser>(help, "HelpText");
  EXPECT_GT(text->verticalScrollBar()->value(), 0);  // topic 60 is not at the top
  EXPECT_TRUE(text->toPlainText().contains("The report window"));

  Trigger("HowtouseTattlo1");
  EXPECT_EQ(window_->Help(), help);  // one viewer
  EXPECT_EQ(help->Anchor(), "");
  EXPECT_EQ(text->verticalScrollBar()->value(), 0);
}

// The help viewer from the keyboard: Back and Forward through the topics visited (a link
// followed too), Find with its field, and Escape, which closes the find bar and then the
// viewer.
TEST_F(WebCommandsTest, HelpViewerBackForwardFindAndEscape) {
  program_.Write("Tattlo.hlp", testing::ReadFile(std::string(TATTLO_DATA_DIR) + "/Tattlo.hlp"));
  Start();
  Trigger("HowtouseTattlo1");
  HelpViewer* help = window_->Help();
  ASSERT_NE(help, nullptr);
  // Wholly on the screen, its frame's allowance too.
  EXPECT_TRUE(help->screen()->availableGeometry().contains(
      help->geometry().marginsAdded(FrameMargins(help))))
      << help->geometry().x() << "," << help->geometry().y();
  QApplication::setActiveWindow(help);
  ASSERT_TRUE(QTest::qWaitForWindowActive(help));
  auto* text = Find<QTextBrowser>(help, "HelpText");
  auto* back = Find<QAction>(help, "HelpBack");
  auto* forward = Find<QAction>(help, "HelpForward");
  EXPECT_EQ(back->shortcut(), QKeySequence(Qt::ALT | Qt::Key_Left));
  EXPECT_EQ(forward->shortcut(), QKeySequence(Qt::ALT | Qt::Key_Right));
  EXPECT_FALSE(back->isEnabled());

  // A link in the contents, then F1's topic.
  text->setSource(QUrl("#topic90"));
  EXPECT_EQ(help->Anchor(), "topic90");
  const int at_lists = text->verticalScrollBar()->value();
  EXPECT_GT(at_lists, 0);
  help->ShowTopic(60);
  EXPECT_EQ(help->Anchor(), "topic60");
  EXPECT_TRUE(back->isEnabled());

  QTest::keyClick(text, Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(help->Anchor(), "topic90");
  EXPECT_EQ(text->verticalScrollBar()->value(), at_lists);
  QTest::keyClick(text, Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(help->Anchor(), "");
  EXPECT_EQ(text->verticalScrollBar()->value(), 0);
  EXPECT_FALSE(back->isEnabled());
  EXPECT_TRUE(forward->isEnabled());
  QTest::keyClick(text, Qt::Key_Right, Qt::AltModifier);
  EXPECT_EQ(help->Anchor(), "topic90");

  // Ctrl+F: the find bar with the focus in its field; the match grows while typing.
  auto* find_bar = Find<QWidget>(help, "HelpFindBar");
  auto* find_text = Find<QLineEdit>(help, "HelpFindText");
  auto* result = Find<QLabel>(help, "HelpFindResult");
  EXPECT_FALSE(find_bar->isVisible());
  QTest::keyClick(text, Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(find_bar->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), find_text);
  QTest::keyClicks(find_text, "EmailBlocklist");
  EXPECT_EQ(text->textCursor().selectedText(), "EmailBlocklist");
  const int first = text->textCursor().selectionStart();
  QTest::keyClick(find_text, Qt::Key_Return);  // the next one
  EXPECT_GT(text->textCursor().selectionStart(), first);
  QTest::keyClick(find_text, Qt::Key_F3, Qt::ShiftModifier);  // back to the first
  EXPECT_EQ(text->textCursor().selectionStart(), first);
  EXPECT_EQ(result->text(), "");
  QTest::keyClicks(find_text, "-nowhere");
  EXPECT_EQ(result->text(), "Not found");

  // Escape closes the find bar first, then the viewer.
  QTest::keyClick(find_text, Qt::Key_Escape);
  EXPECT_FALSE(find_bar->isVisible());
  EXPECT_TRUE(help->isVisible());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(help->isVisible());
}

// A link clicked with the mouse, Back, then Forward: Forward shows the page the link led
// to, not the place of the link clicked.
TEST_F(WebCommandsTest, HelpViewerForwardAfterAClickedLinkShowsItsPage) {
  program_.Write("Tattlo.hlp", testing::ReadFile(std::string(TATTLO_DATA_DIR) + "/Tattlo.hlp"));
  Start();
  Trigger("HowtouseTattlo1");
  ASSERT_NE(window_->Help(), nullptr);
  HelpViewer& help = *window_->Help();
  help.ShowTopic(60);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));
  auto* text = Find<QTextBrowser>(&help, "HelpText");
  const int at_topic = text->verticalScrollBar()->value();
  // The first link to a topic that the viewer shows now.
  QPoint link;
  QString target;
  for (QTextBlock block = text->document()->begin(); block.isValid() && target.isEmpty();
       block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      if (!format.isAnchor() || !format.anchorHref().startsWith("#topic")) continue;
      QTextCursor cursor(text->document());
      cursor.setPosition(it.fragment().position() + 1);
      const QPoint at = text->cursorRect(cursor).center();
      if (!text->viewport()->rect().contains(at)) continue;
      link = at;
      target = format.anchorHref().mid(1);
      break;
    }
  }
  ASSERT_FALSE(target.isEmpty());
  ASSERT_NE(target, "topic60");
  QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, link);
  ASSERT_EQ(help.Anchor(), target);
  const int at_target = text->verticalScrollBar()->value();
  ASSERT_NE(at_target, at_topic);

  auto* back = Find<QAction>(&help, "HelpBack");
  auto* forward = Find<QAction>(&help, "HelpForward");
  back->trigger();
  EXPECT_EQ(help.Anchor(), "topic60");
  EXPECT_EQ(text->verticalScrollBar()->value(), at_topic);
  ASSERT_TRUE(forward->isEnabled());
  forward->trigger();
  EXPECT_EQ(help.Anchor(), target);
  EXPECT_EQ(text->verticalScrollBar()->value(), at_target);
  EXPECT_FALSE(forward->isEnabled());
  EXPECT_TRUE(back->isEnabled());
}

TEST_F(WebCommandsTest, AMissingHelpFileIsSaidInTheViewer) {
  Start();
  Find<QAction>(window_.get(), "tbHelp")->trigger();
  ASSERT_NE(window_->Help(), nullptr);
  EXPECT_EQ(Find<QTextBrowser>(window_->Help(), "HelpText")->toPlainText().toStdString(),
            "Cannot open the help file " + program_.Path() + "Tattlo.hlp.");
}

// The about box: name, version, licence, web address and Qt version; its Licence button
// shows the licence text.
TEST_F(WebCommandsTest, AboutShowsNameVersionLicenceWebAddressAndQt) {
  Start("[Options]\nTattloWebURL=https://tattlo.example/?from=app\n");
  // A build's program folder holds the licence text beside the programs.
  ASSERT_TRUE(FileExists(std::string(TATTLO_PROGRAM_DIR) + "/COPYING"));
  QString about, licence;
  AnswerNextDialog([&](QWidget* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "About Tattlo");
    about = Find<QLabel>(dialog, "AboutText")->text();
    AnswerNextDialog([&](QWidget* window) {
      licence = Find<QPlainTextEdit>(window, "LicenceText")->toPlainText();
      qobject_cast<QDialog*>(window)->reject();
      qobject_cast<QDialog*>(dialog)->reject();
    });
    Find<QPushButton>(dialog, "AboutLicence")->click();
  });
  Trigger("About1");
  for (const QString& part :
       {QString("<h2>Tattlo</h2>"), QString("Version " TATTLO_VERSION), QString("GPL-3.0-or-later"),
        QString("https://tattlo.example/?from=app"), QString("Qt ") + qVersion()}) {
    EXPECT_TRUE(about.contains(part)) << part.toStdString() << " in " << about.toStdString();
  }
  EXPECT_TRUE(licence.contains("GNU GENERAL PUBLIC LICENSE")) << licence.left(200).toStdString();
  EXPECT_TRUE(licence.contains("Version 3, 29 June 2007")) << licence.left(200).toStdString();
}

// Web links go to the desktop's opener (xdg-open). One that fails later (no web browser
// installed or chosen) is said in a box with its own words; an address that no opener can
// take, at once.
TEST_F(WebCommandsTest, WebLinksGoToTheDesktopsOpenerAndEveryFailureIsBoxed) {
  TempDir bin;
  bin.Write("xdg-open", "#!/bin/sh\necho \"$1\" >> " + bin.File("opened") +
                            "\ncase \"$1\" in *fail*)\n"
                            "  echo \"xdg-open: no method available for opening '$1'\" >&2\n"
                            "  exit 3;;\nesac\n");
  ASSERT_EQ(chmod(bin.File("xdg-open").c_str(), 0755), 0);
  ScopedEnv path("PATH", bin.Path() + ":" + std::getenv("PATH"));
  Start(
      "[Options]\nTattloWebURL=https://tattlo.example/?from=app\n"
      "OtherSoftwareURL=https://maker.example/fail\n");
  Trigger("Tattloontheweb1");
  QString caption, text;
  AnswerNextDialog([&](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    ASSERT_NE(box, nullptr);
    caption = box->windowTitle();
    text = box->text();
    box->accept();
  });
  Trigger("OtherQuenlabsoftware1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !text.isEmpty(); }, 10000));
  EXPECT_EQ(caption, kLaunchErrorCaption);
  EXPECT_EQ(
      text.toStdString(),
      LaunchErrorText("https://maker.example/fail",
                      "xdg-open: no method available for opening 'https://maker.example/fail'"));
  // Both openers run at once: either may write first.
  Lines opened = SplitLines(bin.Read("opened"));
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (Lines{"https://maker.example/fail", "https://tattlo.example/?from=app"}));
  EXPECT_TRUE(window_->Launcher().Windows().isEmpty());

  // An address the desktop cannot open.
  window_.reset();
  Start("[Options]\nTattloWebURL=http://[::1\n");
  ExpectBox(kLaunchErrorCaption, QString::fromStdString(LaunchErrorText("http://[::1", "")));
  Trigger("Tattloontheweb1");
}

// The program starts without the browser engine and without an OpenGL driver, offscreen and
// on an X display with OpenGL (Xvfb with Mesa), where a driver loaded with the application
// would show. The loader's trace names every library the start loaded.
class BrowserEngineTest : public ::testing::TestWithParam<const char*> {};

TEST_P(BrowserEngineTest, TheProgramStartsWithoutLoadingTheBrowserEngineOrOpenGl) {
  const std::string program = std::string(TATTLO_PROGRAM_DIR) + "/tattlo";
  if (!FileExists(program)) GTEST_SKIP() << "no desktop program in this build";
  const std::string platform = GetParam();
  std::vector<std::string> command = {"/usr/bin/env", "LD_DEBUG=libs",
                                      "QT_QPA_PLATFORM=" + platform, "TATTLO_QUIT_AFTER_START=1",
                                      program};
  if (platform == "xcb") {
    const std::string xvfb_run = "/usr/bin/xvfb-run";
    if (!FileExists(xvfb_run)) GTEST_SKIP() << "no X display: xvfb-run is not installed";
    command.insert(command.begin(), {xvfb_run, "-a"});
  }
  TempDir current, user;
  ScopedEnv xdg("XDG_CONFIG_HOME", user.Path());
  const auto result = testing::RunProcess(
      command.front(), std::vector<std::string>(command.begin() + 1, command.end()), "",
      current.Path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("libQt6Widgets"), std::string::npos);  // the trace is there
  EXPECT_EQ(result.err.find("WebEngine"), std::string::npos);
  // Mesa's GLX and EGL vendor libraries, its drivers, LLVM and Qt's GL integrations (libGL,
  // libEGL, libGLX and libOpenGL are small dispatchers that Qt's GUI library links).
  for (const char* driver : {"libGLX_", "libEGL_", "_dri.so", "libgallium", "libLLVM",
                             "-glx-integration", "-egl-integration"}) {
    EXPECT_EQ(result.err.find(driver), std::string::npos) << driver;
  }
}

INSTANTIATE_TEST_SUITE_P(Platforms, BrowserEngineTest, ::testing::Values("offscreen", "xcb"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace tattlo
