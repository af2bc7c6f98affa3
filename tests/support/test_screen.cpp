// Window tests on an offscreen screen of a chosen size and scale factor.
#include "support/test_screen.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace tattlo::testing {

namespace {

// Only the presence of this variable matters; its value is the screen's Name().
constexpr char kMarker[] = "TATTLO_TEST_SCREEN";

}  // namespace

// A scale of 2 gives "2732x1536 at 200 %".
std::string TestScreen::Name() const {
  return std::to_string(width) + "x" + std::to_string(height) + " at " +
         std::to_string(scale * 100) + " %";
}

bool OnTestScreen() { return std::getenv(kMarker) != nullptr; }

ProcessResult RunOnTestScreen(const TestScreen& screen) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // "Suite.name" as a --gtest_filter makes the child run this one test and nothing else.
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  char self[PATH_MAX];
  // readlink does not add a terminating NUL, so `length` bounds the path. On failure, the default
  // ProcessResult comes back with exit_code -1.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return {};
  // `config` outlives the child, since RunProcess returns before the folder is removed.
  TempDir config;
  // The offscreen platform's one screen, at the usual 96 dots per inch.
  config.Write("screens.json",
               "{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": " +
                   std::to_string(screen.width) + ", \"height\": " + std::to_string(screen.height) +
                   ", \"logicalDpi\": 96, \"dpr\": 1}]}\n");
  ScopedEnv marker(kMarker, screen.Name());
  ScopedEnv platform("QT_QPA_PLATFORM", "offscreen:configfile=" + config.File("screens.json"));
  ScopedEnv scale("QT_SCALE_FACTOR", std::to_string(screen.scale));
  // Unsetting these keeps settings inherited from the caller from changing the chosen scale and
  // DPI. All the ScopedEnvs are restored after RunProcess returns.
  ScopedEnv auto_scale("QT_AUTO_SCREEN_SCALE_FACTOR", std::nullopt);
  ScopedEnv screen_scales("QT_SCREEN_SCALE_FACTORS", std::nullopt);
  ScopedEnv font_dpi("QT_FONT_DPI", std::nullopt);
  return RunProcess(std::string(self, static_cast<size_t>(length)),
                    {"--gtest_filter=" + name, "--gtest_brief=1"});
}

}  // namespace tattlo::testing
