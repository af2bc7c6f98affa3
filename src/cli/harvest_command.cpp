// tattlo-cli harvest: the complaint addresses of a whois answer.
#include <string>

#include "analysis/harvest.h"
#include "cli/cli_session.h"

namespace tattlo::cli {

namespace {

// Options may come in any order, and the first other argument is the file, where "-" means stdin.
// A second file is a usage error. ReadInput may throw when the file is refused. HarvestEmails gets
// an empty string as its second argument.
int RunHarvest(Context& context) {
  bool strict = false;
  std::uint16_t level = 0;
  std::string file;
  const auto& args = context.args;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--strict") {
      strict = true;
    } else if (args[i] == "--level") {
      // The ++i consumes the value, so it is not taken as FILE. A trailing "--level" with no
      // value, or "--level 70000" (over 65535, refused by ParseLevel), exits with status 2.
      const auto parsed = i + 1 < args.size() ? ParseLevel(args[++i]) : std::nullopt;
      if (!parsed) {
        context.err << "tattlo-cli harvest: --level needs a number from 0 to 65535\n";
        return kExitUsage;
      }
      level = *parsed;
    } else if (file.empty()) {
      file = args[i];
    } else {
      context.err << "tattlo-cli harvest: one FILE only\n";
      return kExitUsage;
    }
  }
  if (file.empty()) {
    context.err << "usage: tattlo-cli harvest [--strict] [--level N] FILE\n";
    return kExitUsage;
  }
  const std::string answer = ReadInput(file, context);
  const std::string list = HarvestEmails(context.app_dir, std::string(), answer, strict, level);
  // An empty list still prints an empty line but ends with status 1; so does a stdout that failed.
  return PrintLine(context, list, !list.empty());
}

const Registration harvest_registration({
    "harvest",
    "harvest [--strict] [--level N] FILE",
    "Prints the e-mail addresses of a whois answer (FILE, or - for stdin) as a comma list, "
    "without the black- and blocklisted ones. --strict keeps only contact lines (abuse, "
    "security, email:, e-mail:) below level 2. Exit status 1 when none is found.",
    RunHarvest,
});

}  // namespace

}  // namespace tattlo::cli
