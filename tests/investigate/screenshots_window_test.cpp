// A picture of the investigation window with its Lookup menu open, for the README. The
// menu is a window of its own, so the picture is taken from the screen (a virtual X
// display). Runs only when TATTLO_SCREENSHOT_DIR names the folder to write to
// (scripts/screenshots); at QT_SCALE_FACTOR=2 the file name ends in "-200".
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <cstdlib>

#include "support/desktop_fixture.h"

namespace tattlo {
namespace {

using testing::Find;

class Screenshots : public testing::DesktopFixture {};

TEST_F(Screenshots, LookupMenu) {
  if (!std::getenv("TATTLO_SCREENSHOT_DIR")) GTEST_SKIP() << "TATTLO_SCREENSHOT_DIR is not set";
  if (QGuiApplication::platformName() == "offscreen") GTEST_SKIP() << "needs an X display";
  StartDesktop(94);
  if (!registries_) return;
  host_->Show(kRelay);
  InvestigationWindow* investigation_window = host_->Current();
  ASSERT_NE(investigation_window, nullptr);
  investigation_window->move(0, 0);
  Trigger(investigation_window, "btnMagicWhois");
  Trigger(investigation_window, "btnIPBlock");
  QTest::qWait(300);

  auto* lookup = Find<QMenu>(investigation_window, "Lookup1");
  QMenuBar* bar = investigation_window->menuBar();
  bar->setActiveAction(lookup->menuAction());
  ASSERT_TRUE(QTest::qWaitFor([lookup] { return lookup->isVisible(); }, 5000));
  lookup->setActiveAction(lookup->actions().front());
  QTest::qWait(500);  // let the menu paint fully

  const QRect area = investigation_window->frameGeometry().united(lookup->geometry());
  QScreen* screen = investigation_window->screen();
  const QPixmap picture = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  const std::string name = screen->devicePixelRatio() > 1 ? "investigation-lookup-menu-200.png"
                                                          : "investigation-lookup-menu.png";
  const std::string path = std::string(std::getenv("TATTLO_SCREENSHOT_DIR")) + "/" + name;
  EXPECT_TRUE(picture.save(QString::fromStdString(path))) << path;
  lookup->close();
}

}  // namespace
}  // namespace tattlo
