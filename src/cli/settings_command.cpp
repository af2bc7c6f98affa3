// tattlo-cli settings and scramble.
#include <iostream>
#include <iterator>
#include <string>

#include "cli/command.h"
#include "config/password.h"
#include "config/settings.h"
#include "text/text.h"

namespace tattlo::cli {

namespace {

// Takes no arguments. It builds settings for the program folder that main set up and prints every
// entry as key=value, one per line.
int RunSettings(Context& context) {
  if (!context.args.empty()) {
    context.err << "tattlo-cli settings: takes no arguments\n";
    return kExitUsage;
  }
  Settings config(context.app_dir);
  for (const auto& [key, value] : SettingsEntries(config)) {
    context.out << key << "=" << value << "\n";
  }
  return kExitOk;
}

// Reads stdin to its end, strips only the trailing CR and LF characters, and prints the scrambled
// hex on one line. For example, "secret\r\n" becomes "secret", while "a\nb\n" keeps its inner
// break as "a\nb".
int RunScramble(Context& context) {
  if (!context.args.empty()) {
    context.err << "tattlo-cli scramble: takes no arguments; the password is read from stdin\n";
    return kExitUsage;
  }
  std::string password((std::istreambuf_iterator<char>(context.in)),
                       std::istreambuf_iterator<char>());
  // One line is read: a final line break is not part of the password.
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) {
    password.pop_back();
  }
  // The hex form is followed by a line break so it can be copied or captured as one line.
  context.out << ScrambledHex(password) << "\n";
  return kExitOk;
}

const Registration settings_registration({
    "settings",
    "settings",
    "Prints the effective settings as Section.Key=value, the password masked.",
    RunSettings,
});

const Registration scramble_registration({
    "scramble",
    "scramble < PASSWORD",
    "Reads a password from stdin and prints its scrambled form, in hex, to put into the "
    "machine settings file as MailOptions.EMailPasswordHex (the file is then best made "
    "readable by you only: chmod 600).",
    RunScramble,
});

}  // namespace

}  // namespace tattlo::cli
