// Where the windows stood when they were last closed, kept per user, and how a window is
// placed so that it lies wholly on one of the screens that exist now.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tattlo {

inline constexpr char kWindowStateFileName[] = "Windows.ini";

// A rectangle in the desktop's coordinates (logical pixels).
struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool Contains(const WindowRect& inner) const;
  bool operator==(const WindowRect&) const = default;
};

struct WindowState {
  WindowRect normal;  // the window's place when it is not maximized
  bool maximized = false;
};

// The per-user file of the window places: beside the per-user settings (the user's config
// folder + "Tattlo/"); empty when the user has no config folder.
std::string WindowStatePath();

// The state saved under `window` (a section of the file), or nothing when the file or the
// section is missing or a value is not a number or the size is not positive.
std::optional<WindowState> LoadWindowState(const std::string& path, std::string_view window);

// Writes the state under `window`, keeping the other windows' sections; raises EFileError
// when the file cannot be written.
void SaveWindowState(const std::string& path, std::string_view window, const WindowState& state);

// The folder in which the user last chose a file or folder in a file dialog (section
// "FileDialogs" of the file), or empty.
std::string LoadLastFileFolder(const std::string& path);
// Writes it, keeping the rest of the file; raises EFileError when the file cannot be written.
void SaveLastFileFolder(const std::string& path, const std::string& folder);

// `rect` unchanged when one of `screens` (their available areas) holds it wholly; else moved
// onto the screen it overlaps most (the first screen when it overlaps none), made smaller
// where it is larger than that screen. Without screens, `rect` unchanged.
WindowRect FitOnScreens(const WindowRect& rect, const std::vector<WindowRect>& screens);

}  // namespace tattlo
