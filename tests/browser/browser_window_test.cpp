// The browser window through the browser module, as the URL launcher opens it, against
// pages served on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <cstdlib>
#include <memory>

#include "browser/http_pages.h"
#include "browser/qt_web_launcher.h"
#include "config/settings.h"
#include "support/temp_dir.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::HttpPages;
using testing::ScopedEnv;
using testing::TempDir;

// The tests run as root, where the engine's sandbox cannot start: only they switch it off,
// before the engine starts.
[[maybe_unused]] const int kSandboxOff = setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);

constexpr int kPageWait = 30000;  // the engine's first start can be slow on a busy machine

// Each test gets its own program and user folders, loopback pages and a launcher whose settings
// name /done as the report address.
class BrowserWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pages_.Add("/spam", "<html><body><p id=t>Cheap pills</p><a href=/next>next</a></body></html>");
    pages_.Add("/next", "<html><body>Next page</body></html>");
    pages_.Add("/done", "<html><body>Thank you for your report</body></html>");
    // Written before Settings reads the folder. The form compares addresses exactly, so this must
    // be the same Url string that the tests later navigate to.
    program_.Write("Tattlo.ini", "[Options]\nReportServiceDoneURL=" + pages_.Url("/done") + "\n");
    config_ = std::make_unique<Settings>(program_.Path());
    launcher_ = std::make_unique<QtWebLauncher>(*config_, QtWebLauncher::DefaultModuleFolders());
  }

  // Opens a window on `path` and waits until its first page has arrived.
  QWidget* OpenLoaded(const std::string& path) {
    launcher_->OpenBrowserWindow(pages_.Url(path));
    // back(), because windows opened earlier in the same test stay in the list.
    QWidget* window = launcher_->Windows().back();
    // Maximizing marks that the first page has completed, so the tests wait on it rather than on a
    // load signal.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }, kPageWait));
    return window;
  }

  static QWebEngineView* View(QWidget* window) {
    // The view and the status bar are found by object name, so renaming them in the window breaks
    // these helpers.
    return window->findChild<QWebEngineView*>("WebBrowser_V11");
  }
  static QString Status(QWidget* window) {
    return window->findChild<QLabel*>("StatusBar1")->text();
  }
  // Navigates as a link in the page would, and waits for the page to arrive.
  void FollowTo(QWidget* window, const std::string& path) {
    // Reaching the report address deletes the window. The QPointer lets the wait end on that
    // deletion as well as on loadFinished.
    QPointer<QWidget> alive(window);
    QWebEngineView* view = View(window);
    bool finished = false;
    QObject::connect(view->page(), &QWebEnginePage::loadFinished, [&](bool) { finished = true; });
    // Setting location.href from script is a navigation the page makes itself, as a followed link
    // would, not one the launcher starts.
    view->page()->runJavaScript(QString::fromStdString("location.href='" + pages_.Url(path) + "'"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished || !alive; }, kPageWait));
  }

  TempDir program_;
  TempDir user_;
  // Members are built in declaration order, so user_ exists before XDG_CONFIG_HOME points at it
  // and per-user settings land in the temporary folder.
  ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};
  HttpPages pages_{"127.11.0.1"};
  // Built in SetUp, only after the settings file has been written.
  std::unique_ptr<Settings> config_;
  std::unique_ptr<QtWebLauncher> launcher_;
};

// Before anything loads, the window is minimized and titled Browser; the first completed page then
// maximizes it.
TEST_F(BrowserWindowTest, OpensMinimizedThenMaximizesOnItsFirstPage) {
  launcher_->OpenBrowserWindow(pages_.Url("/spam"));
  ASSERT_EQ(launcher_->Windows().size(), 1);
  QWidget* window = launcher_->Windows().front();
  EXPECT_EQ(window->windowTitle(), "Browser");
  EXPECT_TRUE(window->isMinimized());
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }, kPageWait));
  EXPECT_EQ(View(window)->url().toString().toStdString(), pages_.Url("/spam"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Status(window) == "Done"; }, kPageWait));
}

// Each window is titled with the host of its page and the page's title, so that the
// windows of several links tell apart in the task bar.
TEST_F(BrowserWindowTest, TheTitleIsThePagesHostAndTitle) {
  // The expected title has a single blank where this page's title has a line break followed by a
  // blank.
  pages_.Add("/titled", "<html><head><title>Cheap\n pills</title></head><body>x</body></html>");
  const struct {
    std::string path;
    QString title;
  } cases[] = {
      {"/titled", "127.11.0.1 - Cheap pills"}, {"/spam", "127.11.0.1"},  // no title of its own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case opens its own window. The title is awaited separately because it may arrive after
    // the page.
    QWidget* window = OpenLoaded(c.path);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->windowTitle() == c.title; }, kPageWait))
        << window->windowTitle().toStdString();
  }
}

