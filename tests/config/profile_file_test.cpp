/*
 * Tests ProfileFile, the reader and writer of the ini-style settings files. It covers parsing with
 * section and key lookup that ignores case, the cut on long values, and integer flags. It also
 * covers rewriting a file while keeping comments, order and unknown sections, refusing line breaks
 * in values, creating parent folders, and keeping a private file's mode when it is saved.
 */
#include "config/profile_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/other_user.h"
#include "support/temp_dir.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::TempDir;

TEST(ProfileFile, ReadsSectionsAndKeysWithoutRegardToCase) {
  // The input walks the parser's rules. Lines starting with ';' are comments even with an '='.
  // Blanks around names, values and section names are trimmed. The first of two keys that differ
  // only in case wins. A matching pair of double or single quotes is removed, keeping the blanks
  // inside, and a lone quote stays. Only the first '=' splits. CR LF and LF both end a line.
  const ProfileFile file = ProfileFile::Parse(
      "; a comment=with an equals sign\r\n"
      "[MailOptions]\r\n"
      "  HostAddress =  smtp.example.org  \r\n"
      "hostaddress=second value is ignored\r\n"
      "Quoted=\"  kept blanks  \"\r\n"
      "Single='x'\r\n"
      "Half=\"x\r\n"
      "Url=http://a/?b=c\r\n"
      "Empty=\r\n"
      "[ options ]\n"
      "DefaultWhoisName=RIPE\n");
  EXPECT_EQ(file.Value("mailoptions", "HOSTADDRESS"), "smtp.example.org");
  EXPECT_EQ(file.Value("MailOptions", "Quoted"), "  kept blanks  ");
  EXPECT_EQ(file.Value("MailOptions", "Single"), "x");
  EXPECT_EQ(file.Value("MailOptions", "Half"), "\"x");
  EXPECT_EQ(file.Value("MailOptions", "Url"), "http://a/?b=c");
  EXPECT_EQ(file.Value("MailOptions", "Empty"), "");
  EXPECT_EQ(file.Value("Options", "defaultwhoisname"), "RIPE");
  EXPECT_EQ(file.Value("Options", "HostAddress"), std::nullopt);
  EXPECT_EQ(file.Value("Missing", "HostAddress"), std::nullopt);
  EXPECT_EQ(file.ReadString("Missing", "X", "fallback"), "fallback");
}

TEST(ProfileFile, CutsLongValues) {
  const std::string value(3000, 'v');
  const ProfileFile file = ProfileFile::Parse("[S]\nK=" + value + "\n");
  // Of the 3000 characters, the first 2047 are kept.
  EXPECT_EQ(file.Value("S", "K"), value.substr(0, 2047));
}

// Any integer in decimal or 0x/0X hex, signed or with outer blanks, is on when non-zero. Words,
// empty text, fractions, two numbers and 99999999999 give the default, while 0xFFFFFFFF still
// counts as on.
TEST(ProfileFile, FlagsAreIntegersAndAnythingElseIsTheDefault) {
  struct Case {
    std::string text;
    bool on;
  } cases[] = {
      {"1", true},     {"0", false},    {"0x10", true},  {"0X0", false},  {"-1", true},
      {"+2", true},    {"  7  ", true}, {"yes", false},  {"true", false}, {"", false},
      {"0x", false},   {"0xZZ", false}, {"1.0", false},  {"1 2", false},  {"99999999999", false},
      {"0xFFFFFFFF", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    const ProfileFile file = ProfileFile::Parse("[MailOptions]\nUseMAPI=" + c.text + "\n");
    EXPECT_EQ(file.ReadFlag("MailOptions", "UseMAPI", false), c.on);
  }
  // Not an integer gives the default, whichever it is.
  EXPECT_TRUE(ProfileFile::Parse("[S]\nF=yes\n").ReadFlag("S", "F", true));
}

TEST(ProfileFile, WriterKeepsEverythingElse) {
  TempDir dir;
  dir.Write("t.ini",
            "; my notes\n"
            "[MailOptions]\n"
            "defaultfile=Old.txt\n"
            "Other=keep me\n"
            "\n"
            "[Custom]\n"
            "; more notes\n"
            "A=1\n");
  ProfileFile file = ProfileFile::Load(dir.File("t.ini"));
  // The key matches "defaultfile" in any case and takes the new spelling. The new key goes after
  // the section's last entry, before its blank line. The new section is added at the end after a
  // blank line.
  file.SetValue("MailOptions", "DefaultFile", "SpamReport.txt");
  file.SetValue("MailOptions", "New", "n");
  file.SetValue("Defaults", "LastBulkReportPath", "/home/u/spam/");
  file.Save(dir.File("t.ini"));
  EXPECT_EQ(dir.Read("t.ini"),
            "; my notes\n"
            "[MailOptions]\n"
            "DefaultFile=SpamReport.txt\n"
            "Other=keep me\n"
            "New=n\n"
            "\n"
            "[Custom]\n"
            "; more notes\n"
            "A=1\n"
            "\n"
            "[Defaults]\n"
            "LastBulkReportPath=/home/u/spam/\n");
  // Only the file itself is left in the folder: the temporary file was renamed.
  EXPECT_EQ(FindFiles(dir.Path(), "*"), (Lines{"t.ini"}));
}

TEST(ProfileFile, RefusesLineBreaksInValues) {
  ProfileFile file;
  for (const char* bad : {"a\nb", "a\r", "\r\nx"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(file.SetValue("S", "K", bad), EProfileError);
  }
  // A refused SetValue adds nothing, not even the section.
  EXPECT_EQ(file.Text(), "");
}

TEST(ProfileFile, SaveCreatesFoldersAndReportsFailure) {
  TempDir dir;
  ProfileFile file;
  file.SetValue("S", "K", "v");
  // The missing folders a/ and b/ are created.
  file.Save(dir.File("a/b/t.ini"));
  EXPECT_EQ(dir.Read("a/b/t.ini"), "[S]\nK=v\n");

  dir.Write("blocker", "a file where a folder should be");
  // A path through a regular file cannot be saved, and Save throws EFileError.
  EXPECT_THROW(file.Save(dir.File("blocker/t.ini")), EFileError);
}

// The mode another local user meets: a private file is never readable by others, not even
// for a moment, whatever the mode of the file it replaces.
TEST(ProfileFile, APrivateFileCannotBeReadByAnotherUser) {
  TempDir dir;
  chmod(dir.Path().c_str(), 0755);  // others may enter: only the file's mode protects it
  const std::string path = dir.File("Tattlo.ini");
  dir.Write("Tattlo.ini", "[MailOptions]\n");
  chmod(path.c_str(), 0644);
  ProfileFile file = ProfileFile::Load(path);
  file.SetValue("MailOptions", "EMailPasswordHex", "00ff");

  struct Case {
    bool private_file;
    mode_t mode;
  } cases[] = {{false, 0644}, {true, 0600}, {false, 0600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.private_file);
    file.Save(path, c.private_file);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << "a private file stays private once it is";
    if (testing::CanBecomeOtherUser()) {
      // 0 means another user could open the file for reading.
      EXPECT_EQ(testing::OpenAsOtherUser(path, O_RDONLY), c.mode == 0600 ? EACCES : 0);
    }
  }
}

}  // namespace
}  // namespace tattlo
