/*
 * Checks the file helpers against a temporary folder. It covers reading text with any line ends
 * and appending lines with a message box on failure. It also covers matching names against
 * dialog-style masks, deleting by mask, keeping a sorted list file without duplicates, finding the
 * config folders and creating nested directories.
 */
#include "text/file_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/recording_notifier.h"
#include "support/temp_dir.h"
#include "text/errors.h"

namespace tattlo {
namespace {

using testing::RecordingNotifier;
using testing::ScopedEnv;
using testing::TempDir;

TEST(FileUtils, ReadTextFileGivesListTextWhateverTheLineEnds) {
  TempDir dir;
  dir.Write("a.txt", "one\ntwo\rthree\r\nfour");
  // LF, lone CR, CRLF and a missing last break all come back as CRLF-ended lines.
  EXPECT_EQ(ReadTextFile(dir.File("a.txt")), "one\r\ntwo\r\nthree\r\nfour\r\n");
  // A missing file throws instead of giving an empty text.
  EXPECT_THROW(ReadTextFile(dir.File("missing.txt")), EFileError);
}

TEST(FileUtils, AppendLineCreatesThenAppends) {
  TempDir dir;
  RecordingNotifier notifier;
  // The first call creates the file; a CRLF already inside the text is kept, and every call ends
  // its line with CRLF.
  EXPECT_TRUE(AppendLine(dir.File("log"), "first\r\nentry", notifier));
  EXPECT_TRUE(AppendLine(dir.File("log"), "second", notifier));
  EXPECT_EQ(dir.Read("log"), "first\r\nentry\r\nsecond\r\n");
  // Success shows no message box.
  EXPECT_TRUE(notifier.boxes.empty());
}

TEST(FileUtils, AppendLineIntoMissingFolderTellsTheUser) {
  TempDir dir;
  RecordingNotifier notifier;
  const std::string path = dir.File("no/such/folder/TLMail.log");
  // Failure returns false and shows exactly one box that names the path.
  EXPECT_FALSE(AppendLine(path, "x", notifier));
  ASSERT_EQ(notifier.boxes.size(), 1u);
  EXPECT_EQ(notifier.boxes[0].caption, "Access Error");
  EXPECT_EQ(notifier.boxes[0].text, "Could not access " + path);
}

TEST(FileUtils, MatchesMaskLikeFileDialogs) {
  struct Case {
    std::string name, mask;
    bool match;
  } cases[] = {
      {"VirusReport.txt", "*Report.txt", true},
      {"virusreport.TXT", "*Report.txt", true},
      {"Report.txt", "*Report.txt", true},
      {"VirusReport.txt.bak", "*Report.txt", false},
      {"README", "*.*", true},  // no dot, still every name
      {"a.b.c", "*.*", true},
      {"_TL1A.TMP", "_TL*.TMP", true},
      {"_TL1A.TMP", "_TL?A.TMP", true},
      {"_TL1AB.TMP", "_TL?A.TMP", false},
      {"abc", "abc.*", true},
      {"abcd", "abc.*", false},
      {"", "*", true},
  };
  // Matching ignores case and must cover the whole name, so ".bak" fails. "*.*" also takes names
  // without a dot, and "?" stands for exactly one character. "abc.*" takes "abc" but not "abcd".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " ~ " + c.mask);
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.match);
  }
}

TEST(FileUtils, DeleteFilesKeepsFoldersAndOtherNames) {
  TempDir dir;
  dir.Write("_TL1.TMP", "x");
  dir.Write("_TL2.TMP", "x");
  dir.Write("keep.txt", "x");
  dir.Write("noext", "x");
  dir.MakeDir("_TL3.TMP");
  // The folder named like the mask survives, because only files are deleted.
  DeleteFiles(dir.Path(), "_TL*.TMP");
  // FindFiles lists folders as well as files, in sorted order.
  EXPECT_EQ(FindFiles(dir.Path(), "*.*"), (Lines{"_TL3.TMP", "keep.txt", "noext"}));
  DeleteFiles(dir.Path(), "*.*");
  EXPECT_EQ(FindFiles(dir.Path(), "*.*"), (Lines{"_TL3.TMP"}));
  DeleteFiles("", "*.*");  // an empty folder means nothing to do
}

TEST(FileUtils, AddToListFileKeepsFirstSpellingInCaseInsensitiveOrder) {
  TempDir dir;
  dir.Write("list.txt", "b\r\nA\r\na\r\n");
  // Matching ignores case: "B" matches the existing "b", so that spelling stays. The later "a" is
  // dropped as a duplicate of "A", and the list is sorted without regard to case.
  AddToListFile(dir.File("list.txt"), "B");
  EXPECT_EQ(dir.Read("list.txt"), "A\r\nb\r\n");
  AddToListFile(dir.File("list.txt"), "spam@Example.com");
  AddToListFile(dir.File("list.txt"), "0first@x.org");
  EXPECT_EQ(dir.Read("list.txt"), "0first@x.org\r\nA\r\nb\r\nspam@Example.com\r\n");
}

TEST(FileUtils, AddToListFileLeavesAMissingFileAlone) {
  TempDir dir;
  // A missing list file is not created.
  AddToListFile(dir.File("missing.txt"), "x");
  EXPECT_FALSE(FileExists(dir.File("missing.txt")));
}

TEST(FileUtils, UserConfigFolderFollowsXdgThenHome) {
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(UserConfigFolder(), "/cfg/");
  }
  // An empty or relative XDG_CONFIG_HOME is ignored, and HOME plus "/.config/" is used.
  for (const char* unusable : {"", "cfg", "./cfg"}) {
    ScopedEnv xdg("XDG_CONFIG_HOME", unusable);
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(UserConfigFolder(), "/home/u/.config/") << unusable;
  }
  {
    // Without either, the password entry's home; never an empty base when one exists.
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    const std::string folder = UserConfigFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.substr(folder.size() - 9), "/.config/");
  }
  EXPECT_EQ(SystemSettingsFolder(), "/etc/");
}

TEST(FileUtils, ForceDirectoriesMakesParents) {
  TempDir dir;
  // A trailing separator is accepted and every missing parent is created.
  EXPECT_TRUE(ForceDirectories(dir.File("a/b/c/")));
  EXPECT_TRUE(DirectoryExists(dir.File("a/b/c")));
  dir.Write("file", "x");
  // This fails when part of the path is an existing regular file.
  EXPECT_FALSE(ForceDirectories(dir.File("file/sub")));
}

}  // namespace
}  // namespace tattlo
