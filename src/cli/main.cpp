// tattlo-cli: the program's commands for scripts, mail filters and batch work.
#include <algorithm>
#include <clocale>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "config/folders.h"
#include "cli/command.h"
#include "text/file_utils.h"

namespace {

// Writes the usage header, then each registered command's usage line and summary, sorted by name.
// It goes to stdout for --help and to stderr when the command line is wrong.
void PrintUsage(std::ostream& out) {
  out << "usage: tattlo-cli [--app-dir DIR] [--in-program-folder] COMMAND [ARGS]\n"
         "       tattlo-cli COMMAND --help\n"
         "       tattlo-cli --version\n\n"
         "--app-dir DIR  the program folder (settings, lists, templates); default: the\n"
         "               folder of this program, or ~/.local/share/Tattlo/ when installed.\n"
         "               The current directory holds the contact cache and the report\n"
         "               templates list.\n"
         "--in-program-folder\n"
         "               make the program folder the current directory first, so the\n"
         "               cache and the templates list are those of the program folder.\n\n"
         "Commands:\n";
  // Registration order depends on the link; list them by name.
  std::vector<const tattlo::cli::Command*> commands;
  // Only pointers are collected and sorted, so the registered commands are neither copied nor
  // reordered.
  for (const tattlo::cli::Command& c : tattlo::cli::Commands()) commands.push_back(&c);
  std::sort(commands.begin(), commands.end(),
            [](const auto* a, const auto* b) { return a->name < b->name; });
  for (const tattlo::cli::Command* c : commands) {
    out << "  " << c->usage << "\n      " << c->summary << "\n";
  }
}

// Prints each line of the text that ends in '\n', each prefixed with "tattlo-cli: ". An empty text
// prints nothing, so callers can pass a problem without checking it first. Text after the last
// '\n' is not printed: "a\nb\n" gives two lines, while "a\nb" gives only "a".
void PrintProblem(const std::string& problem) {
  size_t start = 0;
  for (size_t end; (end = problem.find('\n', start)) != std::string::npos; start = end + 1) {
    std::cerr << "tattlo-cli: " << problem.substr(start, end - start) << "\n";
  }
}

// An installed program keeps its files in the per-user program folder; a build folder or
// a portable copy keeps them beside the executable.
// A folder that cannot be made or used stops the command: running on the default settings
// would send reports from a sender and through a server the user never chose.
int SetUpProgramFolder(std::string& app_dir, bool choose, bool enter) {
  // choose is set when no --app-dir was given, so the folder comes from ChooseProgramFolder. An
  // empty folder in the choice means it failed, and its problem has already been printed.
  if (choose) {
    const tattlo::ProgramFolderChoice choice = tattlo::ChooseProgramFolder(app_dir);
    PrintProblem(choice.problem);
    if (choice.folder.empty()) return tattlo::cli::kExitFailed;
    app_dir = choice.folder;
  } else if (!tattlo::DirectoryExists(app_dir)) {
    PrintProblem("The program folder " + app_dir + " is not a folder.\n");
    return tattlo::cli::kExitFailed;
  }
  // With --in-program-folder the current directory changes, so the contact cache and templates
  // list read from it are the program folder's. Any problem text means the change failed.
  if (enter) {
    const std::string problem = tattlo::EnterFolder(app_dir);
    PrintProblem(problem);
    if (!problem.empty()) return tattlo::cli::kExitFailed;
  }
  return tattlo::cli::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tattlo::cli;
  // Takes the locale from the environment, so locale-dependent C library functions follow the
  // user's settings.
  std::setlocale(LC_ALL, "");
  // This is the default program folder, derived from argv[0]. When argc is 0 there is no argv[0],
  // so null is passed.
  std::string app_dir = tattlo::ProgramFolder(argc > 0 ? argv[0] : nullptr);
  bool app_dir_given = false;
  bool enter_program_folder = false;
  int i = 1;
  // Scans the global options only, stopping at the first other argument, which is taken as the
  // command name with i left on it. --help and --version end the program at once, wherever they
  // appear among the options.
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      PrintUsage(std::cout);
      return kExitOk;
    }
    if (arg == "--version") {
      std::cout << "tattlo-cli " TATTLO_VERSION "\n";
      return kExitOk;
    }
    if (arg == "--in-program-folder") {
      enter_program_folder = true;
    } else if (arg == "--app-dir") {
      if (i + 1 >= argc) {
        std::cerr << "tattlo-cli: --app-dir needs a folder\n";
        return kExitUsage;
      }
      // The separate form takes the next argument as the folder, and always ends it with a
      // separator.
      app_dir = tattlo::WithTrailingSeparator(argv[++i]);
      app_dir_given = true;
    } else if (arg.rfind("--app-dir=", 0) == 0) {
      // 10 is the length of "--app-dir=", so everything after the equals sign is the folder.
      app_dir = tattlo::WithTrailingSeparator(arg.substr(10));
      app_dir_given = true;
    } else {
      break;
    }
  }
  // Only options were given and no command: usage goes to stderr with the usage exit status.
  if (i >= argc) {
    PrintUsage(std::cerr);
    return kExitUsage;
  }
  const std::string name = argv[i];
  // The command is found by exact name match, and the first registered match runs.
  for (const Command& command : Commands()) {
    if (command.name != name) continue;
    // The command sees the arguments after its name. app_dir here has not yet been checked or
    // chosen.
    Context context{app_dir, {argv + i + 1, argv + argc}, std::cin, std::cout, std::cerr};
    // Help is answered before the folder is set up, so "COMMAND --help" works even when the
    // program folder is missing or cannot be entered.
    if (PrintedHelp(command, context)) return kExitOk;
    const int failed = SetUpProgramFolder(app_dir, !app_dir_given, enter_program_folder);
    if (failed != kExitOk) return failed;
    // SetUpProgramFolder may have replaced app_dir with the chosen folder, so the context takes
    // the final value.
    context.app_dir = app_dir;
    // An exception from a command becomes its message on stderr and kExitFailed, instead of ending
    // the program uncaught.
    try {
      return command.run(context);
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      return kExitFailed;
    }
  }
  // Reached only when no registered command has this name.
  std::cerr << "tattlo-cli: unknown command '" << name << "'\n";
  PrintUsage(std::cerr);
  return kExitUsage;
}