TEST_F(BrowserWindowTest, EachWindowIsOffTheRecordAndRefusesDownloads) {
  // Served as an attachment, so the engine asks for a download instead of showing the body.
  pages_.Add("/file", "MZ-not-really-a-program",
             "Content-Disposition: attachment; filename=\"invoice.exe\"\r\n");
  QWidget* window = OpenLoaded("/spam");
  QWebEngineProfile* profile = View(window)->page()->profile();
  EXPECT_TRUE(profile->isOffTheRecord());
  // Each window gets a profile of its own rather than the shared default, and off the record it
  // keeps its data in memory only.
  EXPECT_NE(profile, QWebEngineProfile::defaultProfile());

  TempDir downloads;
  // A real download folder is set, so the file check at the end would catch a download that was
  // accepted anyway.
  profile->setDownloadPath(QString::fromStdString(downloads.Path()));
  QWebEngineDownloadRequest::DownloadState state = QWebEngineDownloadRequest::DownloadRequested;
  bool asked = false;
  QObject::connect(profile, &QWebEngineProfile::downloadRequested,
                   [&](QWebEngineDownloadRequest* download) {
                     asked = true;
                     state = download->state();
                   });
  View(window)->page()->runJavaScript(
      QString::fromStdString("location.href='" + pages_.Url("/file") + "'"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return asked; }, kPageWait));
  EXPECT_EQ(state, QWebEngineDownloadRequest::DownloadCancelled);
  // Path() ends in a separator; the other joins in this file rely on that too.
  EXPECT_FALSE(FileExists(downloads.Path() + "invoice.exe"));
}

TEST_F(BrowserWindowTest, ALaterNavigationToTheReportAddressClosesTheWindow) {
  // The first page is the report address itself: the window stays.
  QPointer<QWidget> window = OpenLoaded("/done");
  ASSERT_TRUE(window);
  // /next is not the report address, so the window stays.
  FollowTo(window, "/next");
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  FollowTo(window, "/done");
  // Closing only schedules a deferred delete. Sending those posted events runs it, which is what
  // nulls the QPointer.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(window);
  // The launcher drops the closed window from its list as well.
  EXPECT_TRUE(launcher_->Windows().isEmpty());
}

// With nothing selected, Copy must neither raise a box nor touch the clipboard. The short wait
// gives any box time to appear.
TEST_F(BrowserWindowTest, CopyWithNothingSelectedRaisesNothingAndSelectAllCopiesThePage) {
  QWidget* window = OpenLoaded("/spam");
  QApplication::clipboard()->setText("before");
  window->findChild<QAction*>("Copy1")->trigger();
  QTest::qWait(200);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(QApplication::clipboard()->text(), "before");

  window->findChild<QAction*>("SelectAll1")->trigger();
  // Select All goes through the page asynchronously, so the selection is awaited before copying.
  ASSERT_TRUE(QTest::qWaitFor([&] { return View(window)->hasSelection(); }, kPageWait));
  window->findChild<QAction*>("Copy1")->trigger();
  EXPECT_TRUE(QTest::qWaitFor(
      [] { return QApplication::clipboard()->text().contains("Cheap pills"); }, kPageWait));
}

TEST_F(BrowserWindowTest, EscapeInThePageClosesTheWindow) {
  QPointer<QWidget> window = OpenLoaded("/spam");
  // Made active so that the page inside it holds the keyboard focus.
  QApplication::setActiveWindow(window);
  // The key goes where the user types: the page, which has the focus.
  QWidget* page = QApplication::focusWidget();
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(View(window)->isAncestorOf(page) || page == View(window));
  QTest::keyClick(page, Qt::Key_Escape);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(window);
}

// Typical spam lines that are no web address: each window shows the line as such (never
// an empty page), and nothing is requested.
TEST_F(BrowserWindowTest, EveryLineThatIsNoWebAddressShowsTheNoAddressPage) {
  // None of these starts with the scheme, and the last one has an unclosed IPv6 bracket. Each gets
  // the no-address page, and the link inside them must never be fetched, which the last check
  // confirms.
  const std::string link = pages_.Url("/spam");
  for (const std::string& line :
       {"Order now at " + link, "Unsubscribe: " + link, "Click <here> " + link + " now",
        "<" + link + ">", std::string("http://[::1")}) {
    SCOPED_TRACE(line);
    launcher_->OpenBrowserWindow(line);
    QWidget* window = launcher_->Windows().back();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }, kPageWait));
    QString text;
    // The page's text comes back through a callback, hence the wait for it to become non-empty.
    View(window)->page()->toPlainText([&](const QString& t) { text = t; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !text.isEmpty(); }, kPageWait));
    EXPECT_TRUE(text.contains("This line is not a web address:")) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(line))) << text.toStdString();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window->windowTitle() == "Not a web address"; }, kPageWait))
        << window->windowTitle().toStdString();
  }
  EXPECT_TRUE(pages_.Requested().empty());
}

TEST_F(BrowserWindowTest, RootWithTheSandboxOnIsRefusedBeforeTheEngineStarts) {
  if (geteuid() != 0) GTEST_SKIP() << "only root is refused";
  // Both variables are unset while the test runs, so the launcher sees the sandbox switched on. It
  // must throw before any window exists.
  ScopedEnv sandbox("QTWEBENGINE_DISABLE_SANDBOX", std::nullopt);
  ScopedEnv flags("QTWEBENGINE_CHROMIUM_FLAGS", std::nullopt);
  try {
    launcher_->OpenBrowserWindow(pages_.Url("/spam"));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), kRootRefusal);
  }
  EXPECT_TRUE(launcher_->Windows().isEmpty());
}

TEST_F(BrowserWindowTest, AMissingModuleIsAClearError) {
  // The only module folder does not exist, so loading the browser fails with an error instead of
  // opening a window.
  QtWebLauncher launcher(*config_, {QString::fromStdString(program_.Path() + "nowhere")});
  try {
    launcher.OpenBrowserWindow(pages_.Url("/spam"));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    // Checked with find because the message may carry more detail after this phrase.
    EXPECT_NE(std::string(e.what()).find("The browser could not be loaded"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace tattlo
