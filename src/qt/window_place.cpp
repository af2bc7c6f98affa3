// Window places on the screens, through the per-user file of window places.
#include "qt/window_place.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <exception>
#include <iostream>
#include <vector>

#include "config/window_state.h"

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
  const QRect place = saved ? ToQRect(saved->normal) : window->geometry();
  window->setGeometry(ToQRect(FitOnScreens(FromQRect(place), AvailableScreens())));
  if (saved && saved->maximized)
    window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

void KeepWindowOnScreen(QWidget* window) {
  if (window->isMaximized() || window->isFullScreen()) return;
  const QRect frame = window->frameGeometry();
  const QRect fitted = ToQRect(FitOnScreens(FromQRect(frame), AvailableScreens()));
  if (fitted == frame) return;
  // resize() is the client area's size; move() places the frame.
  window->resize(window->size() - (frame.size() - fitted.size()));
  window->move(fitted.topLeft());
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
