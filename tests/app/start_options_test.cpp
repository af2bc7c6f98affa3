// The desktop program's own options, after the toolkit has taken its own.
#include "app/start_options.h"

#include <gtest/gtest.h>

namespace tattlo {
namespace {

TEST(StartOptions, ReadsItsOwnAndKeepsTheRest) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    bool help, version, enter;
    Args files;
    Args unknown;
  } cases[] = {
      {{}, false, false, false, {}, {}},
      {{"--in-program-folder"}, false, false, true, {}, {}},
      {{"--help"}, true, false, false, {}, {}},
      {{"-h", "--version"}, true, true, false, {}, {}},
      // As the desktop entry starts it for a file: "tattlo --in-program-folder %f".
      {{"--in-program-folder", "/home/u/spam.eml"}, false, false, true, {"/home/u/spam.eml"}, {}},
      {{"--in-program-folder", "message.eml", "--bogus"},
       false,
       false,
       true,
       {"message.eml"},
       {"--bogus"}},
      {{"a.eml", "b.eml"}, false, false, false, {"a.eml", "b.eml"}, {}},
      // After "--" a name that starts with '-' is a file.
      {{"--", "-odd.eml", "--help"}, false, false, false, {"-odd.eml", "--help"}, {}},
      {{"--in-program-folder=yes"}, false, false, false, {}, {"--in-program-folder=yes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const StartOptions options = ParseStartOptions(c.args);
    EXPECT_EQ(options.help, c.help);
    EXPECT_EQ(options.version, c.version);
    EXPECT_EQ(options.enter_program_folder, c.enter);
    EXPECT_EQ(options.message_files, c.files);
    EXPECT_EQ(options.unknown, c.unknown);
  }
  EXPECT_NE(StartUsage().find("--in-program-folder"), std::string::npos);
  EXPECT_NE(StartUsage().find("FILE.eml"), std::string::npos);
}

}  // namespace
}  // namespace tattlo
