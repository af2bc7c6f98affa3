// tattlo-cli: the program's commands for scripts, mail filters and batch work.
#include <algorithm>
#include <clocale>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/folders.h"
#include "cli/command.h"
#include "text/file_utils.h"

namespace {

void PrintUsage(std::ostream& out) {
  out << "usage: tattlo-cli [--app-dir DIR] COMMAND [ARGS]\n"
         "       tattlo-cli COMMAND --help\n\n"
         "--app-dir DIR  the program folder (settings, lists, templates); default: the\n"
         "               folder of this program. The current directory holds the contact\n"
         "               cache and the report templates list.\n\n"
         "Commands:\n";
  // Registration order depends on the link; list them by name.
  std::vector<const tattlo::cli::Command*> commands;
  for (const tattlo::cli::Command& c : tattlo::cli::Commands()) commands.push_back(&c);
  std::sort(commands.begin(), commands.end(),
            [](const auto* a, const auto* b) { return a->name < b->name; });
  for (const tattlo::cli::Command* c : commands) {
    out << "  " << c->usage << "\n      " << c->summary << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tattlo::cli;
  std::setlocale(LC_ALL, "");
  std::string app_dir = tattlo::ProgramFolder(argc > 0 ? argv[0] : nullptr);
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintUsage(std::cout);
      return kExitOk;
    }
    if (arg == "--app-dir") {
      if (i + 1 >= argc) {
        std::cerr << "tattlo-cli: --app-dir needs a folder\n";
        return kExitUsage;
      }
      app_dir = tattlo::WithTrailingSeparator(argv[++i]);
    } else if (arg.rfind("--app-dir=", 0) == 0) {
      app_dir = tattlo::WithTrailingSeparator(arg.substr(10));
    } else {
      break;
    }
  }
  if (i >= argc) {
    PrintUsage(std::cerr);
    return kExitUsage;
  }
  const std::string name = argv[i];
  for (const Command& command : Commands()) {
    if (command.name != name) continue;
    Context context{app_dir, {argv + i + 1, argv + argc}, std::cin, std::cout, std::cerr};
    if (PrintedHelp(command, context)) return kExitOk;
    try {
      return command.run(context);
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      return kExitFailed;
    }
  }
  std::cerr << "tattlo-cli: unknown command '" << name << "'\n";
  PrintUsage(std::cerr);
  return kExitUsage;
}
