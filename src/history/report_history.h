// The history of the reports sent, kept in the contact cache file: one row per report,
// whichever way it went (the report window, a bulk run, tattlo-cli, the mail program). Rows
// are never aged out: the 30-day rule is the contact lists' alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tattlo {

class Clock;
class ContactCache;
class SqliteDb;

// What became of a report. A row is written as kPending when the report claims its message,
// before anything is sent, and finished when the server answers or the send fails. A
// program killed in between leaves it pending; a later run calls it kUnknown, as it does a
// report whose message's end the server had and never answered.
enum class HistoryOutcome { kPending, kAccepted, kHandedOver, kFailed, kUnknown };

// The stored word of an outcome: "pending", "accepted", "handed over", "failed", "unknown".
const char* HistoryOutcomeName(HistoryOutcome outcome);
// The outcome of a stored word; kUnknown for any other text.
HistoryOutcome HistoryOutcomeOf(const std::string& name);

// One report as the history keeps it.
struct HistoryEntry {
  std::int64_t id = 0;        // the row's number, given when it is recorded
  std::int64_t sent_at = 0;   // seconds since the epoch (UTC)
  std::string relay;          // the relay address reported; empty when none was known
  std::string registry;       // the network's registry ("ARIN", "RIPE", ...); empty: unknown
  std::string recipients;     // the complaint addresses, comma-separated as typed
  std::string template_name;  // the template file
  std::string format;         // how the report carried the message, in words
  std::string subject;        // as sent, "%IP%" expanded
  HistoryOutcome outcome = HistoryOutcome::kPending;
  std::string reply;         // the server's last reply, the hand-over's result, or the error
  std::string message_id;    // the reported message's own Message-ID, when it has one
  std::string message_date;  // its Date, as written, when it has one
  std::string sha256;        // of the reported message's text, in lower-case hex
  std::string origin;        // "window", "bulk", "cli" or "cli-bulk"
  std::string file_key;      // a bulk run's message file ("device:inode:size:mtime")
};

// What a claim looks for before its row goes in: rows of the same text (the same SHA-256)
// that are pending or unknown always, and, for the repeat guard, rows of the same message
// (the same text or Message-ID) or relay that may have reached their recipients.
struct ClaimCheck {
  std::string sha256;
  std::string message_id;        // also matched when not empty (the guard's same message)
  bool earlier_reports = false;  // accepted and handed-over reports stop a claim too
  std::string relay;             // a report about it within `relay_days` days stops it
  int relay_days = 0;
};

// A claim's end: the row written (its number), or the row that stopped it.
struct Claimed {
  std::int64_t id = 0;
  std::optional<HistoryEntry> earlier;
};

// A pending row older than this belongs to a program that ended without finishing it: no
// report waits this long on its server. A later claim calls it kUnknown.
inline constexpr std::int64_t kPendingSettleSeconds = 6 * 60 * 60;

// Which rows a listing gives, newest first (by time sent, then by number).
struct HistoryQuery {
  std::optional<std::int64_t> since = {};  // sent at or after (seconds since the epoch)
  std::optional<std::int64_t> until = {};  // sent before
  std::string relay = {};                  // this relay only (any written form of an address)
  // Rows whose relay, recipients or subject contain the text (case-insensitive).
  std::string search = {};
  std::optional<std::int64_t> limit = {};  // at most this many rows
  // For listing page by page: only the rows that come after this one (its sent_at and id)
  // in the newest-first order.
  std::optional<std::pair<std::int64_t, std::int64_t>> after = {};
};

class ReportHistory {
 public:
  // `cache` and `clock` outlive this object; the clock dates the rows.
  ReportHistory(ContactCache& cache, const Clock& clock);

