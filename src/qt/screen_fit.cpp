// Window sizes that fit the screen.
#include "qt/screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace tattlo {

namespace {

// The frame a window manager puts around a window: a title bar and thin borders. A window
// not shown yet has none to measure, so this much room is kept for it in its size.
constexpr QSize kFrameAllowance(16, 48);
// The frame kept in a window's place: the least title bar and borders of common window
// managers at 100 %, so that a place saved under a real frame is restored unmoved.
constexpr QMargins kPlaceAllowance(4, 30, 4, 4);

QMargins MeasuredFrame(const QWidget* window) {
  if (!window->isVisible()) return {};
  const QRect frame = window->frameGeometry();
  const QRect client = window->geometry();
  return QMargins(client.left() - frame.left(), client.top() - frame.top(),
                  frame.right() - client.right(), frame.bottom() - client.bottom());
}

}  // namespace

QMargins FrameMargins(const QWidget* window) {
  const QMargins measured = MeasuredFrame(window);
  return measured.isNull() ? kPlaceAllowance : measured;
}

QSize RoomOnScreen(const QWidget* window) {
  const QScreen* screen = window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  const QMargins measured = MeasuredFrame(window);
  const QSize frame = measured.isNull() ? kFrameAllowance
                                        : QSize(measured.left() + measured.right(),
                                                measured.top() + measured.bottom());
  return screen->availableGeometry().size() - frame;
}

QSize FitOnScreen(const QWidget* window, QSize wanted) {
  return wanted.boundedTo(RoomOnScreen(window)).expandedTo(window->minimumSize());
}

PageArea::PageArea(QWidget* page) {
  setWidget(page);
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
}

QSize PageArea::sizeHint() const {
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  return widget()->sizeHint() + QSize(bar + 2 * frameWidth(), 2 * frameWidth());
}

}  // namespace tattlo
