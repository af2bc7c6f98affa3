// The program folder of a build folder, a portable copy and an installed program.
#include "config/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/other_user.h"
#include "support/temp_dir.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScopedCurrentDir;
using testing::ScopedEnv;
using testing::TempDir;

// Every entry below a folder with its size and contents, to show nothing was written.
std::string Snapshot(const std::string& folder) {
  std::string listing;
  // Called before and after a call to show that the tree under folder was left exactly as it was.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    listing += entry.path().string() + "\n";
    if (entry.is_regular_file()) listing += ReadFile(entry.path().string()) + "\n";
  }
  return listing;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorting removes the unspecified order of the directory iterator, so the result can be compared
  // with a sorted literal vector.
  std::sort(names.begin(), names.end());
  return names;
}

// A prefix as an install makes it: bin/ and share/tattlo/ with the shipped files.
class InstalledTree {
 public:
  // Ship writes into share/tattlo/, the folder that ShippedDataFolder derives from bin/. Three
  // small files stand for a release's shipped data.
  InstalledTree() {
    root_.MakeDir("bin");
    root_.MakeDir("share/tattlo");
    Ship("Tattlo.ini", "[Options]\nPopMailHostList=pop.shipped.example\n");
    Ship("VirusReport.txt", "Virus from %IP%\r\n");
    Ship("EmailBlacklist.txt", "");
  }
  void Ship(const std::string& name, const std::string& content) const {
    root_.Write("share/tattlo/" + name, content);
  }
  std::string Bin() const { return root_.File("bin/"); }
  std::string Shipped() const { return root_.File("share/tattlo/"); }
  std::string Root() const { return root_.Path(); }

 private:
  TempDir root_;
};

