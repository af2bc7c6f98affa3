// The browser window on the screens people use (1280x720 at 100 %, 2732x1536 and 1366x768
// at 200 %): it opens within the screen and, maximized on its first page, fills no more
// than the screen's free area. Each case runs in a child of this test program, on an
// offscreen screen of that size and scale factor.
#include <gtest/gtest.h>

#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <memory>

#include "browser/http_pages.h"
#include "browser/qt_web_launcher.h"
#include "config/settings.h"
#include "support/temp_dir.h"
#include "support/test_screen.h"

namespace tattlo {
namespace {

using testing::TestScreen;

// The tests run as root, where the engine's sandbox cannot start.
[[maybe_unused]] const int kSandboxOff = setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);

constexpr int kPageWait = 30000;  // the engine's first start can be slow on a busy machine

class BrowserScreenFitTest : public ::testing::TestWithParam<TestScreen> {};

TEST_P(BrowserScreenFitTest, TheWindowOpensAndMaximizesWithinTheScreen) {
  if (!testing::OnTestScreen()) {
    const testing::ProcessResult child = testing::RunOnTestScreen(GetParam());
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    return;
  }
  testing::TempDir program, user;
  testing::ScopedEnv xdg("XDG_CONFIG_HOME", user.Path());
  testing::HttpPages pages("127.11.0.4");
  pages.Add("/spam", "<html><body><p>Cheap pills</p></body></html>");
  Settings config(program.Path());
  QtWebLauncher launcher(config, QtWebLauncher::DefaultModuleFolders());

  launcher.OpenBrowserWindow(pages.Url("/spam"));
  ASSERT_EQ(launcher.Windows().size(), 1);
  QWidget* window = launcher.Windows().front();
  const QRect room = window->screen()->availableGeometry();
  EXPECT_EQ(window->screen()->devicePixelRatio(), GetParam().scale);
  // The size it has when the user restores it from maximized.
  EXPECT_LE(window->normalGeometry().width(), room.width());
  EXPECT_LE(window->normalGeometry().height(), room.height());
  EXPECT_LE(window->minimumSizeHint().width(), room.width());
  EXPECT_LE(window->minimumSizeHint().height(), room.height());
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }, kPageWait));
  EXPECT_TRUE(room.contains(window->frameGeometry()));
}

INSTANTIATE_TEST_SUITE_P(Screens, BrowserScreenFitTest, testing::FitScreens(),
                         testing::FitScreenName);

}  // namespace
}  // namespace tattlo