  // Writes a finished row (the time is now when `entry.sent_at` is 0) and gives its number.
  std::int64_t Record(HistoryEntry entry);
  // Writes a row as pending and gives its number, for Finish.
  std::int64_t Begin(HistoryEntry entry);
  // In one write transaction (processes at once take turns): the latest row the check
  // finds, else the entry written as pending with its number. The first claim of this
  // object calls the pending rows older than kPendingSettleSeconds unknown first. A check with no SHA-256, Message-ID
  // or relay finds nothing: the row is written.
  Claimed Claim(HistoryEntry entry, const ClaimCheck& check);
  // The row a claim with this check would stop at, without writing anything.
  std::optional<HistoryEntry> Earlier(const ClaimCheck& check);
  void Finish(std::int64_t id, HistoryOutcome outcome, const std::string& reply);

  // The latest report of the same message (the same SHA-256, or the same non-empty
  // Message-ID) that may have reached its recipients (accepted, handed over, pending or
  // unknown); nothing when there is none.
  std::optional<HistoryEntry> EarlierMessage(const std::string& sha256,
                                             const std::string& message_id);
  // The latest report about `relay` that may have reached its recipients within the last
  // `days` days; nothing when there is none or `days` is 0.
  std::optional<HistoryEntry> EarlierRelay(const std::string& relay, int days);
  // The latest pending or unknown report of this text (the same SHA-256, whatever file or
  // field it came from); nothing when there is none.
  std::optional<HistoryEntry> Unsettled(const std::string& sha256);
  // The latest row of a bulk run's message file with this content; nothing when none.
  std::optional<HistoryEntry> ForFile(const std::string& file_key, const std::string& sha256);
  // The registry of the latest report about `relay` that named one; empty when none did.
  std::string RegistryOf(const std::string& relay);

  // The rows the query selects, newest first, one at a time: a long history is not held.
  void ForEach(const HistoryQuery& query, const std::function<void(const HistoryEntry&)>& row);
  std::vector<HistoryEntry> Entries(const HistoryQuery& query);

  // Seconds since the epoch, now.
  std::int64_t Now() const;
  // The clock the rows are dated by; it also gives their local times.
  const Clock& TimeSource() const { return clock_; }
  ContactCache& Cache() { return cache_; }

 private:
  ContactCache& cache_;
  const Clock& clock_;
  bool stale_settled_ = false;
};

// "a.b.c.0/24" for an IPv4 address, the /48 for an IPv6 one; the text itself otherwise.
std::string RelayPrefix(const std::string& relay);
// The domains of an address list, lower case, each once, in order.
std::vector<std::string> RecipientDomains(const std::string& recipients);
// A failure's reason for counting: the SMTP reply code and its enhanced code when the
// error starts with them ("550 5.7.1"), else the error's first line.
std::string FailureReason(const std::string& reply);

// What the statistics count, over the reports sent from `from` (inclusive) to `to`.
struct CountedName {
  std::string name;
  std::int64_t count = 0;
};
struct DayCount {
  std::string day;  // "YYYY-MM-DD", a UTC day
  std::int64_t reports = 0;
  std::int64_t failed = 0;
};
struct HistoryStats {
  std::int64_t from = 0;  // seconds since the epoch; the first report's day for "all"
  std::int64_t to = 0;
  std::int64_t reports = 0;  // every row of the range
  std::int64_t accepted = 0;
  std::int64_t handed_over = 0;
  std::int64_t failed = 0;
  std::int64_t unsettled = 0;                // pending or unknown
  std::int64_t relays = 0;                   // distinct relay addresses
  std::vector<DayCount> per_day;             // every day of the range, oldest first
  std::vector<CountedName> top_prefixes;     // relay prefixes, most reports first
  std::vector<CountedName> top_domains;      // recipient domains, most reports first
  std::vector<CountedName> registries;       // the networks' registries ("unknown" for none)
  std::vector<CountedName> failure_reasons;  // FailureReason of the failed reports
};

// How many names each top list keeps.
inline constexpr std::size_t kTopNames = 10;

// The statistics of the last `days` days (today, a UTC day, included), or of the whole
// history when `days` is nothing. The window and tattlo-cli stats both count with this.
HistoryStats CountHistory(ReportHistory& history, std::optional<int> days);

}  // namespace tattlo
