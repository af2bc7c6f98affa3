// The per-user file of window places and the rule that keeps a window on the screens.
#include "config/window_state.h"

#include <algorithm>

#include "config/profile_file.h"
#include "text/file_utils.h"

namespace tattlo {

namespace {

// Intersection area of two rectangles, computed in long long so edge sums and the product cannot
// overflow int. A negative or zero width or height means they do not meet, giving 0. For example,
// {0,0,100,100} and {50,50,100,100} give 50 × 50 = 2500.
long long Overlap(const WindowRect& a, const WindowRect& b) {
  const long long w = std::min<long long>(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const long long h = std::min<long long>(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// The start of a span of `length` moved inside [start, start + room) as little as possible.
int Inside(int position, int length, int start, int room) {
  // Needs length <= room, or the clamp's bounds would cross. For example, position 1900, length
  // 800, start 0 and room 1920 clamp to 1120.
  return std::clamp(position, start, start + room - length);
}

}  // namespace

bool WindowRect::Contains(const WindowRect& inner) const {
  // Far edges are summed in long long so that x + width cannot overflow int.
  return inner.x >= x && inner.y >= y &&
         static_cast<long long>(inner.x) + inner.width <= static_cast<long long>(x) + width &&
         static_cast<long long>(inner.y) + inner.height <= static_cast<long long>(y) + height;
}

std::string WindowStatePath() {
  const std::string base = UserConfigFolder();
  return base.empty() ? std::string() : base + "Tattlo/" + kWindowStateFileName;
}

std::optional<WindowState> LoadWindowState(const std::string& path, std::string_view window) {
  if (path.empty()) return std::nullopt;
  const ProfileFile file = ProfileFile::Load(path);
  auto number = [&](const char* key) -> std::optional<int> {
    const auto value = file.Value(window, key);
    if (!value) return std::nullopt;
    const auto parsed = ParseProfileInteger(*value);
    // Values outside ±1,000,000 count as missing, so the cast to int below cannot truncate.
    if (!parsed || *parsed < -1000000 || *parsed > 1000000) return std::nullopt;
    return static_cast<int>(*parsed);
  };
  const auto x = number("Left");
  const auto y = number("Top");
  const auto width = number("Width");
  const auto height = number("Height");
  // One missing or bad key rejects the whole entry rather than mixing saved and default values.
  if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  WindowState state;
  state.normal = {*x, *y, *width, *height};
  state.maximized = file.ReadFlag(window, "Maximized", false);
  return state;
}

void SaveWindowState(const std::string& path, std::string_view window, const WindowState& state) {
  // The existing file is loaded first so that other windows' sections and other keys survive the
  // rewrite.
  ProfileFile file = ProfileFile::Load(path);
  file.SetValue(window, "Left", std::to_string(state.normal.x));
  file.SetValue(window, "Top", std::to_string(state.normal.y));
  file.SetValue(window, "Width", std::to_string(state.normal.width));
  file.SetValue(window, "Height", std::to_string(state.normal.height));
  file.SetValue(window, "Maximized", state.maximized ? "1" : "0");
  file.Save(path);
}

std::string LoadLastFileFolder(const std::string& path) {
  if (path.empty()) return std::string();
  return ProfileFile::Load(path).ReadString("FileDialogs", "LastFolder", "");
}

void SaveLastFileFolder(const std::string& path, const std::string& folder) {
  ProfileFile file = ProfileFile::Load(path);
  file.SetValue("FileDialogs", "LastFolder", folder);
  file.Save(path);
}

WindowRect FitOnScreens(const WindowRect& rect, const std::vector<WindowRect>& screens) {
  if (screens.empty()) return rect;
  const WindowRect* best = &screens.front();
  // Starting at -1 lets the first screen win even with zero overlap. The strict > below keeps the
  // earlier screen on ties.
  long long best_overlap = -1;
  for (const WindowRect& screen : screens) {
    // Returns as soon as any screen holds the rect, so a fitting window is never moved.
    if (screen.Contains(rect)) return rect;
    const long long overlap = Overlap(rect, screen);
    if (overlap > best_overlap) {
      best = &screen;
      best_overlap = overlap;
    }
  }
  WindowRect fitted = rect;
  // Shrinking before placing keeps Inside's precondition. For example, {1800,100,800,600} on
  // {0,0,1920,1080} keeps its size, gets x = 1120 and keeps y = 100.
  fitted.width = std::min(rect.width, best->width);
  fitted.height = std::min(rect.height, best->height);
  fitted.x = Inside(rect.x, fitted.width, best->x, best->width);
  fitted.y = Inside(rect.y, fitted.height, best->y, best->height);
  return fitted;
}

}  // namespace tattlo
