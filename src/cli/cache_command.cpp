// tattlo-cli cache: maintenance of the contact cache of the current directory.
#include <string>

#include "cli/contacts_session.h"

namespace tattlo::cli {

namespace {

int RunCache(Context& context) {
  const auto& args = context.args;
  if (args.size() == 2 && args[0] == "purge") {
    ContactsSession session(context);
    session.dm.PurgeAddress(args[1]);
    return kExitOk;
  }
  if (args.size() == 1 && args[0] == "apply-blacklists") {
    ContactsSession session(context);
    session.dm.ApplyBlacklists();
    return kExitOk;
  }
  context.err << "usage: tattlo-cli cache purge ADDRESS | cache apply-blacklists\n";
  return kExitUsage;
}

const Registration cache_registration({
    "cache",
    "cache purge ADDRESS | cache apply-blacklists",
    "Removes an address from every stored complaint list of the contact cache Tattlo.db in "
    "the current directory, or removes every address of EmailBlacklist.txt and "
    "EmailBlocklist.txt (program folder).",
    RunCache,
});

}  // namespace

}  // namespace tattlo::cli
