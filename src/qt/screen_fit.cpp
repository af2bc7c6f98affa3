// Window sizes that fit the screen.
#include "qt/screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tattlo {

namespace {

// The frame a window manager puts around a window: a title bar and thin borders. A window
// not shown yet has none to measure, so this much room is kept for it.
constexpr QSize kFrameAllowance(16, 48);

}  // namespace

QSize RoomOnScreen(const QWidget* window) {
  const QScreen* screen = window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  QSize frame = kFrameAllowance;
  if (window->isVisible()) {
    const QSize measured = window->frameGeometry().size() - window->geometry().size();
    if (measured.width() > 0 || measured.height() > 0) frame = measured;
  }
  return screen->availableGeometry().size() - frame;
}

QSize FitOnScreen(const QWidget* window, QSize wanted) {
  return wanted.boundedTo(RoomOnScreen(window)).expandedTo(window->minimumSize());
}

}  // namespace tattlo
