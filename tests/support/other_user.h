// What another local user may do: a child process that takes the uid and gid of "nobody"
// tries it (opening a file, or ICMP echo in a network namespace). Only root can change its
// uid, so the checks need root.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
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

namespace other_user_detail {

inline void Fail(int out, const std::string& why) {
  const std::string text = "child failed: " + why;
  if (write(out, text.data(), text.size()) < 0) _exit(3);
  _exit(1);
}

// Enters the named network namespace, or a new one with its loopback up when the name is
// empty.
inline void EnterNetworkNamespace(const std::string& name, int out) {
  if (!name.empty()) {
    const int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0 || setns(target, CLONE_NEWNET) != 0) Fail(out, "cannot enter " + name);
    close(target);
    return;
  }
  if (unshare(CLONE_NEWNET) != 0) Fail(out, "cannot make a network namespace");
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &request) != 0) Fail(out, "no loopback");
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) Fail(out, "cannot bring the loopback up");
  close(fd);
}

}  // namespace other_user_detail

// Runs fn in a child process inside a network namespace (the one named `netns`, or a new
// one with its loopback up when empty) whose net.ipv4.ping_group_range (per namespace; it
// governs ICMPv6 too) is set to `ping_group_range` ("first last"). As the other user, the
// child gives up root and with it every capability first (and checks that raw ICMP sockets
// are refused to it); else it stays root. Returns what fn wrote to the descriptor it is
// given, or a text starting with "child failed: ". An exception leaving fn is written as
// "exception: " and its text.
inline std::string RunInNetworkNamespace(const std::string& netns,
                                         const std::string& ping_group_range, bool as_other_user,
                                         const std::function<void(int out)>& fn) {
  using other_user_detail::Fail;
  int fds[2];
  if (pipe(fds) != 0) return "child failed: no pipe";
  const pid_t child = fork();
  if (child < 0) return "child failed: no fork";
  if (child == 0) {
    close(fds[0]);
    const int out = fds[1];
    other_user_detail::EnterNetworkNamespace(netns, out);
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << ping_group_range << std::flush;
    std::string range;
    std::getline(std::ifstream("/proc/sys/net/ipv4/ping_group_range"), range);
    for (char& c : range) c = c == '\t' ? ' ' : c;
    if (range != ping_group_range) Fail(out, "ping_group_range stayed " + range);
    if (as_other_user) {
      if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) {
        Fail(out, "cannot become the other user");
      }
      const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
      if (raw >= 0) Fail(out, "raw ICMP sockets are still allowed");
    }
    try {
      fn(out);
    } catch (const std::exception& error) {
      const std::string text = std::string("exception: ") + error.what();
      if (write(out, text.data(), text.size()) < 0) _exit(3);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char chunk[512];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  if (!WIFEXITED(status)) return "child failed: " + text;
  return text;
}

}  // namespace tattlo::testing
