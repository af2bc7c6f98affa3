// The report window's commands that lead out of it: the URL launcher, help, about and the
// web links.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QWebEngineView>
#include <algorithm>
#include <memory>

#include "browser/help_viewer.h"
#include "browser/http_pages.h"
#include "browser/qt_web_launcher.h"
#include "report/report_window.h"
#include "support/desktop_fixture.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::AnswerNextDialog;
using testing::Find;
using testing::HttpPages;
using testing::ScopedCurrentDir;
using testing::ScopedEnv;
using testing::TempDir;

// Takes the addresses QDesktopServices hands to the scheme it is installed for.
class UrlHandler : public QObject {
  Q_OBJECT

 public:
  QStringList opened;

 public slots:
  void Open(const QUrl& url) { opened << url.toString(); }
};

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

TEST_F(WebCommandsTest, AMissingHelpFileIsSaidInTheViewer) {
  Start();
  Find<QAction>(window_.get(), "tbHelp")->trigger();
  ASSERT_NE(window_->Help(), nullptr);
  EXPECT_EQ(Find<QTextBrowser>(window_->Help(), "HelpText")->toPlainText().toStdString(),
            "Cannot open the help file " + program_.Path() + "Tattlo.hlp.");
}

TEST_F(WebCommandsTest, AboutShowsNameEmptyLineAndVersionUnderTheApplicationTitle) {
  Start();
  ExpectBox("Tattlo", "Tattlo\r\n\r\nVersion " TATTLO_VERSION);
  Trigger("About1");
}

TEST_F(WebCommandsTest, WebLinksGoToTheDesktopsHandlerAndAFailureIsBoxed) {
  Start(
      "[Options]\nTattloWebURL=https://tattlo.example/?from=app\n"
      "OtherSoftwareURL=https://maker.example/software?from=app\n");
  UrlHandler handler;
  QDesktopServices::setUrlHandler("https", &handler, "Open");
  Trigger("Tattloontheweb1");
  Trigger("OtherQuenlabsoftware1");
  QDesktopServices::unsetUrlHandler("https");
  EXPECT_EQ(handler.opened, QStringList({"https://tattlo.example/?from=app",
                                         "https://maker.example/software?from=app"}));
  EXPECT_TRUE(window_->Launcher().Windows().isEmpty());

  // An address the desktop cannot open.
  window_.reset();
  Start("[Options]\nTattloWebURL=http://[::1\n");
  ExpectBox("Could not start your Internet browser", "Launch Error");
  Trigger("Tattloontheweb1");
}

TEST(BrowserEngineTest, TheProgramStartsWithoutLoadingTheBrowserEngine) {
  const std::string program = std::string(TATTLO_PROGRAM_DIR) + "/tattlo";
  if (!FileExists(program)) GTEST_SKIP() << "no desktop program in this build";
  TempDir current, user;
  ScopedEnv xdg("XDG_CONFIG_HOME", user.Path());
  ScopedEnv libs("LD_DEBUG", "libs");
  ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
  ScopedEnv quit("TATTLO_QUIT_AFTER_START", "1");
  const auto result = testing::RunProcess(program, {}, "", current.Path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("libQt6Widgets"), std::string::npos);  // the trace is there
  EXPECT_EQ(result.err.find("WebEngine"), std::string::npos);
}

}  // namespace
}  // namespace tattlo

#include "web_commands_window_test.moc"
