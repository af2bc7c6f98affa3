// tattlo-cli history and stats: the report history of the contact cache in the current
// directory, listed or counted for scripts and mail filters.
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "cli/cli_session.h"
#include "config/folders.h"
#include "config/secret_store.h"
#include "config/settings.h"
#include "contacts/clock.h"
#include "contacts/contact_cache.h"
#include "history/report_history.h"
#include "contacts/sqlite_db.h"
#include "investigate/investigation.h"
#include "history/history_text.h"
#include "text/file_utils.h"
#include "text/ip_address.h"

namespace tattlo::cli {

namespace {

// The longest range stats counts day by day: a century.
constexpr int kMaxDays = 36525;

// Reading the history asks for no password: the keyring is never reached.
class NoSecrets : public SecretStore {
 public:
  std::optional<std::string> Lookup(const SmtpAccount&) override { return std::nullopt; }
  bool Store(const SmtpAccount&, const std::string&, std::string&) override { return false; }
  bool Remove(const SmtpAccount&) override { return false; }
};

class NoStatus : public StatusLine {
 public:
  void SetStatus(const std::string&) override {}
};

// The history of the current directory's cache with only what reading it needs: the
// settings are read (never written), no mail part is made and nothing is searched. The
// cache is only read: a missing file or one without a history lists and counts as an empty
// history and is not created, and a damaged one is left for "cache check" to repair.
class HistoryReader {
 public:
  explicit HistoryReader(Context& context)
      : config_(context.app_dir, secrets_),
        notifier_(context.err),
        investigation_(config_, status_),
        cache_(context.app_dir, notifier_, investigation_, clock_,
               CurrentFolder() + kCacheFileName),
        history_(cache_, clock_) {
    cache_.ReadOnly();
  }

  // Opens the file, and says why it is only read when it cannot be written.
  void Open(Context& context) {
    cache_.WithFile([](SqliteDb&) {});
    const std::string& note = cache_.ReadingNote();
    if (!note.empty()) context.err << "tattlo-cli: " << note << "\n";
  }

  ReportHistory& History() { return history_; }

 private:
  SystemClock clock_;
  NoSecrets secrets_;
  NoStatus status_;
  Settings config_;
  StreamNotifier notifier_;
  Investigation investigation_;
  ContactCache cache_;
  ReportHistory history_;
};

// Takes "--name VALUE" or "--name=VALUE" at args[i]; false when args[i] is not that option.
// A missing value leaves `value` empty.
bool TakeOption(const std::vector<std::string>& args, size_t& i, const std::string& name,
                std::string& value) {
  if (args[i] == name) {
    value = i + 1 < args.size() ? args[++i] : std::string();
    return true;
  }
  if (args[i].rfind(name + "=", 0) == 0) {
    value = args[i].substr(name.size() + 1);
    return true;
  }
  return false;
}

int Usage(Context& context, const std::string& problem, const char* usage) {
  context.err << "tattlo-cli: " << problem << "\nusage: tattlo-cli " << usage << "\n";
  return kExitUsage;
}

// An option given a value it does not take, or none.
int BadValue(Context& context, const std::string& option, const std::string& what,
             const std::string& value, const char* usage) {
  if (value.empty()) return Usage(context, option + " needs " + what, usage);
  return Usage(context, option + " takes " + what + ", not \"" + value + "\"", usage);
}

// Raised by a listing's row writer when stdout no longer takes anything, to stop the
// listing of a long history at once.
struct OutputClosed {};

int OutputStatus(Context& context) {
  if (context.out) return kExitOk;
  context.err << "tattlo-cli: the output could not be written\n";
  return kExitFailed;
}

constexpr char kHistoryUsage[] =
    "history [--since DATE] [--relay ADDRESS] [--format text|csv|json]";
constexpr char kStatsUsage[] = "stats [--days N] [--format text|json]";

int RunHistory(Context& context) {
  const auto& args = context.args;
  HistoryQuery query;
  HistoryFormat format = HistoryFormat::kText;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string value;
    if (TakeOption(args, i, "--since", value)) {
      const auto since = ParseIsoTime(value);
      if (!since) {
        return BadValue(context, "--since",
                        "a date (2026-12-01, from its UTC midnight) or a time with its zone "
                        "(2026-12-01T08:30:00Z, 2026-12-01T09:30+01:00)",
                        value, kHistoryUsage);
      }
      query.since = since;
    } else if (TakeOption(args, i, "--relay", value)) {
      const auto address = IpAddress::Parse(value);
      if (!address) {
        return BadValue(context, "--relay", "an IPv4 or IPv6 address", value, kHistoryUsage);
      }
      query.relay = address->Text();
    } else if (TakeOption(args, i, "--format", value)) {
      const auto named = HistoryFormatNamed(value);
      if (!named) {
        return BadValue(context, "--format", "text, csv or json", value, kHistoryUsage);
      }
      format = *named;
    } else {
      return Usage(context, "unknown argument \"" + args[i] + "\"", kHistoryUsage);
    }
  }

