/*
 * Tests how Settings reads the program folder's Tattlo.ini and the per-user file, how
 * SaveUserSettings writes back only its own keys, and how SettingsEntries lists every value with
 * the password masked. Reading happens in the Settings constructor, which takes the program folder
 * path, so each test writes a file first and then constructs. LoadSettings re-reads after fields
 * are changed in memory. The fixture points the per-user base at an empty temporary folder and
 * clears the session bus address, so no test reaches the real user's files or keyring.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "config/password.h"
#include "config/profile_file.h"
#include "support/temp_dir.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// A program folder and an empty per-user base for each test.
class SettingsTest : public ::testing::Test {
 protected:
  TempDir program_;
  TempDir user_;
  // Members are built in declaration order, so user_ exists before its path is put into the
  // environment, and both come before any Settings is constructed in a test body.
  ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};
  // With an empty bus address the desktop secret store answers "no session bus", so every password
  // here is read from and written to the settings files.
  ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", ""};  // never the user's own keyring
};

TEST_F(SettingsTest, DefaultsWithoutAnyFile) {
  // Neither a program file nor a per-user file exists, so every field comes from the built-in
  // defaults.
  const Settings c(program_.Path());
  EXPECT_EQ(c.AppPath, program_.Path());
  EXPECT_EQ(c.Mail.HostAddress, "mail");
  EXPECT_EQ(c.Mail.DefaultFromName, "Tattlo");
  EXPECT_EQ(c.Mail.DefaultSubject, "Virus report");
  // With no template section naming a subject, Subject takes the DefaultSubject value.
  EXPECT_EQ(c.Mail.Subject, "Virus report");
  EXPECT_EQ(c.Mail.DefaultFile, "VirusReport.txt");
  EXPECT_EQ(c.DefaultWhoisName, "ARIN");
  EXPECT_EQ(c.DefaultWhoisHost, "whois.arin.net");
  // A single check over four flags: any one of them set fails it.
  EXPECT_FALSE(c.Mail.UseMAPI || c.Mail.Authentication || c.Mail.ForwardUnProcessed ||
               c.PauseBulkReporting);
  for (const std::string* text :
       {&c.Mail.ForwardUnProcessedEmail, &c.Mail.DefaultFromEMailAddress, &c.Mail.EMailLoginID,
        &c.Mail.EMailPassword, &c.Mail.CC, &c.Mail.BCC, &c.Mail.FromAddress, &c.LastBulkReportPath,
        &c.PopMailHostList}) {
    EXPECT_EQ(*text, "");
  }
  EXPECT_EQ(c.RipeWhoisHost, "whois.ripe.net");
  EXPECT_EQ(c.AbuseWhoisHost, "whois.abuse.net");
}

TEST_F(SettingsTest, ShippedMachineFileHoldsTheDefaults) {
  // The data file lists every key at its default, so it must read like no file at all.
  program_.Write("Tattlo.ini", testing::ReadFile(std::string(TATTLO_DATA_DIR) + "/Tattlo.ini"));
  const Settings shipped(program_.Path());
  TempDir empty;
  const Settings none(empty.Path());
  // Comparing the full entry lists covers every key that SettingsEntries reports, not only the
  // fields checked in the defaults test.
  auto entries = SettingsEntries(shipped);
  auto defaults = SettingsEntries(none);
  EXPECT_EQ(entries, defaults);
}

TEST_F(SettingsTest, ReadsTheRegistryLimits) {
  // Each line is a separate case: 250 is accepted, 0 lifts the limit, -5 is negative, "many" is
  // not a number, and 0x4 is written in hex.
  program_.Write("Tattlo.ini",
                 "[RegistryLimits]\n"
                 "RIPEPersonalPerDay=250\n"
                 "LACNICPerMinute=0\n"
                 "ARINPerMinute=-5\n"
                 "APNICPersonalPerDay=many\n"
                 "JPNICPerMinute=0x4\n");
  const Settings c(program_.Path());
  // at() throws for a registry missing from the map, so a missing entry fails the test instead of
  // reading a zero limit.
  const auto limit = [&](const char* name) { return c.RegistryLimits.at(name); };
  EXPECT_EQ(limit("RIPE").personal_per_day, 250);
  EXPECT_EQ(limit("LACNIC").per_minute, 0);  // no limit
  // A hex count is accepted, so 0x4 gives 4. A hex zero behaves differently, as the next test
  // shows.
  EXPECT_EQ(limit("JPNIC").per_minute, 4);
  // A value that is no count keeps the default rather than lifting the limit.
  const std::map<std::string, RegistryLimit> defaults = Settings::DefaultRegistryLimits();
  EXPECT_EQ(limit("ARIN").per_minute, defaults.at("ARIN").per_minute);
  EXPECT_EQ(limit("APNIC").personal_per_day, defaults.at("APNIC").personal_per_day);
  // BRNIC has no key in the file at all and keeps its default.
  EXPECT_EQ(limit("BRNIC").per_minute, defaults.at("BRNIC").per_minute);
}

// Only a zero written as digits lifts a limit; the other spellings that read as zero keep
// the registry's default, and a signed count still counts.
TEST_F(SettingsTest, OnlyAPlainZeroLiftsARegistryLimit) {
  const struct {
    const char* value;
    int expected;  // -1: the default
  } cases[] = {{"0", 0},    {"00", 0}, {"-0", -1}, {"+0", -1}, {"0x0", -1},
               {"-00", -1}, {"+7", 7}, {"7", 7},   {"-7", -1}};
  // Each case writes the same text into a per-minute key and a per-day key, so both readers are
  // checked against their own defaults.
  const int arin_default = Settings::DefaultRegistryLimits().at("ARIN").per_minute;
  const int ripe_default = Settings::DefaultRegistryLimits().at("RIPE").personal_per_day;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The file is rewritten for each case, so no key from the previous case remains.
    program_.Write("Tattlo.ini", std::string("[RegistryLimits]\nARINPerMinute=") + c.value +
                                     "\nRIPEPersonalPerDay=" + c.value + "\n");
    const Settings config(program_.Path());
    // -1 in the table stands for the default. For example "-7" expects arin_default, while "+7"
    // and "00" are taken as written, giving 7 and 0.
    EXPECT_EQ(config.RegistryLimits.at("ARIN").per_minute,
              c.expected < 0 ? arin_default : c.expected);
    EXPECT_EQ(config.RegistryLimits.at("RIPE").personal_per_day,
              c.expected < 0 ? ripe_default : c.expected);
  }
}

TEST_F(SettingsTest, ReadsTheMachineFile) {
  // UseMAPI=0x10 reads as true while Authentication=yes reads as false: flags take numbers, hex
  // included, but not words. EMailPassword here is the older raw-key form.
  program_.Write("Tattlo.ini",
                 "[MailOptions]\n"
                 "HostAddress=smtp.example.org\n"
                 "UseMAPI=0x10\n"
                 "Authentication=yes\n"
                 "DefaultFromEMailAddress=me@example.org\n"
                 "DefaultFromName=Me\n"
                 "CC=cc@example.org\n"
                 "EMailPassword=" +
                     EncryptText("pw", kPasswordKey) +
                     "\n"
                     "[OPTIONS]\n"
                     "PopMailHostList=mx1.example.org,mx2.example.org\n"
                     "PauseBulkReporting=1\n"
                     "RipeWhoisHost=127.0.0.9\n"
                     "ReportServiceDoneURL=http://report.example/done?id=1\n");
  const Settings c(program_.Path());
  EXPECT_EQ(c.Mail.HostAddress, "smtp.example.org");
  EXPECT_TRUE(c.Mail.UseMAPI);
  EXPECT_FALSE(c.Mail.Authentication);
  // No FromAddress key is written, yet FromAddress carries the DefaultFromEMailAddress value.
  EXPECT_EQ(c.Mail.FromAddress, "me@example.org");
  EXPECT_EQ(c.Mail.DefaultFromName, "Me");
  EXPECT_EQ(c.Mail.CC, "cc@example.org");
  EXPECT_EQ(c.Mail.EMailPassword, "pw");
  EXPECT_EQ(c.PopMailHostList, "mx1.example.org,mx2.example.org");
  EXPECT_TRUE(c.PauseBulkReporting);
  // The value holds a second '=', which stays in it, so a line is split at its first '=' only.
  EXPECT_EQ(c.ReportServiceDoneURL, "http://report.example/done?id=1");
  // The file names no TattloWebURL, so the compiled-in default remains.
  EXPECT_EQ(c.TattloWebURL, kDefaultTattloWebURL);
  EXPECT_EQ(c.RipeWhoisHost, "127.0.0.9");
}

// The repeat guard is off unless asked for; a day count that is no count from 1 up leaves
// the relay check off, and one beyond ten years asks for ten years.
TEST_F(SettingsTest, ReadsTheRepeatGuardKeys) {
  // Worked cases: only RepeatGuard=1 turns the guard on. 0x1E is hex for 30 days. "-3", "week" and
  // "7 days" all give 0, so trailing text spoils a count. 3650 is kept, and 3651 is lowered to
  // kMaxRepeatRelayDays.
  struct Case {
    std::string keys;
    bool guard;
    int days;
  } cases[] = {
      {"", false, 0},
      {"RepeatGuard=1\nRepeatRelayDays=7\n", true, 7},
      {"RepeatGuard=0\nRepeatRelayDays=0x1E\n", false, 30},
      {"RepeatGuard=yes\nRepeatRelayDays=-3\n", false, 0},
      {"RepeatRelayDays=week\n", false, 0},
      {"RepeatRelayDays=7 days\n", false, 0},
      {"RepeatRelayDays=3650\n", false, 3650},
      {"RepeatRelayDays=3651\n", false, kMaxRepeatRelayDays},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // The keys go into an [Options] section, and SettingsEntries lists them under the "Options."
    // prefix.
    program_.Write("Tattlo.ini", "[Options]\n" + c.keys);
    const Settings settings(program_.Path());
    EXPECT_EQ(settings.RepeatGuard, c.guard);
    EXPECT_EQ(settings.RepeatRelayDays, c.days);
    const auto entries = SettingsEntries(settings);
    // SettingsEntries writes the guard as "1" or "0" and the days in decimal, so the 0x1E case
    // must appear as "30".
    const std::pair<std::string, std::string> guard{"Options.RepeatGuard", c.guard ? "1" : "0"};
    const std::pair<std::string, std::string> days{"Options.RepeatRelayDays",
                                                   std::to_string(c.days)};
    EXPECT_NE(std::find(entries.begin(), entries.end(), guard), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), days), entries.end());
  }
}

TEST_F(SettingsTest, SubjectComesFromTheSelectedTemplatesSection) {
  // There is one section per template file name. Mail.DefaultFile chooses the section whose
  // subject and report options apply, and its default is VirusReport.txt.
  program_.Write("Tattlo.ini",
                 "[AbuseReport.txt]\nDefaultSubject=Abuse from %IP%\nCopyAs=attachment\n"
                 "[VirusReport.txt]\nDefaultSubject=Worm\nRequestReadReceipt=0\n");
  Settings c(program_.Path());
  EXPECT_EQ(c.Mail.Subject, "Worm");
  EXPECT_FALSE(c.Report.request_read_receipt);
  // The template name is matched regardless of case: "abusereport.TXT" selects the
  // [AbuseReport.txt] section.
  c.Mail.DefaultFile = "abusereport.TXT";
  // LoadSettings replaces a subject edited in memory with the one from the newly selected
  // template.
  c.Mail.Subject = "edited by the user";
  c.LoadSettings();
  EXPECT_EQ(c.Mail.Subject, "Abuse from %IP%");
  // The template's options follow it, as its subject does.
  EXPECT_EQ(c.Report.copy_as, CopyForm::kAttachment);
  EXPECT_TRUE(c.Report.request_read_receipt);
  // No section exists for this file, so the subject falls back to "Virus report" and the report
  // options return to their defaults.
  c.Mail.DefaultFile = "OtherReport.txt";
  c.LoadSettings();
  EXPECT_EQ(c.Mail.Subject, "Virus report");
  EXPECT_EQ(c.Report, ReportOptions{});
}

TEST_F(SettingsTest, PerUserRoundTripCreatesTheFolder) {
  {
    // The braces end this Settings before a fresh one is constructed, so the values read back
    // below must come from the file on disk.
    Settings c(program_.Path());
    c.Mail.DefaultFile = "SpamReport.txt";
    c.LastBulkReportPath = "/home/u/spam/";
    c.SaveUserSettings();
  }
  // TempDir::Path() ends with a separator, as the plain concatenation here shows.
  EXPECT_EQ(PerUserSettingsPath(), user_.Path() + "Tattlo/Tattlo.ini");
  // The Tattlo subfolder did not exist before saving, so SaveUserSettings creates it.
  EXPECT_TRUE(FileExists(user_.File("Tattlo/Tattlo.ini")));
  const Settings again(program_.Path());
  EXPECT_EQ(again.Mail.DefaultFile, "SpamReport.txt");
  EXPECT_EQ(again.LastBulkReportPath, "/home/u/spam/");
}

TEST_F(SettingsTest, PerUserFileUnderHomeWhenXdgIsEmpty) {
  TempDir home;
  // An empty XDG_CONFIG_HOME is treated as unset, and the per-user file goes under HOME/.config.
  ScopedEnv empty_xdg("XDG_CONFIG_HOME", "");
  ScopedEnv home_env("HOME", home.Path());
  Settings c(program_.Path());
  c.LastBulkReportPath = "/x/";
  c.SaveUserSettings();
  EXPECT_EQ(Settings(program_.Path()).LastBulkReportPath, "/x/");
  EXPECT_TRUE(FileExists(home.File(".config/Tattlo/Tattlo.ini")));
}

TEST_F(SettingsTest, SavingKeepsTheRestOfThePerUserFile) {
  user_.MakeDir("Tattlo");
  // The file holds a comment line and a section that Settings does not own. Both must survive a
  // save.
  user_.Write("Tattlo/Tattlo.ini", "; mine\n[Window]\nLeft=5\n[MailOptions]\nDefaultFile=A.txt\n");
  Settings c(program_.Path());
  EXPECT_EQ(c.Mail.DefaultFile, "A.txt");
  c.Mail.DefaultFile = "B.txt";
  c.SaveUserSettings();
  // The comment and the [Window] section are untouched. DefaultFile is replaced in place, and the
  // missing [Defaults] section is appended after a blank line.
  EXPECT_EQ(user_.Read("Tattlo/Tattlo.ini"),
            "; mine\n[Window]\nLeft=5\n[MailOptions]\nDefaultFile=B.txt\n\n[Defaults]\n"
            "LastBulkReportPath=\n");
}

TEST_F(SettingsTest, ALineBreakIsRefusedButTheOtherValueIsKept) {
  Settings c(program_.Path());
  c.Mail.DefaultFile = "SpamReport.txt";
  c.LastBulkReportPath = "/home/u/odd\nname/";
  // A value holding a line break cannot be stored on one INI line, so the save throws.
  EXPECT_THROW(c.SaveUserSettings(), EProfileError);
  const std::string text = user_.Read("Tattlo/Tattlo.ini");
  // The line saved before the refused value is in the file, and the refused key left no line and
  // no [Defaults] section at all.
  EXPECT_EQ(text, "[MailOptions]\nDefaultFile=SpamReport.txt\n");
  EXPECT_EQ(Settings(program_.Path()).LastBulkReportPath, "");
}

TEST_F(SettingsTest, EntriesMaskThePassword) {
  // EncryptText with kPasswordKey produces the older raw form of the EMailPassword key.
  program_.Write("Tattlo.ini",
                 "[MailOptions]\nEMailPassword=" + EncryptText("hunter2", kPasswordKey) + "\n");
  const Settings c(program_.Path());
  bool seen = false;
  for (const auto& [key, value] : SettingsEntries(c)) {
    // Every entry is searched, not only the password entry, so no other field may show the plain
    // password.
    EXPECT_EQ(value.find("hunter2"), std::string::npos) << key;
    if (key == "MailOptions.EMailPassword") {
      // The mask has a fixed width: here seven characters show as eight asterisks.
      EXPECT_EQ(value, "********");
      seen = true;
    }
  }
  // Without this flag the loop would pass even if the password entry were missing from the list.
  EXPECT_TRUE(seen);
}

// Files written before the hex key existed keep working; a hex value wins over the older
// raw one, and a hex value that is not hex is passed over.
TEST_F(SettingsTest, PasswordFromEitherKey) {
  const std::string raw = EncryptText("pw", kPasswordKey);
  // This checks a premise: the raw text must be storable in an INI line, or the raw-key cases
  // would fail for an unrelated reason.
  ASSERT_TRUE(ProfileValueStorable(raw));
  struct Case {
    std::string label, keys, password;
  } cases[] = {
      {"older file", "EMailPassword=" + raw + "\n", "pw"},
      {"hex", "EMailPasswordHex=" + ScrambledHex(" any\tbytes\"") + "\n", " any\tbytes\""},
      {"both", "EMailPassword=" + raw + "\nEMailPasswordHex=" + ScrambledHex("new") + "\n", "new"},
      {"empty hex", "EMailPasswordHex=\nEMailPassword=" + raw + "\n", "pw"},
      {"not hex", "EMailPasswordHex=zz\nEMailPassword=" + raw + "\n", "pw"},
      {"none", "EMailPasswordHex=\nEMailPassword=\n", ""},
  };
  // The hex key carries any bytes, leading blanks, tabs and quotes included, and it wins when both
  // keys are present. An empty or non-hex value such as "zz" falls back to the raw key, and two
  // empty keys give an empty password.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    program_.Write("Tattlo.ini", "[MailOptions]\n" + c.keys);
    EXPECT_EQ(Settings(program_.Path()).Mail.EMailPassword, c.password);
  }
}

}  // namespace
}  // namespace tattlo
