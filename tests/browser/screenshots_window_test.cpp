// Pictures of the browser window, the help viewer and the about box, for the README. Runs
// only when TATTLO_SCREENSHOT_DIR names the folder to write to (scripts/screenshots).
#include <gtest/gtest.h>

#include <QDialog>
#include <QPixmap>
#include <QTest>
#include <cstdlib>
#include <memory>

#include "browser/help_viewer.h"
#include "browser/http_pages.h"
#include "browser/qt_web_launcher.h"
#include "report/report_window.h"
#include "support/desktop_fixture.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::AnswerNextDialog;
using testing::ReadFile;

// Saves the window's own widget contents, without the frame, into the screenshot folder. It reads
// the variable again, so callers must have checked that it is set.
void Save(QWidget* window, const std::string& name) {
  QTest::qWait(500);  // let the window paint fully
  const std::string path = std::string(std::getenv("TATTLO_SCREENSHOT_DIR")) + "/" + name;
  EXPECT_TRUE(window->grab().save(QString::fromStdString(path))) << path;
}

TEST(Screenshots, BrowserHelpAndAbout) {
  if (!std::getenv("TATTLO_SCREENSHOT_DIR")) GTEST_SKIP() << "TATTLO_SCREENSHOT_DIR is not set";
  testing::TempDir program, current, user;
  testing::ScopedEnv xdg("XDG_CONFIG_HOME", user.Path());
  testing::ScopedCurrentDir cd(current.Path());
  // The help viewer reads Tattlo.hlp from the program folder, so the shipped file is copied there
  // first.
  program.Write("Tattlo.hlp", ReadFile(std::string(TATTLO_DATA_DIR) + "/Tattlo.hlp"));
  testing::HttpPages pages("127.11.0.3");
  pages.Add("/offer",
            "<html><body style='font-family:sans-serif'><h1>Cheap watches!</h1>"
            "<p>Only today: <a href='/buy'>buy now</a> and save 90%.</p></body></html>");

  auto window = std::make_unique<ReportWindow>(program.Path());
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // The second line is a bare link, so the launcher command opens exactly one browser window.
  window->SetMessageText("Visit our shop:\r\n" + pages.Url("/offer") + "\r\n");
  testing::Find<QAction>(window.get(), "URLlauncher1")->trigger();
  ASSERT_EQ(window->Launcher().Windows().size(), 1);
  QWidget* browser = window->Launcher().Windows()[0];
  ASSERT_TRUE(QTest::qWaitFor([&] { return browser->isMaximized(); }, 30000));
  // Restored from maximized and given a fixed size so the picture does not depend on the screen.
  // The longer wait lets the page repaint at that size.
  browser->showNormal();
  browser->resize(640, 420);
  QTest::qWait(1500);
  Save(browser, "browser-window.png");

  QApplication::setActiveWindow(window.get());
  // F1 goes to the active window, hence setActiveWindow just before.
  QTest::keyClick(window.get(), Qt::Key_F1);
  ASSERT_NE(window->Help(), nullptr);
  Save(window->Help(), "help-viewer.png");

  // The about box is modal, so its handler is set up before the command that opens it. The handler
  // saves the picture and then closes the box so that the trigger returns.
  AnswerNextDialog([](QWidget* box) {
    Save(box, "about-box.png");
    qobject_cast<QDialog*>(box)->accept();
  });
  testing::Find<QAction>(window.get(), "About1")->trigger();
}

}  // namespace
}  // namespace tattlo
