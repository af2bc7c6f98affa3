// Text files, list files, masks and folders.
#include "text/file_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "text/errors.h"
#include "ui/user_notifier.h"

namespace tattlo {

// False for an empty path and for a directory; stat follows symbolic links, so a link to a regular
// file counts as a file.
bool FileExists(const std::string& path) {
  struct stat st{};
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st{};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WithTrailingSeparator(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

namespace {

// Opening a directory with ifstream can succeed, so it is refused explicitly; bad() after reading
// catches a read that fails partway.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in || DirectoryExists(path)) throw EFileError::CannotOpen(path);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw EFileError::CannotOpen(path);
  return data;
}

// Case-insensitive comparison in the collation order of the user's locale.
int CompareTextLocale(const std::string& a, const std::string& b) {
  // Lowers byte by byte in the current C locale, so bytes of multibyte characters are compared
  // unchanged.
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  return std::strcoll(lower(a).c_str(), lower(b).c_str());
}

// Greedy match that backtracks to the last '*': on a mismatch the star swallows one more name byte
// and matching resumes after it. Example: "abc" against "a*c": 'a' matches, the star is noted at
// m=1, 'c' fails against 'b', the star takes 'b', then 'c' matches and m reaches 3.
bool MatchGlob(std::string_view name, std::string_view mask) {
  size_t n = 0, m = 0;
  size_t star_m = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      star_m = m++;
      star_n = n;
    } else if (m < mask.size() &&
               (mask[m] == '?' || std::tolower(static_cast<unsigned char>(mask[m])) ==
                                      std::tolower(static_cast<unsigned char>(name[n])))) {
      ++m;
      ++n;
    } else if (star_m != std::string_view::npos) {
      m = star_m + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace

Lines LoadLines(const std::string& path) { return SplitLines(ReadWholeFile(path)); }

void SaveLines(const std::string& path, const Lines& lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw EFileError::CannotOpen(path);
  out << ListText(lines);
  // Flushing before the check makes a failed write show up here rather than silently in the
  // destructor.
  out.flush();
  if (!out) throw EFileError("Cannot write file " + path);
}

std::string ReadTextFile(const std::string& path) { return ListTextOf(ReadWholeFile(path)); }

bool AppendLine(const std::string& path, const std::string& text, UserNotifier& notifier) {
  // The file is made for its owner alone: the mail log names who was reported to and what.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  bool written = fd >= 0;
  if (written) {
    // Every appended line ends in CR LF.
    const std::string line = text + "\r\n";
    // write may write only part of the line, so the loop continues from `done`; EINTR retries, and
    // a zero or negative result ends the loop as a failure.
    for (std::size_t done = 0; written && done < line.size();) {
      const ssize_t wrote = ::write(fd, line.data() + done, line.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      written = wrote > 0;
      if (written) done += static_cast<std::size_t>(wrote);
    }
    // A failed close also counts as a failed append.
    written = ::close(fd) == 0 && written;
  }
  if (!written) {
    notifier.MessageBox("Access Error", "Could not access " + path, MessageIcon::kNone,
                        MessageButtons::kOk);
    return false;
  }
  return true;
}

bool MatchesMask(std::string_view name, std::string_view mask) {
  if (MatchGlob(name, mask)) return true;
  // "name.*" also matches "name", so "*.*" matches every name.
  if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    return MatchGlob(name, mask.substr(0, mask.size() - 2));
  }
  return false;
}

Lines FindFiles(const std::string& folder, std::string_view mask) {
  Lines names;
  // An empty folder means the current directory.
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (MatchesMask(name, mask)) names.emplace_back(name);
  }
  closedir(dir);
  // Sorted by plain byte order, so upper case comes before lower case.
  std::sort(names.begin(), names.end());
  return names;
}

void DeleteFiles(const std::string& folder, std::string_view mask) {
  if (folder.empty()) return;
  // The mask is appended to the folder text as given; a mask with a folder part searches
  // that folder.
  std::string pattern = folder + std::string(mask);
  size_t slash = pattern.rfind('/');
  std::string search_folder = slash == std::string::npos ? "." : pattern.substr(0, slash + 1);
  std::string name_mask = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  std::string base = WithTrailingSeparator(folder);
  for (const std::string& name : FindFiles(search_folder, name_mask)) {
    std::string path = base + name;
    // Entries that are directories are skipped; unlink's result is ignored.
    if (!DirectoryExists(path)) unlink(path.c_str());
  }
}

void AddToListFile(const std::string& path, const std::string& line) {
  if (!FileExists(path)) return;
  Lines sorted;
  // Binary-search insertion keeps `sorted` ordered by the case-insensitive locale comparison; an
  // item that compares equal is dropped, so with "Spam" in the file, adding "spam" changes
  // nothing.
  auto add = [&sorted](const std::string& item) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), item,
                               [](const std::string& a, const std::string& b) {
                                 return CompareTextLocale(a, b) < 0;
                               });
    if (it != sorted.end() && CompareTextLocale(*it, item) == 0) return;
    sorted.insert(it, item);
  };
  // The loaded lines are re-sorted this way too, so the file comes out sorted even if it was not.
  for (const std::string& item : LoadLines(path)) add(item);
  add(line);
  SaveLines(path, sorted);
}

std::string UserConfigFolder() { return UserFolder("XDG_CONFIG_HOME", ".config"); }

std::string UserFolder(const char* variable, const std::string& under_home) {
  // Only an absolute value of the variable is taken.
  if (const char* value = std::getenv(variable); value != nullptr && *value == '/') {
    return WithTrailingSeparator(value);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return WithTrailingSeparator(WithTrailingSeparator(home) + under_home);
  }
  // Without HOME the home comes from the password entry of the real user.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr &&
                                             *pw->pw_dir != '\0') {
    return WithTrailingSeparator(WithTrailingSeparator(pw->pw_dir) + under_home);
  }
  return std::string();
}

std::string SystemSettingsFolder() { return "/etc/"; }

// Builds each prefix ending before the next '/', starting the search one past `pos` so a leading
// '/' is skipped. Example: "/a/b" gives "/a", then "/a/b".
bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::string current;
  size_t pos = 0;
  while (pos != std::string::npos) {
    size_t next = path.find('/', pos + 1);
    current = path.substr(0, next);
    if (!current.empty() && current != "/" && !DirectoryExists(current)) {
      // EEXIST is tolerated in case the folder appears between the check and mkdir; the mode is
      // reduced by the umask.
      if (mkdir(current.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    pos = next;
  }
  // The final check is false when the path exists but is not a directory.
  return DirectoryExists(path);
}

}  // namespace tattlo
