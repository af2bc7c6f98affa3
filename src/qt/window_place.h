// A top-level window's size and place: restored from the per-user file of window places,
// kept wholly on the screens that exist now, and saved again when the window closes.
#pragma once

class QWidget;

namespace tattlo {

// Before the window is first shown: the place saved under `name`, else the place the
// window was given, moved and shrunk onto the screens where it does not lie wholly on one;
// maximized again when it was. A window given no place is left to the window manager.
void RestoreWindowPlace(QWidget* window, const char* name);

// Once the window is shown and its frame is known: moves and shrinks it so that the frame
// too lies wholly on one screen (a maximized window is left alone).
void KeepWindowOnScreen(QWidget* window);

// Saves the window's normal place and whether it is maximized under `name`. A file that
// cannot be written costs only the place, so the failure is written to stderr.
void SaveWindowPlace(const QWidget* window, const char* name);

}  // namespace tattlo
