// tattlo-cli cache: maintenance of the contact cache of the current directory.
#include <string>

#include "cli/cli_session.h"
#include "contacts/contact_cache.h"

namespace tattlo::cli {

namespace {

int RunCache(Context& context) {
  const auto& args = context.args;
  if (args.size() == 2 && args[0] == "purge") {
    CliSession session(context);
    session.Cache().PurgeAddress(args[1]);
    return kExitOk;
  }
  if (args.size() == 1 && args[0] == "apply-blacklists") {
    CliSession session(context);
    session.Cache().ApplyBlacklists();
    return kExitOk;
  }
  if (args.size() == 1 && args[0] == "check") {
    CliSession session(context);
    const std::string& path = session.Cache().DatabasePath();
    const ContactCache::CheckResult result = session.Cache().CheckAndRepair(false);
    // Afterwards the file alone holds every row: fit to be copied or backed up.
    session.Cache().Checkpoint();
    if (result == ContactCache::CheckResult::kSound) {
      context.out << "Contact cache " << path << " is sound.\n";
    } else {
      context.out << "Contact cache " << path << " was damaged and has been repaired; the "
                  << "damaged file is kept as " << path << ".damaged.\n";
    }
    return kExitOk;
  }
  context.err << "usage: tattlo-cli cache purge ADDRESS | cache apply-blacklists | cache check\n";
  return kExitUsage;
}

const Registration cache_registration({
    "cache",
    "cache purge ADDRESS | cache apply-blacklists | cache check",
    "Removes an address from every stored complaint list of the contact cache Tattlo.db in "
    "the current directory, or removes every address of EmailBlacklist.txt and "
    "EmailBlocklist.txt (program folder), or checks the whole file with SQLite's integrity "
    "check, repairs it when it fails (exit status 1 when it cannot be repaired) and writes "
    "the write-ahead log Tattlo.db-wal back into the file.",
    RunCache,
});

}  // namespace

}  // namespace tattlo::cli
