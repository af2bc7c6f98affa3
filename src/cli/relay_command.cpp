// tattlo-cli relay and find: the relay address of a message, and its complaint addresses
// through the contact cache of the current directory.
#include <memory>
#include <string>

#include "cli/cli_session.h"

namespace tattlo::cli {

namespace {

// --explain may appear anywhere, and the first other argument is the file. Any further argument is
// a usage error.
int RunRelay(Context& context) {
  bool explain = false;
  std::string file;
  bool usage_error = false;
  for (const std::string& arg : context.args) {
    if (arg == "--explain") {
      explain = true;
    } else if (file.empty()) {
      file = arg;
    } else {
      usage_error = true;
    }
  }
  if (file.empty() || usage_error) {
    context.err << "usage: tattlo-cli relay [--explain] FILE\n";
    return kExitUsage;
  }
  // The message is read before the session exists; a file name of "-" reads from stdin.
  const std::string message = ReadMessageInput(file, context);
  CliSession session(context);
  RelayExplainer explainer;
  if (explain) {
    // Without --explain the explainer stays default-constructed. With it, each header step becomes
    // one line on stdout, written while the walk runs.
    explainer = [&context](const RelayStep& step) {
      // An empty address is printed as "-" so each line always keeps four tab-separated fields.
      context.out << step.field << '\t' << (step.address.empty() ? "-" : step.address) << '\t'
                  << step.verdict << '\t' << step.reason << '\n';
    };
  }
  // The message is shared as a pointer to const, so the walk reads it without owning a separate
  // string.
  const std::string relay =
      session.report.RelayOf(std::make_shared<const std::string>(message), explainer);
  // A walk cut short says why, also where no relay was found.
  if (const std::string& stopped = session.report.LastWalkStopped(); !stopped.empty()) {
    context.err << "The relay walk stopped: " << stopped << ".\n";
  }
  // No relay means nothing on stdout and exit 1.
  if (relay.empty()) return kExitFailed;
  return PrintLine(context, relay, true);
}

// The search level is 0 by default and 2 with --harder. The first other argument is the file; a
// second one clears it and ends in the usage message.
int RunFind(Context& context) {
  std::uint16_t level = 0;
  std::string file;
  for (const std::string& arg : context.args) {
    if (arg == "--harder") {
      level = 2;
    } else if (file.empty()) {
      file = arg;
    } else {
      file.clear();
      break;
    }
  }
  if (file.empty()) {
    context.err << "usage: tattlo-cli find [--harder] FILE\n";
    return kExitUsage;
  }
  const std::string message = ReadMessageInput(file, context);
  CliSession session(context);
  // The search uses the current template's index from the session.
  const FoundContacts found = session.report.FindContacts(
      std::make_shared<const std::string>(message), level, session.TemplateIndex());
  session.status.SetStatus(FindStatusText(found));
  // True only when recipients were found; relay passes true only after returning early on an empty
  // relay.
  return PrintLine(context, found.recipients, !found.recipients.empty());
}

const Registration relay_registration({
    "relay",
    "relay [--explain] FILE",
    "Prints the address of the relay that handed the message (FILE, or - for stdin) to "
    "your own mail servers (Options.PopMailHostList; when it is empty, the host that wrote "
    "the topmost Received: field and the hosts of its registered domain); exit status 1 when "
    "none is found. --explain first prints one line per header read, tab-separated: the "
    "field, the address it records for the connection (- for none), the verdict (own hop, "
    "accepted, reserved, passed over, stop) and why, with the own servers when they were "
    "inferred from the top field. The walk asks the registry about at most 4 addresses; one "
    "that stops there says so on stderr. FILE is a regular file of at most "
    "Options.MaxMessageBytes (50 MB).",
    RunRelay,
});

const Registration find_registration({
    "find",
    "find [--harder] FILE",
    "Finds the complaint addresses for the message's relay through the contact cache "
    "Tattlo.db of the current directory and the whois servers; prints the comma list on "
    "one line (status texts on stderr); exit status 1 when none is found.",
    RunFind,
});

}  // namespace

}  // namespace tattlo::cli
