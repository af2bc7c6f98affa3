// A window's restored place keeps the window manager's frame on the screen: its title bar
// above the client area too, not only the client area.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "config/window_state.h"
#include "qt/window_place.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// The least frame kept around a window whose frame is not known (no window manager here):
// a title bar above, thin borders on the other sides.
constexpr QMargins kFrame(4, 30, 4, 4);

class WindowPlaceTest : public ::testing::Test {
 protected:
  TempDir user_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};
  const QRect screen_ = QGuiApplication::primaryScreen()->availableGeometry();
};

TEST_F(WindowPlaceTest, ARestoredPlaceLeavesRoomForTheTitleBar) {
  const struct {
    const char* why;
    WindowRect saved;
    QRect restored;  // empty: only checked to lie on the screen with its frame
  } cases[] = {
      // A place saved at another scale factor, the client area at the very top.
      {"at the screen's top left corner",
       {screen_.x(), screen_.y(), 400, 300},
       QRect(screen_.x() + 4, screen_.y() + 30, 400, 300)},
      {"as tall as the screen", {screen_.x() + 50, screen_.y(), 400, screen_.height()}, QRect()},
      {"above the screen", {screen_.x() + 50, screen_.y() - 500, 400, 300}, QRect()},
      // A place that leaves room already is restored as it was: nothing drifts.
      {"inside the screen",
       {screen_.x() + 60, screen_.y() + 40, 400, 300},
       QRect(screen_.x() + 60, screen_.y() + 40, 400, 300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    SaveWindowState(WindowStatePath(), "PlacedWindow", {c.saved, false});
    QWidget window;
    RestoreWindowPlace(&window, "PlacedWindow");
    const QRect framed = window.geometry() + kFrame;
    EXPECT_TRUE(screen_.contains(framed))
        << framed.x() << "," << framed.y() << " " << framed.width() << "x" << framed.height();
    if (!c.restored.isEmpty()) {
      EXPECT_EQ(window.geometry(), c.restored);
    }
  }
}

}  // namespace
}  // namespace tattlo
