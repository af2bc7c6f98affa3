// The registry of subcommands and the helpers they share.
#include "cli/command.h"

#include <iostream>
#include <iterator>

#include "text/errors.h"
#include "text/file_utils.h"

namespace tattlo::cli {

namespace {
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}
}  // namespace

Registration::Registration(Command command) { Registry().push_back(std::move(command)); }

const std::vector<Command>& Commands() { return Registry(); }

bool PrintedHelp(const Command& command, Context& context) {
  for (const std::string& arg : context.args) {
    if (arg == "--help" || arg == "-?") {
      context.out << "usage: tattlo-cli [--app-dir DIR] " << command.usage << "\n"
                  << command.summary << "\n";
      return true;
    }
  }
  return false;
}

std::string ReadInput(const std::string& path, Context& context) {
  if (path == "-") {
    return std::string((std::istreambuf_iterator<char>(context.in)),
                       std::istreambuf_iterator<char>());
  }
  return ReadTextFile(path);
}

}  // namespace tattlo::cli
