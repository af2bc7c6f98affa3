// tattlo-cli cache: maintenance of the contact cache of the current directory.
#include <optional>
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
    ContactCache& cache = session.Cache();
    cache.SetRepairListener({});  // the check says what its repair did itself, on stdout
    const std::string& path = cache.DatabasePath();
    const ContactCache::CheckResult result = cache.CheckAndRepair(false);
    // Afterwards the file alone holds every row: fit to be copied or backed up.
    cache.Checkpoint();
    const std::optional<ContactCache::RepairSummary>& repair = cache.LastRepair();
    if (repair) context.out << cache.LastRepairText() << "\n";
    if (result == ContactCache::CheckResult::kSound || !repair || repair->finished_earlier) {
      context.out << "Contact cache " << path << " is sound.\n";
      return kExitOk;
    }
    // Rows lost: the file is sound again, but this is no repair.
    return repair->Whole() ? kExitOk : kExitFailed;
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
    "check, repairs it when it fails and writes the write-ahead log Tattlo.db-wal back into "
    "the file. A repair keeps every row that can still be read and keeps the damaged file "
    "as Tattlo.db.damaged (Tattlo.db.damaged.1, .2, ... when that name is taken); the exit "
    "status is 1 when the file cannot be repaired or rows were lost (how many is said).",
    RunCache,
});

}  // namespace

}  // namespace tattlo::cli
