// Runs one test again in a child process inside a private D-Bus session, with or without a
// real keyring daemon (gnome-keyring) of its own: the secret service tests never reach the
// user's own keyring, and the bus and the daemon go away with the child.
#pragma once

#include <string>

#include "support/run_process.h"

namespace tattlo::testing {

enum class SessionKind { kWithKeyring, kBusOnly };

// True in the child that RunInPrivateSession started: the test body runs there.
bool InPrivateSession();

// Why a private session cannot run here (dbus-run-session or gnome-keyring-daemon missing);
// empty when it can.
std::string PrivateSessionMissing(SessionKind kind);

// Runs the current test (by its full name) in a child inside a private session bus, HOME
// and XDG folders in a temporary folder; the keyring daemon's login keyring is unlocked.
ProcessResult RunInPrivateSession(SessionKind kind);

}  // namespace tattlo::testing

// The first line of a test that runs in a private session: in the parent, runs the child
// and checks its outcome; in the child, goes on with the test body.
#define TATTLO_RUN_IN_PRIVATE_SESSION(kind)                                              \
  do {                                                                                   \
    if (!::tattlo::testing::InPrivateSession()) {                                        \
      const std::string missing = ::tattlo::testing::PrivateSessionMissing(kind);        \
      if (!missing.empty()) GTEST_SKIP() << missing;                                     \
      const auto child = ::tattlo::testing::RunInPrivateSession(kind);                   \
      EXPECT_EQ(child.exit_code, 0) << child.out << child.err;                           \
      EXPECT_NE(child.out.find("[  PASSED  ] 1 test."), std::string::npos) << child.out; \
      return;                                                                            \
    }                                                                                    \
  } while (false)
