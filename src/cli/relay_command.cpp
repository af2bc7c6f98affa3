// tattlo-cli relay and find: the relay address of a message, and its complaint addresses
// through the contact cache of the current directory.
#include <string>

#include "contacts/relay_checks.h"
#include "app/folders.h"
#include "cli/contacts_session.h"
#include "text/file_utils.h"
#include "text/text.h"

namespace tattlo::cli {

namespace {

// The report window's template index: the position of DefaultFile among the report
// templates of the current directory, or 65535 (no selection).
std::uint16_t TemplateIndex(const Settings& config) {
  const Lines templates = FindFiles(CurrentFolder(), "*Report.txt");
  for (size_t i = 0; i < templates.size() && i < 65535; ++i) {
    if (templates[i] == config.Mail.DefaultFile) return static_cast<std::uint16_t>(i);
  }
  return 65535;
}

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
  const std::string message = ReadInput(file, context);
  ContactsSession session(context);
  RelayExplainer explainer;
  if (explain) {
    explainer = [&context](const RelayStep& step) {
      context.out << step.field << '\t' << (step.address.empty() ? "-" : step.address) << '\t'
                  << step.verdict << '\t' << step.reason << '\n';
    };
  }
  const std::string relay = FindRelayIP(message, session.config, session.state,
                                        session.contact_cache, session.host, explainer);
  if (relay.empty()) return kExitFailed;
  return PrintLine(context, relay, true);
}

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
  const std::string message = ReadInput(file, context);
  ContactsSession session(context);
  const std::string relay =
      FindRelayIP(message, session.config, session.state, session.contact_cache, session.host);
  const std::string list =
      session.contact_cache.LookupContacts(relay, level, TemplateIndex(session.config));
  session.status.SetStatus("Finished " + session.state.RelayIP + " report");
  return PrintLine(context, list, !list.empty());
}

const Registration relay_registration({
    "relay",
    "relay [--explain] FILE",
    "Prints the address of the relay that handed the message (FILE, or - for stdin) to "
    "your own mail servers (Options.PopMailHostList); exit status 1 when none is found. "
    "--explain first prints one line per header read, tab-separated: the field, the "
    "address it records for the connection (- for none), the verdict (own hop, accepted, "
    "reserved, passed over, stop) and why.",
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
