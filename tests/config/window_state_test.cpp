// Window places: kept per user, and fitted onto the screens that exist now.
#include "config/window_state.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(WindowState, SavedPerUserBesideTheSettingsAndReadBack) {
  TempDir user;
  ScopedEnv xdg("XDG_CONFIG_HOME", user.Path());
  // The window file sits beside the per-user settings, in the Tattlo folder under XDG_CONFIG_HOME.
  const std::string path = WindowStatePath();
  EXPECT_EQ(path, user.Path() + "Tattlo/Windows.ini");
  // No file exists yet, so the optional is empty.
  EXPECT_FALSE(LoadWindowState(path, "ReportWindow"));

  // A negative Left is stored as given. The second save adds its own section and keeps the first.
  SaveWindowState(path, "ReportWindow", {{-20, 40, 700, 480}, true});
  SaveWindowState(path, "InvestigationWindow", {{1400, 10, 539, 407}, false});
  const auto report = LoadWindowState(path, "ReportWindow");
  ASSERT_TRUE(report);
  // The braced initialiser is wrapped in parentheses because its commas would otherwise split the
  // macro's arguments.
  EXPECT_EQ(report->normal, (WindowRect{-20, 40, 700, 480}));
  EXPECT_TRUE(report->maximized);
  const auto investigation = LoadWindowState(path, "InvestigationWindow");
  ASSERT_TRUE(investigation);
  EXPECT_EQ(investigation->normal, (WindowRect{1400, 10, 539, 407}));
  EXPECT_FALSE(investigation->maximized);
}

TEST(WindowState, ADamagedEntryIsNoPlace) {
  TempDir user;
  const struct {
    const char* section;
  } cases[] = {
      {"[W]\nLeft=1\nTop=2\nWidth=300\n"},                        // a value missing
      {"[W]\nLeft=x\nTop=2\nWidth=300\nHeight=200\n"},            // not a number
      {"[W]\nLeft=1\nTop=2\nWidth=0\nHeight=200\n"},              // no size
      {"[W]\nLeft=1\nTop=2\nWidth=300\nHeight=-5\n"},             // no size
      {"[W]\nLeft=99999999999\nTop=2\nWidth=300\nHeight=200\n"},  // out of any screen's range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    user.Write("Windows.ini", c.section);
    EXPECT_FALSE(LoadWindowState(user.File("Windows.ini"), "W"));
  }
  EXPECT_FALSE(LoadWindowState("", "W"));  // a user without a config folder
}

TEST(WindowState, APlaceIsKeptWhollyOnOneOfTheScreensThatExistNow) {
  // Two screens side by side, the right one lower and smaller, its panel at the top.
  const std::vector<WindowRect> screens = {{0, 0, 1920, 1040}, {1920, 30, 1366, 738}};
  // Worked cases against screens x 0..1920 and x 1920..3286 (y from 30): a window 700 wide found
  // right of every screen moves onto the first at 1920-700=1220. At x 1500 it covers 420 pixels of
  // the first screen and 280 of the second, so it goes to the first, also at 1220. y 0 on the
  // second screen drops to its top at 30, and 1600x900 shrinks to that screen's 1366x738.
  const struct {
    const char* why;
    WindowRect saved;
    WindowRect placed;
  } cases[] = {
      {"wholly on the first", {100, 100, 700, 480}, {100, 100, 700, 480}},
      {"wholly on the second", {2000, 100, 700, 480}, {2000, 100, 700, 480}},
      {"right of every screen: onto the first", {4000, 200, 700, 480}, {1220, 200, 700, 480}},
      {"above the top", {300, -50, 700, 480}, {300, 0, 700, 480}},
      {"across both: the one it covers most", {1500, 100, 700, 480}, {1220, 100, 700, 480}},
      {"under the second's panel", {2100, 0, 700, 480}, {2100, 30, 700, 480}},
      {"larger than the second", {2000, 100, 1600, 900}, {1920, 30, 1366, 738}},
      {"far away on no screen: the first", {-9000, -9000, 700, 480}, {0, 0, 700, 480}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(FitOnScreens(c.saved, screens), c.placed);
  }
  // With no screens known, the saved place is returned unchanged.
  EXPECT_EQ(FitOnScreens({5, 5, 10, 10}, {}), (WindowRect{5, 5, 10, 10}));
}

}  // namespace
}  // namespace tattlo
