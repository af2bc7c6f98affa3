// Window sizes that fit the screen a window opens on, whatever its size and scale factor.
#pragma once

#include <QMargins>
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

}  // namespace tattlo
