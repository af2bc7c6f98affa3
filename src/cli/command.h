// The subcommands of tattlo-cli: each file registers its own with a static Registration.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace tattlo::cli {

// Exit statuses: success, the command failed, bad usage.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct Context {
  std::string app_dir;  // the program folder, with a trailing '/'
  std::vector<std::string> args;  // the subcommand's own arguments
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

struct Command {
  std::string name;
  std::string usage;    // one line: "whois [-h HOST] [-p PORT] QUESTION"
  std::string summary;  // one line saying what it does
  std::function<int(Context&)> run;
};

// Registers a command at static initialisation.
struct Registration {
  explicit Registration(Command command);
};

const std::vector<Command>& Commands();

// True when the arguments ask for the command's help; then prints it.
bool PrintedHelp(const Command& command, Context& context);

// Reads a whole file, or stdin for "-"; raises EFileError when it cannot be read.
std::string ReadInput(const std::string& path, Context& context);

}  // namespace tattlo::cli
