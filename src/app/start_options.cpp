// The desktop program's own command-line options.
#include "app/start_options.h"

namespace tattlo {

// One pass sorts each argument, keeping the order of file names. For example {"-h", "--", "-x",
// "a.eml"} sets help and gives the files {"-x", "a.eml"}.
StartOptions ParseStartOptions(const std::vector<std::string>& args) {
  StartOptions options;
  bool options_end = false;
  for (const std::string& arg : args) {
    // An empty argument counts as a file name; once "--" was seen, every argument, even "--help",
    // is one too.
    if (options_end || arg.empty() || arg[0] != '-') {
      options.message_files.push_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--in-program-folder") {
      options.enter_program_folder = true;
    } else {
      // Anything else that starts with '-', a lone "-" among them, is kept, and main rejects it
      // with exit code 2.
      options.unknown.push_back(arg);
    }
  }
  return options;
}

std::string StartUsage() {
  // Shown by --help and after an unknown option or a second file.
  return "usage: tattlo [--in-program-folder] [Qt options] [FILE.eml]\n"
         "       tattlo --help | --version\n\n"
         "Starts the report window. The program folder holds the settings, lists and\n"
         "templates: the folder of this program, or ~/.local/share/Tattlo/ when installed.\n"
         "The current directory holds the contact cache and the report templates list.\n\n"
         "FILE.eml\n"
         "    a saved message (one message per file), loaded into the message field.\n"
         "--in-program-folder\n"
         "    make the program folder the current directory first, so the cache and the\n"
         "    templates list are those of the program folder (the desktop menu starts\n"
         "    Tattlo this way).\n";
}

}  // namespace tattlo
