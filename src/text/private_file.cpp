// Private temporary files: mkdtemp's folder, a file made exclusively in it.
#include "text/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text/errors.h"

namespace tattlo {

namespace {

// Takes the first variable that names an absolute, existing, writable and searchable folder, and
// drops its trailing slashes; "/" becomes empty so that the pattern reads "/tattlo-XXXXXX".
std::string TemporaryBase() {
  for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(variable);
    struct stat info {};
    if (value != nullptr && *value == '/' && ::stat(value, &info) == 0 && S_ISDIR(info.st_mode) &&
        ::access(value, W_OK | X_OK) == 0) {
      std::string base = value;
      while (base.size() > 1 && base.back() == '/') base.pop_back();
      return base == "/" ? std::string() : base;
    }
  }
  return "/tmp";
}

}  // namespace

PrivateTempFile::PrivateTempFile(const std::string& name, std::string_view content) {
  std::string pattern = TemporaryBase() + "/tattlo-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable NUL-terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    throw EFileError("Cannot make a temporary folder in " + TemporaryBase() + ": " +
                     std::strerror(errno));
  }
  folder_ = buffer.data();
  path_ = folder_ + "/" + name;
  // O_EXCL with O_NOFOLLOW makes open fail on any existing file or link at the path instead of
  // reusing it.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool written = fd >= 0;
  // Saved now so that a failed open reports its own errno.
  int error = errno;
  for (size_t done = 0; written && done < content.size();) {
    const ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
    if (wrote > 0) {
      done += static_cast<size_t>(wrote);
    } else if (wrote < 0 && errno == EINTR) {
      continue;
    } else {
      error = errno;
      written = false;
    }
  }
  // A close failure is reported only when the writes succeeded, so the first error is kept.
  if (fd >= 0 && ::close(fd) != 0 && written) {
    error = errno;
    written = false;
  }
  if (!written) {
    const std::string text =
        "Cannot write the temporary file " + path_ + ": " + std::strerror(error);
    // A destructor does not run when its constructor throws, so the file and folder are removed
    // here.
    Remove();
    throw EFileError(text);
  }
}

PrivateTempFile::~PrivateTempFile() { Remove(); }

void PrivateTempFile::Remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!folder_.empty()) ::rmdir(folder_.c_str());
  path_.clear();
  // Clearing both makes a later Remove, such as the destructor's, do nothing.
  folder_.clear();
}

}  // namespace tattlo
