// Runs a window test again in a child process of its own test program, on an offscreen
// screen of a given size and scale factor, since Qt reads both once, at its start.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/run_process.h"

namespace tattlo::testing {

struct TestScreen {
  int width = 0, height = 0;  // in device pixels
  int scale = 1;              // QT_SCALE_FACTOR
  std::string Name() const;   // "2732x1536 at 200 %"
};

inline void PrintTo(const TestScreen& screen, std::ostream* out) { *out << screen.Name(); }

// The screens every window must fit: 1280x720 at 100 %, 2732x1536 at 200 %, and the
// 1366x768 laptop screen at 200 %.
inline auto FitScreens() {
  return ::testing::Values(TestScreen{1280, 720, 1}, TestScreen{2732, 1536, 2},
                           TestScreen{1366, 768, 2});
}

// A test name for a screen: "2732x1536at200".
inline std::string FitScreenName(const ::testing::TestParamInfo<TestScreen>& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "at" +
         std::to_string(info.param.scale * 100);
}

// The screen this process was started on by RunOnTestScreen, or none: the test then is
// the parent that starts the child.
bool OnTestScreen();

// Runs the current test in a child of this program on `screen`; the child's output and
// exit status come back.
ProcessResult RunOnTestScreen(const TestScreen& screen);

}  // namespace tattlo::testing
