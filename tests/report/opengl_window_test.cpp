// The report window draws without OpenGL: shown, it has loaded no OpenGL driver. The first
// browser window brings the engine and, where the display has it, OpenGL, and shows its page.
// This executable does not link the browser engine, so the browser comes as in the program:
// from the module, loaded with the first window. Under xvfb-run with QT_QPA_PLATFORM=xcb
// (CTest runs it so when xvfb-run is installed) the driver is a real one (Mesa).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QOpenGLContext>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <memory>
#include <string>

#include "browser/http_pages.h"
#include "browser/qt_web_launcher.h"
#include "report/report_window.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::HttpPages;
using testing::ScopedCurrentDir;
using testing::ScopedEnv;
using testing::TempDir;

// The tests run as root, where the engine's sandbox cannot start.
[[maybe_unused]] const int kSandboxOff = setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);

constexpr int kPageWait = 30000;  // the engine's first start can be slow on a busy machine

// The mapped files of this process that belong to an OpenGL driver: Mesa's GLX and EGL
// vendor libraries, its DRI and Gallium drivers, LLVM, and Qt's GL integrations. (libGL,
// libEGL, libGLX and libOpenGL are libglvnd's small dispatchers, which Qt's GUI library
// links; they load no driver by themselves.)
std::string OpenGlDriversMapped() {
  QFile maps("/proc/self/maps");
  if (!maps.open(QIODevice::ReadOnly)) return "(cannot read /proc/self/maps)";
  QStringList found;
  for (const QByteArray& line : maps.readAll().split('\n')) {
    const QString file = QString::fromLocal8Bit(line.mid(line.lastIndexOf('/') + 1));
    if ((file.startsWith("libGLX_") || file.startsWith("libEGL_") || file.contains("_dri.so") ||
         file.startsWith("libgallium") || file.startsWith("libLLVM") ||
         file.contains("-glx-integration") || file.contains("-egl-integration")) &&
        !found.contains(file)) {
      found << file;
    }
  }
  return found.join(' ').toStdString();
}

bool OnXcb() { return QGuiApplication::platformName() == "xcb"; }

class OpenGlTest : public ::testing::Test {
 protected:
  HttpPages pages_{"127.0.10.60"};
  TempDir program_;
  TempDir current_;
  TempDir user_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};
  ScopedCurrentDir cd_{current_.Path()};
};

TEST_F(OpenGlTest, TheReportWindowLoadsNoDriverAndTheFirstBrowserWindowShowsItsPage) {
  // A page of one colour, so that its pixels can be found on the screen.
  pages_.Add("/spam", "<html><body style='background:#00ff00'>Cheap pills</body></html>");
  program_.Write("Tattlo.ini", "");
  auto window = std::make_unique<ReportWindow>(program_.Path());
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  QTest::qWait(200);  // a few paints
  // (Run alone, as CTest runs it: a browser window of an earlier test would have loaded it.)
  EXPECT_EQ(OpenGlDriversMapped(), "") << QGuiApplication::platformName().toStdString();

  window->SetMessageText(pages_.Url("/spam") + "\r\n");
  window->findChild<QAction*>("URLlauncher1")->trigger();
  ASSERT_EQ(window->Launcher().Windows().size(), 1);
  QWidget* browser = window->Launcher().Windows().front();
  EXPECT_EQ(browser->windowTitle(), "Browser");
  ASSERT_TRUE(QTest::qWaitFor([&] { return browser->isMaximized(); }, kPageWait));
  auto* status = browser->findChild<QLabel*>("StatusBar1");
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return status->text() == "Done"; }, kPageWait));
  // The engine found the shared context it draws through.
  EXPECT_NE(QOpenGLContext::globalShareContext(), nullptr);
  if (!OnXcb()) return;

  // On a display with OpenGL the engine has its driver, as before, and the page is on the
  // screen: the window's middle shows the page's colour.
  EXPECT_TRUE(QOpenGLContext::globalShareContext()->isValid());
  EXPECT_NE(OpenGlDriversMapped(), "");
  const QRect page = browser->geometry().adjusted(40, 40, -40, -60);
  ASSERT_TRUE(page.isValid());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QImage shot = browser->screen()
                                ->grabWindow(0, page.x(), page.y(), page.width(), page.height())
                                .toImage();
        const QRgb middle = shot.pixel(shot.width() / 2, shot.height() / 2);
        return qGreen(middle) > 200 && qRed(middle) < 60 && qBlue(middle) < 60;
      },
      kPageWait))
      << "the page's colour is not on the screen";
}

}  // namespace
}  // namespace tattlo
