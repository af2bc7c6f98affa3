// Program and current folders, and the per-user program folder of an installed program.
#include "config/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "config/settings.h"
#include "text/file_utils.h"

#ifndef TATTLO_SHIPPED_DATA_FROM_BIN
#define TATTLO_SHIPPED_DATA_FROM_BIN "../share/tattlo"
#endif

namespace tattlo {

namespace {

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return CurrentFolder();
  return path.substr(0, slash + 1);
}

std::string Reason(int error) { return std::strerror(error); }

// Like mkdir -p, but new folders are private: the program folder holds the SMTP password.
bool MakeFolders(const std::string& path, int& error) {
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string part = path.substr(0, end);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      error = errno;
      return false;
    }
    if (end == std::string::npos) break;
  }
  if (DirectoryExists(path)) return true;
  error = ENOTDIR;
  return false;
}

bool ReadWhole(const std::string& path, std::string& content, int& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      close(fd);
      return false;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool WriteWhole(int fd, const std::string& content, int& error) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) {
    error = errno;
    return false;
  }
  return true;
}

// Puts the finished temporary file in place under `target` unless something is there
// already (the user's copy, or another instance's that just won the race).
bool PlaceWithoutReplacing(const std::string& temp, const std::string& target, int& error) {
  if (link(temp.c_str(), target.c_str()) == 0 || errno == EEXIST) return true;
  // Some file systems have no hard links; rename can refuse to replace there.
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0 ||
      errno == EEXIST) {
    return true;
  }
  error = errno;
  return false;
}

// A new file for the copy, beside its target, named so no other copy (of this process or
// another) uses it; the umask applies as to any file the user makes.
int CreateTemporary(const std::string& folder, std::string& path, int& error) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = folder + ".tattlo-copy-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) {
      error = errno;
      return fd;
    }
  }
  error = EEXIST;
  return -1;
}

// Copies one file whole or not at all; false with the reason in `error`.
bool CopyIfMissing(const std::string& source, const std::string& target, int& error) {
  struct stat st;
  if (lstat(target.c_str(), &st) == 0) return true;
  std::string content;
  if (!ReadWhole(source, content, error)) return false;
  std::string temp;
  const int fd = CreateTemporary(FolderOf(target), temp, error);
  if (fd < 0) return false;
  bool ok = WriteWhole(fd, content, error);
  if (close(fd) != 0 && ok) {
    error = errno;
    ok = false;
  }
  ok = ok && PlaceWithoutReplacing(temp, target, error);
  unlink(temp.c_str());
  return ok;
}

std::vector<std::string> RegularFiles(const std::string& folder, int& error) {
  std::vector<std::string> names;
  struct Closer {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, Closer> dir(opendir(folder.c_str()));
  if (!dir) {
    error = errno;
    return names;
  }
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    struct stat st;
    if (stat((folder + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string ProgramFolder(const char* argv0) {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) return FolderOf(std::string(buffer, static_cast<size_t>(n)));
  if (argv0 != nullptr) {
    std::unique_ptr<char, decltype(&std::free)> real(realpath(argv0, nullptr), &std::free);
    if (real) return FolderOf(real.get());
  }
  return CurrentFolder();
}

std::string CurrentFolder() {
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  return cwd ? WithTrailingSeparator(cwd.get()) : std::string("./");
}

std::string ShippedDataFolder(const std::string& executable_folder) {
  return WithTrailingSeparator(WithTrailingSeparator(executable_folder) +
                               TATTLO_SHIPPED_DATA_FROM_BIN);
}

bool RunsInstalled(const std::string& executable_folder) {
  return !FileExists(WithTrailingSeparator(executable_folder) + kSettingsFileName) &&
         DirectoryExists(ShippedDataFolder(executable_folder));
}

std::string PerUserProgramFolder() {
  const std::string data = UserFolder("XDG_DATA_HOME", ".local/share");
  return data.empty() ? std::string() : data + "Tattlo/";
}

std::string FillProgramFolder(const std::string& shipped, const std::string& folder) {
  int error = 0;
  if (!MakeFolders(folder, error)) {
    return "Cannot create the program folder " + folder + ": " + Reason(error) + "\n";
  }
  const std::vector<std::string> names = RegularFiles(shipped, error);
  if (error != 0) {
    return "Cannot read the shipped data folder " + shipped + ": " + Reason(error) + "\n";
  }
  std::string problems;
  for (const std::string& name : names) {
    if (!CopyIfMissing(shipped + name, folder + name, error)) {
      problems += "Cannot copy " + shipped + name + " to " + folder + ": " + Reason(error) + "\n";
    }
  }
  return problems;
}

std::string MakePrivateFolder(const std::string& folder, bool& usable) {
  usable = false;
  int error = 0;
  if (!MakeFolders(folder, error)) {
    return "Cannot create the program folder " + folder + ": " + Reason(error) + "\n";
  }
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) {
    return "Cannot use the program folder " + folder + ": " + Reason(errno) + "\n";
  }
  std::string warning;
  // Whoever may write into the folder may replace the settings file or the templates.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    if (chmod(folder.c_str(), 0700) != 0) {
      return "Cannot make the program folder " + folder +
             " private (other users may write into it): " + Reason(errno) + "\n";
    }
    warning = "The program folder " + folder +
              " could be written by other users; it is now open to you only.\n";
  }
  if (access(folder.c_str(), R_OK | W_OK | X_OK) != 0) {
    return "Cannot use the program folder " + folder + ": " + Reason(errno) + "\n";
  }
  usable = true;
  return warning;
}

ProgramFolderChoice ChooseProgramFolder(const std::string& executable_folder) {
  const std::string own = WithTrailingSeparator(executable_folder);
  if (!RunsInstalled(own)) return {own, std::string()};
  const std::string folder = PerUserProgramFolder();
  if (folder.empty()) {
    // Neither the executable's folder nor the shipped data will do: root could write there.
    return {std::string(), "No home folder is known for the program folder; set HOME.\n"};
  }
  // Running on the defaults instead would send reports with settings the user never chose.
  bool usable = false;
  const std::string warning = MakePrivateFolder(folder, usable);
  if (!usable) return {std::string(), warning};
  return {folder, warning + FillProgramFolder(ShippedDataFolder(own), folder)};
}

std::string EnterFolder(const std::string& folder) {
  if (chdir(folder.c_str()) == 0) return std::string();
  return "Cannot change to the folder " + folder + ": " + Reason(errno) + "\n";
}

}  // namespace tattlo
