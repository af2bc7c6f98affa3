// The subcommands of tattlo-cli: each file registers its own with a static Registration.
#pragma once

#include <cstdint>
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

// The largest input file the program folder's settings allow (Options.MaxMessageBytes).
std::uintmax_t MaxInputBytes(const Context& context);

// Reads a whole file, or stdin for "-", as its bytes. A folder, a special file (a device, a
// FIFO: never waited on) or more than MaxInputBytes is refused before it is read whole;
// raises EMessageFileError, whose text says why, when it is refused or cannot be read.
std::string ReadInput(const std::string& path, Context& context);
// The same for a message: also refused, in words, when it is empty, holds NUL bytes or does
// not begin with header fields.
std::string ReadMessageInput(const std::string& path, Context& context);

}  // namespace tattlo::cli