  HistoryReader reader(context);
  reader.Open(context);
  const std::unique_ptr<HistoryWriter> writer = MakeHistoryWriter(format, context.out);
  std::int64_t rows = 0;
  try {
    reader.History().ForEach(query, [&](const HistoryEntry& entry) {
      writer->Write(entry);
      ++rows;
      if (!context.out) throw OutputClosed{};
    });
  } catch (const OutputClosed&) {
    return OutputStatus(context);
  }
  writer->Finish();
  if (rows == 0 && format == HistoryFormat::kText) {
    context.err << (query.since || !query.relay.empty() ? "No report of the history matches."
                                                        : "The history holds no report.")
                << "\n";
  }
  return OutputStatus(context);
}

int RunStats(Context& context) {
  const auto& args = context.args;
  std::optional<int> days;
  HistoryFormat format = HistoryFormat::kText;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string value;
    if (TakeOption(args, i, "--days", value)) {
      int count = 0;
      bool valid = !value.empty() && value.size() <= 6;
      for (char c : value) {
        if (c < '0' || c > '9') valid = false;
        if (valid) count = count * 10 + (c - '0');
      }
      if (!valid || count < 1 || count > kMaxDays) {
        return BadValue(context, "--days",
                        "a count of days from 1 to " + std::to_string(kMaxDays) +
                            " (without it, the whole history)",
                        value, kStatsUsage);
      }
      days = count;
    } else if (TakeOption(args, i, "--format", value)) {
      const auto named = HistoryFormatNamed(value);
      if (!named || *named == HistoryFormat::kCsv) {
        return BadValue(context, "--format", "text or json", value, kStatsUsage);
      }
      format = *named;
    } else {
      return Usage(context, "unknown argument \"" + args[i] + "\"", kStatsUsage);
    }
  }

  HistoryReader reader(context);
  reader.Open(context);
  const HistoryStats stats = CountHistory(reader.History(), days);
  if (format == HistoryFormat::kJson) {
    WriteStatsJson(stats, context.out);
  } else {
    WriteStatsText(stats, context.out);
  }
  return OutputStatus(context);
}

const Registration history_registration({
    "history",
    kHistoryUsage,
    "Lists the reports sent (window, bulk runs, tattlo-cli, the mail program), newest first, "
    "from the history in the contact cache Tattlo.db of the current directory. --since "
    "keeps those sent at or after a date (YYYY-MM-DD, from its UTC midnight) or a time with "
    "its zone (2026-12-01T08:30:00Z); --relay those about one address. text: one "
    "tab-separated line per report (UTC time, outcome, relay, registry, recipients, "
    "subject); csv: every field, with a header row (RFC 4180); json: an array of objects. "
    "A missing cache file or one without a history lists nothing; neither is created or "
    "changed. A damaged cache file is not changed either: the command says so and ends with "
    "status 1 (\"cache check\" repairs it). A cache that cannot be written is read as it is.",
    RunHistory,
});

const Registration stats_registration({
    "stats",
    kStatsUsage,
    "Counts the history of the contact cache Tattlo.db of the current directory: reports by "
    "outcome, distinct relays, the top networks by relay prefix (/24, IPv6 /48) and by "
    "recipient domain, the registries asked, failures by reason and the reports of every "
    "UTC day; over the last N days (today included) or, without --days, the whole history. "
    "The numbers are those of the statistics window. The cache is only read, as for history.",
    RunStats,
});

}  // namespace

}  // namespace tattlo::cli
