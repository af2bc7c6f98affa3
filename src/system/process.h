// Process-level chores: the two running-instance markers and the working-set trim.
#pragma once

#include <string>

namespace tattlo {

// Creates and holds (shared, for the life of the process) two lock files readable and
// writable by everyone: one in the user's runtime folder and a "Global\" one in /tmp.
// Failures are ignored; nothing ever waits on them, so a second instance runs normally.
void CreateRunningMutexes(const std::string& name);

// The paths CreateRunningMutexes uses for a name.
std::string LocalMutexPath(const std::string& name);
std::string GlobalMutexPath(const std::string& name);

// Hands unused heap pages back to the system before heavy commands.
void TrimWorkingSet();

}  // namespace tattlo
