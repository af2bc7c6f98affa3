// The desktop program's own options, after the toolkit has taken its own.
#include "app/start_options.h"

#include <gtest/gtest.h>

namespace tattlo {
namespace {

TEST(StartOptions, ReadsItsOwnAndKeepsTheRest) {
  struct Case {
    std::vector<std::string> args;
    bool help, version, enter;
    std::vector<std::string> unknown;
  } cases[] = {
      {{}, false, false, false, {}},
      {{"--in-program-folder"}, false, false, true, {}},
      {{"--help"}, true, false, false, {}},
      {{"-h", "--version"}, true, true, false, {}},
      {{"--in-program-folder", "message.eml", "--bogus"},
       false,
       false,
       true,
       {"message.eml", "--bogus"}},
      {{"--in-program-folder=yes"}, false, false, false, {"--in-program-folder=yes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const StartOptions options = ParseStartOptions(c.args);
    EXPECT_EQ(options.help, c.help);
    EXPECT_EQ(options.version, c.version);
    EXPECT_EQ(options.enter_program_folder, c.enter);
    EXPECT_EQ(options.unknown, c.unknown);
  }
  EXPECT_NE(StartUsage().find("--in-program-folder"), std::string::npos);
}

}  // namespace
}  // namespace tattlo