// RunsInstalled is true only when bin/ has no Tattlo.ini and share/tattlo exists. Settings beside
// the executable win even inside an install prefix.
TEST(ProgramFolderLayout, InstalledOnlyWithoutOwnSettingsAndWithShippedData) {
  struct Case {
    const char* label;
    bool settings_beside;
    bool shipped_data;
    bool installed;
  } cases[] = {
      {"build folder or portable copy", true, false, false},
      {"portable copy inside an install prefix", true, true, false},
      {"installed", false, true, true},
      {"lone executable", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir root;
    root.MakeDir("bin");
    if (c.settings_beside) root.Write("bin/Tattlo.ini", "");
    if (c.shipped_data) root.MakeDir("share/tattlo");
    EXPECT_EQ(RunsInstalled(root.File("bin/")), c.installed);
    EXPECT_EQ(RunsInstalled(root.File("bin")), c.installed);  // without the trailing '/'
    // The shipped data folder is worked out from the path alone, so even a lone executable gets
    // bin/../share/tattlo/, left unnormalised.
    EXPECT_EQ(ShippedDataFolder(root.File("bin")), root.File("bin/../share/tattlo/"));
  }
}

// HOME points at a temporary folder so the expected paths are known. XDG_DATA_HOME is used only
// when it is set, non-empty and absolute, and a trailing '/' is not doubled.
TEST(ProgramFolderLayout, PerUserFolderFollowsTheBaseDirectoryRules) {
  TempDir home;
  ScopedEnv home_env("HOME", home.Path());
  struct Case {
    const char* label;
    std::optional<std::string> data_home;
    std::string expected;
  } cases[] = {
      {"unset", std::nullopt, home.Path() + ".local/share/Tattlo/"},
      {"empty", "", home.Path() + ".local/share/Tattlo/"},
      {"relative, ignored", "data", home.Path() + ".local/share/Tattlo/"},
      {"absolute", "/srv/data", "/srv/data/Tattlo/"},
      {"absolute with '/'", "/srv/data/", "/srv/data/Tattlo/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A nullopt value unsets the variable, while "" sets it to empty; the two are separate cases.
    ScopedEnv data_env("XDG_DATA_HOME", c.data_home);
    EXPECT_EQ(PerUserProgramFolder(), c.expected);
  }
  // Without HOME the password entry's home serves.
  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
  const std::string folder = PerUserProgramFolder();
  EXPECT_FALSE(folder.empty());
  // Only the suffix is checked, because the account's home directory differs from machine to
  // machine.
  EXPECT_TRUE(folder.ends_with("/.local/share/Tattlo/")) << folder;
}

TEST(FillProgramFolder, CopiesWhatIsMissingAndKeepsWhatIsThere) {
  InstalledTree tree;
  // The explicit length keeps the leading NUL. The NUL, 0xff and CR LF would show up a text-mode
  // or C-string copy.
  const std::string binary("\0\x01\xff\r\n", 5);
  tree.Ship("Binary.dat", binary);
  // The subfolder must not appear among the copied names checked below.
  fs::create_directory(tree.Shipped() + "subfolder");  // only files are shipped
  TempDir home;
  const std::string folder = home.File("deep/new/Tattlo/");

  // An empty result means no problems. The missing deep/new/ parents are created as well.
  EXPECT_EQ(FillProgramFolder(tree.Shipped(), folder), "");
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"Binary.dat", "EmailBlacklist.txt",
                                                     "Tattlo.ini", "VirusReport.txt"}));
  for (const std::string& name : Names(folder)) {
    EXPECT_EQ(ReadFile(folder + name), ReadFile(tree.Shipped() + name)) << name;
  }
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder holds the SMTP password";

  // The user edits one file, deletes another, and puts a folder and a dangling link where
  // shipped files would go; a new release ships one more file.
  home.Write("deep/new/Tattlo/Tattlo.ini", "[MailOptions]\nHostAddress=mine\n");
  fs::remove(folder + "VirusReport.txt");
  fs::remove(folder + "Binary.dat");
  fs::create_directory(folder + "Binary.dat");
  fs::remove(folder + "EmailBlacklist.txt");
  fs::create_symlink(home.File("nowhere"), folder + "EmailBlacklist.txt");
  tree.Ship("Tattlo.hlp", "<html></html>");

  EXPECT_EQ(FillProgramFolder(tree.Shipped(), folder), "");
  EXPECT_EQ(ReadFile(folder + "Tattlo.ini"), "[MailOptions]\nHostAddress=mine\n");
  EXPECT_EQ(ReadFile(folder + "VirusReport.txt"), "Virus from %IP%\r\n");
  EXPECT_EQ(ReadFile(folder + "Tattlo.hlp"), "<html></html>");
  EXPECT_TRUE(fs::is_directory(folder + "Binary.dat"));
  EXPECT_TRUE(fs::is_symlink(folder + "EmailBlacklist.txt"));
  // Following the dangling link would have created "nowhere"; the link must be left pointing at
  // nothing.
  EXPECT_FALSE(fs::exists(home.File("nowhere")));
  EXPECT_EQ(Names(folder),
            (std::vector<std::string>{"Binary.dat", "EmailBlacklist.txt", "Tattlo.hlp",
                                      "Tattlo.ini", "VirusReport.txt"}));
}

TEST(FillProgramFolder, FailuresAreReportedAndLeaveNoPartFile) {
  InstalledTree tree;
  // A shipped file that opens but cannot be read (even by root): reading address 0.
  fs::create_symlink("/proc/self/mem", tree.Shipped() + "Unreadable.txt");
  TempDir home;
  const std::string folder = home.File("Tattlo/");
  // The unreadable file is reported, but the call goes on with the other shipped files.
  const std::string problems = FillProgramFolder(tree.Shipped(), folder);
  EXPECT_NE(problems.find("Cannot copy " + tree.Shipped() + "Unreadable.txt to " + folder),
            std::string::npos)
      << problems;
  EXPECT_EQ(Names(folder),
            (std::vector<std::string>{"EmailBlacklist.txt", "Tattlo.ini", "VirusReport.txt"}))
      << "the others are copied, and nothing half made is left";

  // The program folder's place is taken by a file.
  home.Write("Taken", "");
  // A regular file where the folder should be gives a create problem. A missing shipped folder
  // gives a read problem. Both are matched as substrings, because the message goes on after the
  // path.
  EXPECT_NE(FillProgramFolder(tree.Shipped(), home.File("Taken/"))
                .find("Cannot create the program folder " + home.File("Taken/")),
            std::string::npos);
  EXPECT_NE(FillProgramFolder(home.File("missing/"), home.File("Other/"))
                .find("Cannot read the shipped data folder " + home.File("missing/")),
            std::string::npos);
}

