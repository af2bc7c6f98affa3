// The program folder: where the executable lies, or the per-user folder of an installed program.
#pragma once

#include <string>

namespace tattlo {

// The folder of the running executable (from /proc/self/exe, else from argv0).
std::string ProgramFolder(const char* argv0);

// The current directory with a trailing '/'.
std::string CurrentFolder();

// The shipped data of an installed program, beside the executable's folder
// (<prefix>/bin/ -> <prefix>/share/tattlo/), with a trailing '/'.
std::string ShippedDataFolder(const std::string& executable_folder);

// True when the executable runs installed: no "Tattlo.ini" beside it, and its shipped
// data folder exists. A build folder or a portable copy holds its own "Tattlo.ini".
bool RunsInstalled(const std::string& executable_folder);

// The per-user program folder of an installed program: $XDG_DATA_HOME/Tattlo/ (an absolute
// value only), else ~/.local/share/Tattlo/; empty when no home folder is known.
std::string PerUserProgramFolder();

// Copies every regular file of `shipped` that `folder` lacks into `folder`, which is created
// when missing; a file already there is never replaced, whatever it holds. A copy appears
// whole or not at all. Returns the problems, one line each; empty when all went well.
std::string FillProgramFolder(const std::string& shipped, const std::string& folder);

// Makes `folder` (with missing parents) a folder of this user's own: new folders are
// private, and a folder that others may write into is made private (0700), with a warning
// line. `usable` is false when the folder cannot be made or used (a file in its place, a
// dangling link, no rights); the result then says why.
std::string MakePrivateFolder(const std::string& folder, bool& usable);

struct ProgramFolderChoice {
  std::string folder;   // with a trailing '/'; empty when there is none to run with
  std::string problem;  // for the user, one line each; empty when the folder is ready
};

// The program folder for an executable in `executable_folder`: the executable's folder,
// unless it runs installed; then the per-user program folder, made private and filled
// from the shipped data. When that folder cannot be made or used, `folder` is empty and
// `problem` says why: the program must stop rather than run on settings the user never
// chose. Nothing is ever written beside the executable or into the shipped data.
ProgramFolderChoice ChooseProgramFolder(const std::string& executable_folder);

// Makes the folder the current directory, so the template list and the contact cache are
// those of the program folder. Returns the problem, or empty on success.
std::string EnterFolder(const std::string& folder);

}  // namespace tattlo
