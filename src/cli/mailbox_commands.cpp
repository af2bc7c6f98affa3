// tattlo-cli mailboxes: the folders of an IMAP account with their message counts and
// special uses, for choosing the folder a bulk run reports.
#include <optional>
#include <ostream>
#include <string>

#include "bulk/source_location.h"
#include "cli/command.h"
#include "config/mailbox_accounts.h"
#include "config/settings.h"
#include "mail/imap_folders.h"
#include "net/net_errors.h"

namespace tattlo::cli {

namespace {

constexpr char kUsage[] = "mailboxes imaps://USER@HOST[:PORT] | imap://USER@HOST[:PORT]";
// Where the password of an account that the settings do not keep comes from.
constexpr char kPasswordVariable[] = "TATTLO_IMAP_PASSWORD";

// ParseSourceLocation reads the single argument against the saved accounts in config.Mailboxes and
// fills `why` when it fails. A location that parses but is not IMAP gets its own reason, which
// overwrites `why`. Both cases exit with status 2.
int RunMailboxes(Context& context) {
  const auto& args = context.args;
  if (args.size() != 1) {
    context.err << "tattlo-cli: mailboxes takes one account\nusage: tattlo-cli " << kUsage << "\n";
    return kExitUsage;
  }
  Settings config(context.app_dir);
  std::string why;
  const std::optional<SourceLocation> location =
      ParseSourceLocation(args[0], config.Mailboxes, why);
  if (location && location->kind != SourceKind::kImap) {
    why = "\"" + args[0] + "\" is no IMAP account (imaps://USER@HOST or imap://USER@HOST)";
  }
  if (!location || location->kind != SourceKind::kImap) {
    context.err << "tattlo-cli: " << why << "\nusage: tattlo-cli " << kUsage << "\n";
    return kExitUsage;
  }
  try {
    // The account and the settings' secrets go to ListImapFolders for the password. A TattloError
    // becomes exit status 1; any other exception passes out of this function.
    for (const MailboxFolder& folder : ListImapFolders(location->account, config.Secrets())) {
      std::string uses;
      for (const std::string& use : folder.special_uses) {
        if (!uses.empty()) uses += ' ';
        uses += use;
      }
      // A folder without a message count shows "-".
      const std::string count = folder.messages ? std::to_string(*folder.messages) : "-";
      // Each folder prints as name, count and its special uses joined by spaces, which is empty
      // when there are none.
      context.out << folder.name << '\t' << count << '\t' << uses << '\n';
    }
  } catch (const TattloError& e) {
    context.err << "tattlo-cli: " << e.what() << "\n";
    return kExitFailed;
  }
  // The stream state is checked once, after all lines are written.
  if (!context.out) {
    context.err << "tattlo-cli: the output could not be written\n";
    return kExitFailed;
  }
  return kExitOk;
}

// This is a namespace-scope object, so the command is added to the registry during static
// initialisation. The summary is built there by joining std::string pieces.
const Registration registration{
    {"mailboxes", kUsage,
     "Lists the folders of an IMAP account, one a line: name, message count and special "
     "use, tab-separated, the Junk folder first. The password comes from the saved account "
     "of the same user and host, else from " +
         std::string(kPasswordVariable),
     RunMailboxes}};

}  // namespace

}  // namespace tattlo::cli