// Eight threads fill the same empty folder at once. Each must report no problem, and the 1 MiB
// file must read back whole, so no thread may see or leave a half-written copy.
TEST(FillProgramFolder, InstancesStartingTogetherEachSeeWholeFiles) {
  InstalledTree tree;
  std::string big(1 << 20, 'x');
  // A letter cycling a to z at every 97th byte means a truncated or shifted copy cannot compare
  // equal.
  for (size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  tree.Ship("Big.txt", big);
  TempDir home;
  const std::string folder = home.File("Tattlo/");
  std::vector<std::string> problems(8);
  std::vector<std::thread> starts;
  // Each thread writes to its own vector element through a reference. The vector is sized before
  // any thread starts and never resized, so the references stay valid.
  for (std::string& problem : problems) {
    starts.emplace_back([&] { problem = FillProgramFolder(tree.Shipped(), folder); });
  }
  for (std::thread& t : starts) t.join();
  for (const std::string& problem : problems) EXPECT_EQ(problem, "");
  EXPECT_EQ(ReadFile(folder + "Big.txt"), big);
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"Big.txt", "EmailBlacklist.txt", "Tattlo.ini",
                                                     "VirusReport.txt"}));
}

TEST(ChooseProgramFolder, InstalledUsesAFilledPerUserFolderAndWritesNothingElse) {
  InstalledTree tree;
  TempDir home;
  ScopedEnv home_env("HOME", home.Path());
  ScopedEnv data_env("XDG_DATA_HOME", std::nullopt);
  const std::string before = Snapshot(tree.Root());

  // The installed tree makes the choice the per-user folder under HOME, filled from the shipped
  // data. The snapshots show nothing under the tree changed.
  const ProgramFolderChoice choice = ChooseProgramFolder(tree.Bin());
  EXPECT_EQ(choice.problem, "");
  EXPECT_EQ(choice.folder, home.Path() + ".local/share/Tattlo/");
  EXPECT_EQ(ReadFile(choice.folder + "Tattlo.ini"), ReadFile(tree.Shipped() + "Tattlo.ini"));
  EXPECT_EQ(Snapshot(tree.Root()), before);
}

TEST(ChooseProgramFolder, BuildFolderAndLoneExecutableKeepTheirOwnFolder) {
  TempDir home;
  ScopedEnv home_env("HOME", home.Path());
  ScopedEnv data_env("XDG_DATA_HOME", std::nullopt);
  TempDir build;
  build.Write("Tattlo.ini", "");
  TempDir lone;
  // The build folder has its own Tattlo.ini and the lone one is empty. Both are returned
  // unchanged, and no per-user folder is made.
  for (const std::string& folder : {build.Path(), lone.Path()}) {
    SCOPED_TRACE(folder);
    const ProgramFolderChoice choice = ChooseProgramFolder(folder);
    EXPECT_EQ(choice.folder, folder);
    EXPECT_EQ(choice.problem, "");
  }
  EXPECT_TRUE(Names(home.Path()).empty()) << "no per-user folder is made";
}

TEST(ChooseProgramFolder, AnUnusableHomeIsReportedAndTheInstalledTreeStaysUntouched) {
  InstalledTree tree;
  TempDir base;
  base.Write("file", "");
  // HOME names a regular file, so the per-user folder cannot be created below it.
  ScopedEnv home_env("HOME", base.File("file"));
  ScopedEnv data_env("XDG_DATA_HOME", std::nullopt);
  const std::string before = Snapshot(tree.Root());
  const ProgramFolderChoice choice = ChooseProgramFolder(tree.Bin());
  EXPECT_EQ(choice.folder, "") << "the program must not run on default settings";
  EXPECT_NE(choice.problem.find("Cannot create the program folder"), std::string::npos);
  EXPECT_EQ(Snapshot(tree.Root()), before);
}

