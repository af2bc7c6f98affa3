// The program folder: where the executable lies, with a trailing '/'.
#pragma once

#include <string>

namespace tattlo {

// The folder of the running executable (from /proc/self/exe, else from argv0).
std::string ProgramFolder(const char* argv0);

// The current directory with a trailing '/'.
std::string CurrentFolder();

}  // namespace tattlo
