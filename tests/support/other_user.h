// What another local user may do with a file: a child process that takes the uid and gid of
// "nobody" tries it. Only root can change its uid, so the check needs root.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace tattlo::testing {

inline constexpr uid_t kOtherUser = 65534;  // nobody

inline bool CanBecomeOtherUser() { return geteuid() == 0; }

// The errno of another user's open(path, flags), 0 when it succeeded; -1 when the child
// could not take the other user's identity.
inline int OpenAsOtherUser(const std::string& path, int flags) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) {
      _exit(255);
    }
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
    _exit(fd >= 0 ? 0 : errno);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

}  // namespace tattlo::testing
