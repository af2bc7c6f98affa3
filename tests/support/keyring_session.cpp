// A private D-Bus session (dbus-run-session) with a keyring daemon, around one test.
#include "support/keyring_session.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace tattlo::testing {

namespace {

constexpr char kMarker[] = "TATTLO_TEST_PRIVATE_SESSION";

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// A session bus that starts no services on demand: only what the child starts runs.
constexpr char kBusConfig[] =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig>\n"
    "  <type>session</type>\n"
    "  <listen>unix:tmpdir=/tmp</listen>\n"
    "  <policy context=\"default\">\n"
    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "    <allow eavesdrop=\"true\"/>\n"
    "    <allow own=\"*\"/>\n"
    "  </policy>\n"
    "</busconfig>\n";

// Starts the keyring daemon, which unlocks (creating it) the login keyring with a password
// read from stdin, waits until it serves on the bus, runs the test, and stops the daemon.
constexpr char kChildScript[] =
    "set -e\n"
    "if [ \"$1\" = keyring ]; then\n"
    "  printf 'session password' > \"$HOME/unlock\"\n"
    "  gnome-keyring-daemon --foreground --unlock --components=secrets < \"$HOME/unlock\" "
    ">/dev/null 2>&1 &\n"
    "  keyring=$!\n"
    "  trap 'kill $keyring' EXIT\n"
    "  tries=0\n"
    "  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
    "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null "
    "| grep -q 'boolean true'; do\n"
    "    tries=$((tries + 1))\n"
    "    if [ $tries -gt 400 ]; then echo 'the keyring daemon did not start' >&2; exit 1; fi\n"
    "    sleep 0.05\n"
    "  done\n"
    "fi\n"
    "\"$2\" --gtest_filter=\"$3\"\n";

}  // namespace

bool InPrivateSession() { return std::getenv(kMarker) != nullptr; }

std::string PrivateSessionMissing(SessionKind kind) {
  if (!OnPath("dbus-run-session") || !OnPath("dbus-daemon") || !OnPath("dbus-send")) {
    return "dbus-run-session is not installed (package dbus): no private session bus";
  }
  if (kind == SessionKind::kWithKeyring && !OnPath("gnome-keyring-daemon")) {
    return "gnome-keyring-daemon is not installed (package gnome-keyring): no secret service";
  }
  return "";
}

ProcessResult RunInPrivateSession(SessionKind kind) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return {};
  TempDir home;
  home.Write("bus.conf", kBusConfig);
  home.MakeDir("run");
  chmod(home.File("run").c_str(), 0700);
  ScopedEnv marker(kMarker, "1");
  ScopedEnv home_env("HOME", home.Path());
  ScopedEnv runtime("XDG_RUNTIME_DIR", home.File("run"));
  ScopedEnv data("XDG_DATA_HOME", home.File("data"));
  ScopedEnv config("XDG_CONFIG_HOME", home.File("config"));
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  // A hanging daemon or prompt fails the test instead of holding up the run.
  return RunProcess(
      "/usr/bin/timeout",
      {"120", "dbus-run-session", "--config-file=" + home.File("bus.conf"), "--", "/bin/sh", "-c",
       kChildScript, "sh", kind == SessionKind::kWithKeyring ? "keyring" : "bus-only",
       std::string(self, static_cast<size_t>(length)), name});
}

}  // namespace tattlo::testing
