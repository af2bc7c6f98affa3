// The registry of subcommands and the helpers they share.
#include "cli/command.h"

#include <sys/stat.h>

#include <iostream>
#include <optional>

#include "config/profile_file.h"
#include "config/settings.h"
#include "report/message_file.h"
#include "text/errors.h"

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

std::uintmax_t MaxInputBytes(const Context& context) {
  return ReadMaxMessageBytes(ProfileFile::Load(context.app_dir + kSettingsFileName));
}

std::string ReadInput(const std::string& path, Context& context) {
  const std::uintmax_t limit = MaxInputBytes(context);
  if (path == "-") return ReadStreamBytes(context.in, "stdin", limit);
  // Said as every command says it (a look that opens nothing, so waits on nothing).
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw EFileError::CannotOpen(path);
  return ReadFileBytes(path, limit);
}

std::string ReadMessageInput(const std::string& path, Context& context) {
  std::string text = ReadInput(path, context);
  if (const std::optional<std::string> fault = MessageTextFault(text, MaxInputBytes(context))) {
    throw EMessageFileError(path == "-" ? "stdin holds no message: " + *fault
                                        : path + " is not a message file: " + *fault);
  }
  // A message saved from an mbox file is read without the mailbox's separator line, as the
  // windows and bulk runs read it.
  text.erase(0, MboxSeparatorEnd(text));
  return text;
}

}  // namespace tattlo::cli
