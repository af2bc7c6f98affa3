// Window sizes that fit the screen a window opens on, whatever its size and scale factor.
#pragma once

#include <QMargins>
#include <QScrollArea>
#include <QSize>

class QWidget;

namespace tattlo {

// The window manager's frame around a top-level window: measured once the window is shown
// and framed, else an allowance for a title bar and thin borders, which a window's place
// keeps on the screen.
QMargins FrameMargins(const QWidget* window);

// The room a top-level window has on its screen: the screen's free area (without panels),
// less the window manager's frame, in the screen's logical pixels.
QSize RoomOnScreen(const QWidget* window);

// `wanted`, shrunk where the room on the window's screen is smaller (never below the
// window's minimum size).
QSize FitOnScreen(const QWidget* window, QSize wanted);

// A dialog's page in a scroll area: as large as the page wants where the screen has room,
// scrolling where it has not (a small screen, a large scale factor, complaints below the
// fields), while the dialog's buttons below it stay in sight.
class PageArea : public QScrollArea {
 public:
  explicit PageArea(QWidget* page);
  // The whole page and room for the vertical scroll bar, so that the bar, when the page
  // needs it, never hides part of a field.
  QSize sizeHint() const override;
};

}  // namespace tattlo
