// Runs a window test again in a child process of its own test program, on an offscreen
// screen of a given size and scale factor, since Qt reads both once, at its start.
#pragma once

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

// The screen this process was started on by RunOnTestScreen, or none: the test then is
// the parent that starts the child.
bool OnTestScreen();

// Runs the current test in a child of this program on `screen`; the child's output and
// exit status come back.
ProcessResult RunOnTestScreen(const TestScreen& screen);

}  // namespace tattlo::testing
