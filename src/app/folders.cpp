// Program and current folders.
#include "app/folders.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "text/file_utils.h"

namespace tattlo {

namespace {
// Keeps everything up to and including the last '/', so "/usr/bin/tattlo" gives "/usr/bin/"; a
// path with no slash falls back to the current folder.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return CurrentFolder();
  return path.substr(0, slash + 1);
}
}  // namespace

std::string ProgramFolder(const char* argv0) {
  char buffer[PATH_MAX];
  // readlink does not end the text with a null, so its returned length builds the string; a
  // failure or empty result falls through to argv0.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) return FolderOf(std::string(buffer, static_cast<size_t>(n)));
  if (argv0 != nullptr) {
    // realpath with a null buffer allocates the result, which the holder frees with std::free.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(argv0, nullptr), &std::free);
    if (real) return FolderOf(real.get());
  }
  return CurrentFolder();
}

std::string CurrentFolder() {
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  // A failed getcwd gives the relative "./".
  return cwd ? WithTrailingSeparator(cwd.get()) : std::string("./");
}

}  // namespace tattlo
