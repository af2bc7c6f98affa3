// tattlo-cli magic-whois, abuse and ipblock: the investigation window's lookups.
#include <string>

#include "cli/cli_session.h"
#include "investigate/investigation.h"

namespace tattlo::cli {

namespace {

// Writes the answer's bytes as they are, with no line break added. Failure is reported if the
// stream went bad or the answer is empty, so "nothing received" also exits 1.
int PrintAnswer(Context& context, const std::string& answer) {
  context.out.write(answer.data(), static_cast<std::streamsize>(answer.size()));
  context.out.flush();
  if (!context.out) return kExitFailed;
  return answer.empty() ? kExitFailed : kExitOk;
}

// --detailed may appear anywhere. Exactly one other argument is the address; a second one clears
// it, so "a b" ends in the usage message.
int RunMagicWhois(Context& context) {
  RegistryMode mode = RegistryMode::kPlain;
  std::string address;
  for (const std::string& arg : context.args) {
    if (arg == "--detailed") {
      mode = RegistryMode::kDetailed;
    } else if (address.empty()) {
      address = arg;
    } else {
      address.clear();
      break;
    }
  }
  if (address.empty()) {
    context.err << "usage: tattlo-cli magic-whois [--detailed] ADDRESS\n";
    return kExitUsage;
  }
  // The session is built only after the arguments are valid, so a usage error does not load
  // settings.
  CliSession session(context);
  session.status.SetStatus("Searching " + session.Config().DefaultWhoisName + "...");
  return PrintAnswer(context, session.Investigator().SearchRegistries(address, mode));
}

// Exactly one argument is accepted, the name, and it is handed unchanged to AbuseContactLookup.
int RunAbuse(Context& context) {
  if (context.args.size() != 1) {
    context.err << "usage: tattlo-cli abuse NAME\n";
    return kExitUsage;
  }
  CliSession session(context);
  session.status.SetStatus("Searching " + session.Config().AbuseWhoisHost + "...");
  return PrintAnswer(context, session.Investigator().AbuseContactLookup(context.args[0]));
}

int RunIPBlock(Context& context) {
  std::string host;
  std::string address;
  const auto& args = context.args;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-h" && i + 1 < args.size()) {
      host = args[++i];
    } else if (address.empty() && args[i] != "-h") {
      address = args[i];
    } else {
      address.clear();
      break;
    }
  }
  if (address.empty()) {
    context.err << "usage: tattlo-cli ipblock [-h HOST] ADDRESS\n";
    return kExitUsage;
  }
  CliSession session(context);
  // Without -h, the default whois server from the settings is asked.
  if (host.empty()) host = session.Config().DefaultWhoisHost;
  session.status.SetStatus("Searching " + host + "...");
  return PrintAnswer(context, session.Investigator().IPBlockLookup(address, host));
}

const Registration magic_whois_registration({
    "magic-whois",
    "magic-whois [--detailed] ADDRESS",
    "Asks the first whois server (Options.DefaultWhoisHost) about the address or host name "
    "and follows its referral to RIPE, APNIC (and JPNIC) or LACNIC (and the Brazilian "
    "registry); prints the last answer. Exit status 1 when nothing was received.",
    RunMagicWhois,
});

const Registration abuse_registration({
    "abuse",
    "abuse NAME",
    "Asks the abuse-contact service (Options.AbuseWhoisHost) for a host name; an address is "
    "turned into its reverse name first. Exit status 1 when nothing was received.",
    RunAbuse,
});

const Registration ipblock_registration({
    "ipblock",
    "ipblock [-h HOST] ADDRESS",
    "Asks a whois server (default Options.DefaultWhoisHost) for the address block of an "
    "address or host name (\"-a\" to the RIPE server, \"+\" to others).",
    RunIPBlock,
});

}  // namespace

}  // namespace tattlo::cli
