// Window places on the screens, through the per-user file of window places.
#include "qt/window_place.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <exception>
#include <iostream>
#include <vector>

#include "config/window_state.h"
#include "qt/screen_fit.h"

namespace tattlo {

namespace {

WindowRect FromQRect(const QRect& rect) {
  return {rect.x(), rect.y(), rect.width(), rect.height()};
}

QRect ToQRect(const WindowRect& rect) { return QRect(rect.x, rect.y, rect.width, rect.height); }

std::vector<WindowRect> AvailableScreens() {
  std::vector<WindowRect> screens;
  for (const QScreen* screen : QGuiApplication::screens()) {
    screens.push_back(FromQRect(screen->availableGeometry()));
  }
  return screens;
}

}  // namespace

void RestoreWindowPlace(QWidget* window, const char* name) {
  const std::optional<WindowState> saved = LoadWindowState(WindowStatePath(), name);
  // Never placed by the program: the window manager places it, and KeepWindowOnScreen
  // checks the outcome.
  if (!saved && !window->testAttribute(Qt::WA_Moved)) return;
  // The place is the client area's; the frame the window manager adds around it (its title
  // bar above) must fit on the screen too. A place saved at another scale factor may put
  // the client area at the screen's very top, and the title bar above it out of reach.
  const QMargins frame = FrameMargins(window);
  const QRect place = (saved ? ToQRect(saved->normal) : window->geometry()) + frame;
  window->setGeometry(ToQRect(FitOnScreens(FromQRect(place), AvailableScreens())) - frame);
  if (saved && saved->maximized)
    window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

void KeepWindowOnScreen(QWidget* window) {
  if (window->isMaximized() || window->isFullScreen()) return;
  // A window manager that has not framed the window yet reports no frame: the allowance
  // stands for it.
  const QRect frame = window->geometry() + FrameMargins(window);
  const QRect fitted = ToQRect(FitOnScreens(FromQRect(frame), AvailableScreens()));
  if (fitted == frame) return;
  window->setGeometry(fitted - FrameMargins(window));
}

void SaveWindowPlace(const QWidget* window, const char* name) {
  const std::string path = WindowStatePath();
  if (path.empty()) return;
  WindowState state;
  state.normal = FromQRect(window->normalGeometry());
  state.maximized = window->isMaximized();
  if (state.normal.width <= 0 || state.normal.height <= 0) return;  // never shown
  try {
    SaveWindowState(path, name, state);
  } catch (const std::exception& e) {
    std::cerr << "tattlo: the window places were not saved: " << e.what() << "\n";
  }
}

}  // namespace tattlo
