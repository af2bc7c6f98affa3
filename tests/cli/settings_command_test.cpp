/*
 * Runs the tattlo-cli program through RunCli and checks what its settings, scramble and help
 * commands print and which exit codes they give. Each test gets a fresh program folder and a fresh
 * per-user config folder, and the session bus address is blanked for the child. Expected output is
 * built from the library itself (SettingsEntries, ScrambledHex, EncryptText). The tests therefore
 * check that the program prints what the code it is linked with produces, and the text is not
 * copied in by hand.
 */
#include <gtest/gtest.h>

#include <random>

#include "config/password.h"
#include "config/profile_file.h"
#include "config/settings.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::RunCli;
using testing::ScopedEnv;
using testing::TempDir;

class CliSettingsTest : public ::testing::Test {
 protected:
  TempDir app_;
  // user_ must stay declared above xdg_, because members are initialised in declaration order and
  // xdg_ reads user_.Path().
  TempDir user_;
  // The child's config lookups go to this empty temporary folder and never to the real user's
  // folder.
  ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};    // inherited by the child
  ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", ""};  // never the user's own keyring
};

TEST_F(CliSettingsTest, EmptyFolderPrintsTheDefaults) {
  const auto result = RunCli({"--app-dir", app_.Path(), "settings"}, "", app_.Path());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::string expected;
  // One key=value line per entry, in the order SettingsEntries gives. The three find checks below
  // pin a few defaults, so an empty entry list cannot pass by matching empty output.
  for (const auto& [key, value] : SettingsEntries(Settings(app_.Path()))) {
    expected += key + "=" + value + "\n";
  }
  EXPECT_EQ(result.out, expected);
  EXPECT_NE(result.out.find("MailOptions.HostAddress=mail\n"), std::string::npos);
  EXPECT_NE(result.out.find("VirusReport.txt.DefaultSubject=Virus report\n"), std::string::npos);
  EXPECT_NE(result.out.find("Options.DefaultWhoisHost=whois.arin.net\n"), std::string::npos);
}

TEST_F(CliSettingsTest, ScrambledPasswordComesBackMaskedAndDescrambled) {
  const auto scrambled = RunCli({"scramble"}, "s3cret pass\n");
  ASSERT_EQ(scrambled.exit_code, 0) << scrambled.err;
  ASSERT_FALSE(scrambled.out.empty());
  // Drops the last character, which is the newline that ends the scramble command's output. The
  // check above makes sure there is a character to drop.
  const std::string value = scrambled.out.substr(0, scrambled.out.size() - 1);
  EXPECT_EQ(value, ScrambledHex("s3cret pass"));

  // The hex form goes under EMailPasswordHex. Settings must turn it back into the plain password,
  // while the settings command shows only asterisks and no piece of the password.
  app_.Write("Tattlo.ini", "[MailOptions]\nEMailPasswordHex=" + value + "\n");
  EXPECT_EQ(Settings(app_.Path()).Mail.EMailPassword, "s3cret pass");
  const auto result = RunCli({"--app-dir", app_.Path(), "settings"});
  ASSERT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("MailOptions.EMailPassword=********\n"), std::string::npos);
  EXPECT_EQ(result.out.find("s3cret"), std::string::npos);
}

// Raw scrambled bytes cannot hold every password (about one in five random ones scrambles
// to a line break, a NUL, a blank or a quote at an end); the hex form holds them all.
TEST_F(CliSettingsTest, EveryPasswordCanBeScrambledAndReadBack) {
  // Quotes, outer blanks and an equals sign are all things a raw settings value would strip or
  // split.
  std::vector<std::string> passwords = {"Secret123", "\"quoted\"", " blank ", "a=b;c"};
  // One whose raw scrambled form starts with a blank, which a settings file would trim.
  for (int b = 0; b < 256; ++b) {
    const std::string candidate(1, static_cast<char>(b));
    // Only the first scrambled byte is tested. Appending 'x' keeps that byte, so the result is a
    // two-byte password whose raw form starts with a blank.
    if (EncryptText(candidate, kPasswordKey)[0] == ' ') passwords.push_back(candidate + "x");
  }
  // The fixed seed gives the same 300 passwords on every run. Each character is one of the 94
  // printable characters '!' (33) to '~' (126).
  std::mt19937 rng(300);
  for (int i = 0; i < 300; ++i) {
    std::string password(12, ' ');
    for (char& c : password) c = static_cast<char>('!' + rng() % 94);
    passwords.push_back(password);
  }
  // Counts the passwords whose raw scrambled bytes ProfileValueStorable refuses. The final
  // EXPECT_GT proves the set really needs the hex form.
  int refused_before = 0;
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    if (!ProfileValueStorable(EncryptText(password, kPasswordKey))) ++refused_before;
    const auto result = RunCli({"scramble"}, password + "\n");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // result.out keeps its trailing newline, which ends the line in the file.
    app_.Write("Tattlo.ini", "[MailOptions]\nEMailPasswordHex=" + result.out);
    ASSERT_EQ(Settings(app_.Path()).Mail.EMailPassword, password);
  }
  EXPECT_GT(refused_before, 0) << "the set holds passwords the raw form cannot store";
}

// Help exits 0, usage errors exit 2, and a folder that cannot be used exits 1. An empty out_has or
// err_has is found at position 0, so that half of the case checks nothing.
TEST(Cli, HelpAndBadUsage) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out_has, err_has;
  } cases[] = {
      {{"--help"}, 0, "Commands:", ""},
      {{"settings", "--help"}, 0, "usage: tattlo-cli [--app-dir DIR] settings", ""},
      {{"scramble", "--help"}, 0, "scramble < PASSWORD", ""},
      {{}, 2, "", "usage:"},
      {{"no-such-command"}, 2, "", "unknown command 'no-such-command'"},
      {{"--app-dir"}, 2, "", "--app-dir needs a folder"},
      {{"--app-dir", "/nonexistent/folder", "settings"},
       1,
       "",
       "tattlo-cli: The program folder /nonexistent/folder/ is not a folder."},
      {{"settings", "extra"}, 2, "", "takes no arguments"},
  };
  for (const Case& c : cases) {
    // Labels each case by its first argument, or "(none)" when there are no arguments.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const auto result = RunCli(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_NE(result.out.find(c.out_has), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(c.err_has), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace tattlo
