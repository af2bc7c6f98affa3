// tattlo-cli run from an install prefix, a portable copy and with --in-program-folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/run_process.h"
#include "support/temp_dir.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::RunProcess;
using testing::ScopedEnv;
using testing::TempDir;

// A copy of the built tattlo-cli in <root>/bin/, with the shipped data in
// <root>/share/tattlo/ or, for a portable copy, beside it.
class CliCopyTest : public ::testing::Test {
 protected:
  // The copy sits in root_/bin, so the program folder is that bin folder and the shipped data is
  // looked for relative to it.
  void SetUp() override {
    root_.MakeDir("bin");
    fs::copy_file(TATTLO_CLI_PATH, cli_);
  }
  // "share/tattlo" lays the data out as an install prefix would, and "bin" puts it beside the
  // binary as a portable copy does; the build's CMakeLists.txt is not data and is skipped.
  void Ship(const std::string& folder) const {
    root_.MakeDir(folder);
    for (const auto& entry : fs::directory_iterator(TATTLO_DATA_DIR)) {
      if (entry.path().filename() == "CMakeLists.txt") continue;
      fs::copy_file(entry.path(), root_.File(folder + "/" + entry.path().filename().string()));
    }
  }
  // Each run gets empty stdin and cwd_ as its working folder, which is where a cache without
  // --in-program-folder is expected to appear.
  testing::ProcessResult Run(const std::vector<std::string>& args) const {
    return RunProcess(cli_, args, "", cwd_.Path());
  }

  TempDir root_;
  TempDir home_;
  TempDir cwd_;
  // Members are initialised in declaration order, so root_ and home_ already exist when cli_ and
  // user_folder_ are built from them.
  std::string cli_ = root_.File("bin/tattlo-cli");
  // The trailing slash lets file names be appended directly, as in user_folder_ + "Tattlo.ini".
  std::string user_folder_ = home_.File(".local/share/Tattlo/");
  ScopedEnv home_env_{"HOME", home_.Path()};  // inherited by the child
  // With XDG_DATA_HOME unset, the per-user folder the tests expect is the one under
  // HOME/.local/share.
  ScopedEnv data_env_{"XDG_DATA_HOME", std::nullopt};
};

TEST_F(CliCopyTest, InstalledReadsAndKeepsTheUsersOwnCopy) {
  Ship("share/tattlo");
  auto result = Run({"settings"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // The first run copies the shipped Tattlo.ini and the report templates into the user folder.
  EXPECT_EQ(ReadFile(user_folder_ + "Tattlo.ini"), ReadFile(TATTLO_DATA_DIR "/Tattlo.ini"));
  EXPECT_TRUE(FileExists(user_folder_ + "VirusReport.txt"));

  // A user's own Tattlo.ini is then read as it is and not overwritten by the shipped one.
  home_.Write(".local/share/Tattlo/Tattlo.ini", "[MailOptions]\nHostAddress=smtp.mine.example\n");
  result = Run({"settings"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("MailOptions.HostAddress=smtp.mine.example\n"), std::string::npos);
  EXPECT_EQ(ReadFile(user_folder_ + "Tattlo.ini"),
            "[MailOptions]\nHostAddress=smtp.mine.example\n");
  EXPECT_FALSE(FileExists(root_.File("bin/Tattlo.ini")));
}

TEST_F(CliCopyTest, PortableCopyAndGivenFolderMakeNoPerUserFolder) {
  Ship("bin");
  // A Tattlo.ini beside the binary makes this a portable copy, whose settings are read from there.
  root_.Write("bin/Tattlo.ini", "[MailOptions]\nHostAddress=smtp.portable.example\n");
  auto result = Run({"settings"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("MailOptions.HostAddress=smtp.portable.example\n"), std::string::npos);

  TempDir given;
  Ship("share/tattlo");
  fs::remove(root_.File("bin/Tattlo.ini"));  // now it looks installed, but a folder is given
  result = Run({"--app-dir", given.Path(), "settings"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The given folder is empty, so "mail" is the host the shipped defaults give, not the removed
  // portable file's.
  EXPECT_NE(result.out.find("MailOptions.HostAddress=mail\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(home_.File(".local")));
}

TEST_F(CliCopyTest, InProgramFolderKeepsTheCacheThere) {
  Ship("share/tattlo");
  const std::string message = TATTLO_FIXTURES_DIR "/relay/isp-chain.eml";
  // Whois questions go to a closed loopback port: the relay stands without them.
  home_.MakeDir(".local/share/Tattlo");
  home_.Write(".local/share/Tattlo/Tattlo.ini",
              "[Options]\nDefaultWhoisHost=127.0.0.254\nPopMailHostList=pop.isp.example,"
              "mx.isp.example\n");
  // Without the flag the cache file lands in the working folder; with it, in the per-user folder.
  auto result = Run({"relay", message});
  EXPECT_EQ(result.out, "91.215.85.77\n") << result.err;
  EXPECT_TRUE(FileExists(cwd_.File("Tattlo.db")));
  EXPECT_FALSE(FileExists(user_folder_ + "Tattlo.db"));

  result = Run({"--in-program-folder", "relay", message});
  EXPECT_EQ(result.out, "91.215.85.77\n") << result.err;
  EXPECT_TRUE(FileExists(user_folder_ + "Tattlo.db"));

  // A missing --app-dir folder with --in-program-folder is refused with exit code 1 rather than
  // created.
  result = Run({"--app-dir", root_.File("missing"), "--in-program-folder", "settings"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("tattlo-cli: The program folder " + root_.File("missing/") +
                            " is not a folder."),
            std::string::npos)
      << result.err;
}

// Running on the default settings would send reports through a server and from a sender
// the user never chose: the command stops instead.
TEST_F(CliCopyTest, AFolderThatCannotBeMadeOrUsedStopsTheCommand) {
  Ship("share/tattlo");
  struct Case {
    std::string label;
    std::function<void()> make;
  } cases[] = {
      {"a file where a parent must go", [this] { home_.Write(".local", ""); }},
      {"a file in its place",
       [this] {
         home_.MakeDir(".local/share");
         home_.Write(".local/share/Tattlo", "");
       }},
      {"a dangling link",
       [this] {
         home_.MakeDir(".local/share");
         fs::create_symlink(home_.File("gone"), home_.File(".local/share/Tattlo"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from no .local at all, so the previous case's obstruction cannot decide
    // this one.
    fs::remove_all(home_.File(".local"));
    c.make();
    const auto result = Run({"settings"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    // Position 0 requires the message to open stderr, not merely appear somewhere in it.
    EXPECT_EQ(result.err.find("tattlo-cli: Cannot create the program folder " + user_folder_ + ":"),
              0u)
        << result.err;
  }
}

TEST(CliVersion, PrintsTheVersion) {
  const auto result = testing::RunCli({"--version"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(result.out.starts_with("tattlo-cli ")) << result.out;
}

}  // namespace
}  // namespace tattlo