// The per-user program folder as the user's machine may hold it.
TEST(ChooseProgramFolder, AFolderThatCannotBeUsedStopsTheProgram) {
  // make prepares what sits at data/Tattlo before the call. A link to a folder is used as the
  // folder, while a file or a dangling link in that place stops the program.
  struct Case {
    std::string label;
    std::function<void(const TempDir& data)> make;
    std::string problem;  // empty: usable
  } cases[] = {
      {"missing", [](const TempDir&) {}, ""},
      {"a link to a folder",
       [](const TempDir& data) {
         data.MakeDir("elsewhere");
         fs::create_directory_symlink(data.File("elsewhere"), data.File("Tattlo"));
       },
       ""},
      {"a file in its place", [](const TempDir& data) { data.Write("Tattlo", "x"); },
       "Cannot create the program folder "},
      {"a dangling link",
       [](const TempDir& data) { fs::create_symlink(data.File("gone"), data.File("Tattlo")); },
       "Cannot create the program folder "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    InstalledTree tree;
    TempDir data;
    ScopedEnv data_env("XDG_DATA_HOME", data.Path());
    c.make(data);
    const ProgramFolderChoice choice = ChooseProgramFolder(tree.Bin());
    if (c.problem.empty()) {
      EXPECT_EQ(choice.folder, data.File("Tattlo/"));
      EXPECT_EQ(choice.problem, "");
      EXPECT_TRUE(FileExists(data.File("Tattlo/Tattlo.ini")));
    } else {
      EXPECT_EQ(choice.folder, "");
      // Position 0 means the problem starts with the prefix, then the folder path, then a colon.
      EXPECT_EQ(choice.problem.find(c.problem + data.File("Tattlo/") + ":"), 0u) << choice.problem;
    }
  }
}

// Whoever may write into the program folder may put settings or templates there: a folder
// others may write into is made private, and the user is told.
TEST(ChooseProgramFolder, AFolderOthersMayWriteIntoIsMadePrivate) {
  // 0775, 0757 and 0777 let the group or others write; 0755 and 0700 do not and must come back
  // unchanged.
  for (const mode_t mode : {0775, 0757, 0777, 0755, 0700}) {
    SCOPED_TRACE(mode);
    InstalledTree tree;
    TempDir data;
    // The parent is opened to others so that only the Tattlo folder's own mode decides what
    // another user can reach.
    chmod(data.Path().c_str(), 0755);
    ScopedEnv data_env("XDG_DATA_HOME", data.Path());
    data.MakeDir("Tattlo");
    const std::string folder = data.File("Tattlo/");
    ASSERT_EQ(chmod(folder.c_str(), mode), 0);
    const ProgramFolderChoice choice = ChooseProgramFolder(tree.Bin());
    EXPECT_EQ(choice.folder, folder);
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // For example, 0757 & 022 = 002, which is non-zero, so the folder becomes 0700; 0755 & 022 =
    // 0, so 0755 is kept.
    const bool others_could_write = (mode & 022) != 0;
    EXPECT_EQ(st.st_mode & 0777, others_could_write ? 0700 : mode);
    EXPECT_EQ(choice.problem, others_could_write
                                  ? "The program folder " + folder +
                                        " could be written by other users; it is now open to "
                                        "you only.\n"
                                  : "");
    // Runs only where the test can act as another user. Both writing a shipped file and creating a
    // new file must then be refused.
    if (others_could_write && testing::CanBecomeOtherUser()) {
      EXPECT_EQ(testing::OpenAsOtherUser(folder + "VirusReport.txt", O_WRONLY), EACCES);
      EXPECT_EQ(testing::OpenAsOtherUser(folder + "New.txt", O_WRONLY | O_CREAT), EACCES);
    }
  }
}

TEST(EnterFolder, ChangesTheCurrentDirectoryOrSaysWhy) {
  TempDir folder;
  TempDir start;
  // The current directory goes back to where it was when restore is destroyed, so other tests are
  // unaffected.
  ScopedCurrentDir restore(start.Path());
  EXPECT_EQ(EnterFolder(folder.Path()), "");
  EXPECT_EQ(CurrentFolder(), folder.Path());
  // A failed EnterFolder returns a message and leaves the current directory where the last
  // successful call put it.
  const std::string problem = EnterFolder(folder.File("missing/"));
  EXPECT_NE(problem.find("Cannot change to the folder " + folder.File("missing/")),
            std::string::npos)
      << problem;
  EXPECT_EQ(CurrentFolder(), folder.Path());
}

}  // namespace
}  // namespace tattlo
