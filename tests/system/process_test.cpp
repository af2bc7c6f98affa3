/*
 * Checks where the running markers live and the locks they hold, and where the program folder is
 * found. CreateRunningMutexes must leave both markers readable and writable by everyone. It must
 * keep them held shared. ProgramFolder must not follow the current directory.
 */
#include "system/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/folders.h"
#include "support/temp_dir.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(RunningMutexes, TwoSharedMarkersOpenToEveryone) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.Path());
  const std::string name = "TattloTestMutex" + std::to_string(getpid());
  CreateRunningMutexes(name);
  // A second call on the same name must succeed, not fail on the markers it made first.
  CreateRunningMutexes(name);  // a second instance starts like the first

  const std::string local = LocalMutexPath(name);
  const std::string global = GlobalMutexPath(name);
  EXPECT_EQ(local, runtime.Path() + name);
  EXPECT_EQ(global, "/tmp/Global\\" + name);
  for (const std::string& path : {local, global}) {
    SCOPED_TRACE(path);
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Read and write for owner, group and others.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    // Held shared: another shared hold succeeds, an exclusive one does not.
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_SH | LOCK_NB), 0);
    // The test drops its own shared hold first, so the exclusive attempt fails only because the
    // markers are still held shared elsewhere.
    flock(fd, LOCK_UN);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
  }
  // The global marker sits in /tmp, outside the temporary runtime folder, so it is removed by
  // hand.
  unlink(global.c_str());
}

TEST(RunningMutexes, WithoutRuntimeFolderUsesTmp) {
  ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(LocalMutexPath("TattloMutex"), "/tmp/TattloMutex");
}

TEST(Folders, ProgramFolderIsTheExecutablesFolder) {
  EXPECT_EQ(ProgramFolder(nullptr), WithTrailingSeparator(TATTLO_PROGRAM_DIR));
  TempDir dir;
  testing::ScopedCurrentDir cd(dir.Path());
  EXPECT_EQ(CurrentFolder(), dir.Path());
  // Changing the current directory must not move the program folder.
  EXPECT_EQ(ProgramFolder(nullptr), WithTrailingSeparator(TATTLO_PROGRAM_DIR));
}

}  // namespace
}  // namespace tattlo
