// The history of the reports sent: its rows in the cache file and the questions asked of it.
#include "history/report_history.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <unordered_map>

#include "contacts/clock.h"
#include "contacts/contact_cache.h"
#include "contacts/sqlite_db.h"
#include "text/ip_address.h"
#include "text/text.h"

namespace tattlo {

namespace {

// Seconds in a day (86400); every day here is a UTC day, counted from the epoch in steps of this
// size.
constexpr std::int64_t kDay = 24 * 60 * 60;
// The longest failure reason counted: the rest of a long error adds nothing to the count.
constexpr std::size_t kReasonLength = 80;

// The column order is the one ReadEntry reads by index (Id is 0, FileKey is 14): a change here
// needs the same change there. Prefix and Domains are written by InsertRow but never read back
// into an entry.
constexpr char kColumns[] =
    "Id, SentAt, Relay, Registry, Recipients, Template, Format, Subject, Outcome, Reply, "
    "MessageId, MessageDate, Sha256, Origin, FileKey";

// Outcomes of a report that may have reached its recipients.
constexpr char kMayHaveReached[] = "Outcome IN ('accepted', 'handed over', 'pending', 'unknown')";
// Outcomes of a report whose end is not known.
constexpr char kUnsettled[] = "Outcome IN ('pending', 'unknown')";

// Reads a row selected with kColumns. An Outcome text that is none of the known names comes back
// as kUnknown through HistoryOutcomeOf.
HistoryEntry ReadEntry(SqliteStatement& row) {
  HistoryEntry entry;
  entry.id = row.Int(0);
  entry.sent_at = row.Int(1);
  entry.relay = row.Text(2);
  entry.registry = row.Text(3);
  entry.recipients = row.Text(4);
  entry.template_name = row.Text(5);
  entry.format = row.Text(6);
  entry.subject = row.Text(7);
  entry.outcome = HistoryOutcomeOf(row.Text(8));
  entry.reply = row.Text(9);
  entry.message_id = row.Text(10);
  entry.message_date = row.Text(11);
  entry.sha256 = row.Text(12);
  entry.origin = row.Text(13);
  entry.file_key = row.Text(14);
  return entry;
}

// The one row a query selects, if any.
std::optional<HistoryEntry> FirstRow(SqliteStatement& query) {
  StatementUse use(query);
  // Only the first row is read; a query is expected to select at most one, through its LIMIT 1.
  if (!use->Step()) return std::nullopt;
  return ReadEntry(query);
}

// The domains in their order, comma separated, as CountHistory splits the Domains column again at
// commas.
std::string JoinDomains(const std::vector<std::string>& domains) {
  std::string joined;
  for (const std::string& domain : domains) joined = JoinList(joined, ",", domain);
  return joined;
}

// The subject as the mail carried it: a line break that folds the header (one followed by a
// blank) goes, the blank stays, and any other line break reads as a blank; bytes that are no
// UTF-8 become U+FFFD, as the column holds UTF-8 text.
std::string StoredSubject(std::string_view subject) {
  std::string unfolded;
  unfolded.reserve(subject.size());
  for (size_t i = 0; i < subject.size(); ++i) {
    const char c = subject[i];
    if (c != '\r' && c != '\n') {
      unfolded += c;
      continue;
    }
    // CR LF counts as one line break. Tracing "Hello\r\n world": at the CR, i moves onto the LF;
    // the next byte is a blank, so nothing is added for the break and the blank is copied, giving
    // "Hello world".
    if (c == '\r' && i + 1 < subject.size() && subject[i + 1] == '\n') ++i;
    // Only a break followed by a blank or tab folds. For "a\nb" the next byte is "b", so the break
    // becomes a blank: "a b". A break at the very end also becomes a trailing blank.
    const bool folded = i + 1 < subject.size() && (subject[i + 1] == ' ' || subject[i + 1] == '\t');
    if (!folded) unfolded += ' ';
  }
  return ValidUtf8(unfolded);
}

// Writes the row and gives its number.
std::int64_t InsertRow(SqliteDb& db, const HistoryEntry& entry) {
  SqliteStatement& insert = db.Cached(
      "INSERT INTO ReportHistory (SentAt, Relay, Prefix, Registry, Recipients, Domains, "
      "Template, Format, Subject, Outcome, Reply, MessageId, MessageDate, Sha256, Origin, "
      "FileKey) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
      "?16)");
  StatementUse use(insert);
  // The relay is stored in canonical form, as every lookup by Relay also canonicalises its key
  // before comparing.
  const std::string relay = CanonicalAddress(entry.relay);
  insert.Bind(1, entry.sent_at)
      .Bind(2, relay)
      .Bind(3, relay.empty() ? std::string() : RelayPrefix(relay))
      .Bind(4, entry.registry)
      .Bind(5, entry.recipients)
      .Bind(6, JoinDomains(RecipientDomains(entry.recipients)))
      .Bind(7, entry.template_name)
      .Bind(8, entry.format)
      .Bind(9, StoredSubject(entry.subject))
      .Bind(10, HistoryOutcomeName(entry.outcome))
      .Bind(11, entry.reply)
      .Bind(12, entry.message_id)
      .Bind(13, entry.message_date)
      .Bind(14, entry.sha256)
      .Bind(15, entry.origin)
      .Bind(16, entry.file_key);
  insert.Run();
  // The row number SQLite gave the insert just run on this connection, which is the entry's id.
  return sqlite3_last_insert_rowid(db.handle());
}

// The latest row whose column holds the value and whose outcome the clause allows.
std::optional<HistoryEntry> LatestWith(SqliteDb& db, const char* column, const std::string& value,
                                       const char* outcomes) {
  // An empty hash or Message-ID never matches, even rows that stored it empty.
  if (value.empty()) return std::nullopt;
  // One question per column, each on its index, rather than one that reads the whole table.
  SqliteStatement& query =
      db.Cached(std::string("SELECT ") + kColumns + " FROM ReportHistory WHERE " + column +
                " = ?1 AND " + outcomes + " ORDER BY Id DESC LIMIT 1");
  query.Bind(1, value);
  return FirstRow(query);
}

// The later of two rows found.
void KeepLatest(std::optional<HistoryEntry>& found, std::optional<HistoryEntry> row) {
  // A larger Id is the later row; a missing row leaves the one already found.
  if (row && (!found || row->id > found->id)) found = std::move(row);
}

// The latest row for the canonical relay at or after `since` whose outcome may have reached its
// recipients, by send time first and row number on ties.
std::optional<HistoryEntry> EarlierRelayRow(SqliteDb& db, const std::string& key,
                                            std::int64_t since) {
  SqliteStatement& query = db.Cached(std::string("SELECT ") + kColumns +
                                     " FROM ReportHistory WHERE Relay = ?1 AND SentAt >= ?2 AND " +
                                     kMayHaveReached + " ORDER BY SentAt DESC, Id DESC LIMIT 1");
  query.Bind(1, key).Bind(2, since);
  return FirstRow(query);
}

std::int64_t DayStart(std::int64_t moment) {
  // Rounds down toward earlier times also before the epoch. For 90000 it gives 86400; for -1 it
  // gives (-1 - 86400 + 1) / 86400 * 86400 = -86400, the start of that day rather than 0.
  return moment >= 0 ? moment / kDay * kDay : (moment - kDay + 1) / kDay * kDay;
}

std::string UtcDay(std::int64_t moment) {
  // Whole days since the epoch turned into a calendar date in UTC.
  const std::chrono::sys_days day{std::chrono::days(DayStart(moment) / kDay)};
  return DateText(std::chrono::year_month_day(day));
}

// Counts by name, looked up by a view of the name: counting a long history copies only the
// names it has not met before.
struct NameHash {
  using is_transparent = void;
  // A transparent hash lets find take a string_view without building a string; std::hash of a
  // string_view equals that of a string with the same characters, so both ways land in the same
  // bucket.
  std::size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>()(name);
  }
};
using NameCounts = std::unordered_map<std::string, std::int64_t, NameHash, std::equal_to<>>;

// Looks up by the view and copies the name only when it is new.
void CountName(NameCounts& counts, std::string_view name) {
  if (const auto found = counts.find(name); found != counts.end()) {
    ++found->second;
  } else {
    counts.emplace(std::string(name), 1);
  }
}

// The names counted most, most first (equal counts by name), at most `keep` of them.
std::vector<CountedName> MostCounted(const NameCounts& counts, std::size_t keep) {
  std::vector<CountedName> names;
  names.reserve(counts.size());
  for (const auto& [name, count] : counts) names.push_back({name, count});
  const auto before = [](const CountedName& a, const CountedName& b) {
    // Larger counts first; equal counts in name order, so the result does not depend on the map's
    // order.
    return a.count != b.count ? a.count > b.count : a.name < b.name;
  };
  // With more names than are kept, only the first `keep` are sorted; with `keep` 0 the list comes
  // back empty. Otherwise every name is sorted.
  if (names.size() > keep) {
    std::partial_sort(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(keep), names.end(),
                      before);
    names.resize(keep);
  } else {
    std::sort(names.begin(), names.end(), before);
  }
  return names;
}

}  // namespace

// These texts are what the Outcome column holds and must match the literals in kMayHaveReached,
// kUnsettled and the settling UPDATE in Claim. kUnknown, and any value outside the listed ones,
// gives "unknown".
const char* HistoryOutcomeName(HistoryOutcome outcome) {
  switch (outcome) {
    case HistoryOutcome::kPending:
      return "pending";
    case HistoryOutcome::kAccepted:
      return "accepted";
    case HistoryOutcome::kHandedOver:
      return "handed over";
    case HistoryOutcome::kFailed:
      return "failed";
    case HistoryOutcome::kUnknown:
      break;
  }
  return "unknown";
}

// kUnknown is left out of the loop as it is the fallback: "unknown", an empty text and any other
// text all give it.
HistoryOutcome HistoryOutcomeOf(const std::string& name) {
  for (const HistoryOutcome outcome : {HistoryOutcome::kPending, HistoryOutcome::kAccepted,
                                       HistoryOutcome::kHandedOver, HistoryOutcome::kFailed}) {
    if (name == HistoryOutcomeName(outcome)) return outcome;
  }
  return HistoryOutcome::kUnknown;
}

std::string RelayPrefix(const std::string& relay) {
  if (const std::optional<IPv4Bytes> v4 = ParseIPv4(relay)) {
    return std::to_string((*v4)[0]) + "." + std::to_string((*v4)[1]) + "." +
           std::to_string((*v4)[2]) + ".0/24";
  }
  if (std::optional<IPv6Bytes> v6 = ParseIPv6(relay)) {
    // An IPv6 relay keeps its first six bytes, the first 48 bits, and the rest is zeroed before it
    // is written out with "/48".
    std::fill(v6->begin() + 6, v6->end(), 0);
    return IPv6Text(*v6) + "/48";
  }
  // Anything that is no address, a host name for instance, is its own prefix.
  return relay;
}

std::vector<std::string> RecipientDomains(const std::string& recipients) {
  std::vector<std::string> domains;
  // The domain is what follows the last "@", trimmed and lower-cased; an address without "@" adds
  // nothing, and a domain already met is not added again, so the order is that of first sight.
  const auto take = [&domains](std::string_view address) {
    const size_t at = address.rfind('@');
    if (at == std::string_view::npos) return;
    std::string domain = LowerCased(Trimmed(std::string(address.substr(at + 1))));
    if (!domain.empty() && std::find(domains.begin(), domains.end(), domain) == domains.end()) {
      domains.push_back(std::move(domain));
    }
  };
  // Entries are separated as the recipients field separates them: commas, semicolons and
  // line breaks; "Name <address>" gives the address in the brackets, and bare addresses
  // may also stand side by side, separated by blanks.
  size_t start = 0;
  // The "<=" reads the entry after the last separator too, an empty one when the text ends in a
  // separator; after the last entry start passes the size and the loop ends.
  while (start <= recipients.size()) {
    size_t end = recipients.find_first_of(",;\r\n", start);
    if (end == std::string::npos) end = recipients.size();
    const std::string_view entry = std::string_view(recipients).substr(start, end - start);
    start = end + 1;
    const size_t open = entry.rfind('<');
    if (open != std::string_view::npos) {
      const size_t close = entry.find('>', open);
      take(entry.substr(open + 1, close == std::string_view::npos ? close : close - open - 1));
      continue;
    }
    // Without brackets each blank-separated word is tried; blanks next to each other give empty
    // words, which have no "@" and add nothing.
    for (size_t word = 0; word < entry.size();) {
      const size_t blank = entry.find_first_of(" \t", word);
      const size_t stop = blank == std::string_view::npos ? entry.size() : blank;
      take(entry.substr(word, stop - word));
      word = stop + 1;
    }
  }
  return domains;
}

std::string FailureReason(const std::string& reply) {
  const std::string text = Trimmed(reply);
  const auto digit = [&text](std::size_t i) {
    return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0;
  };
  // A reply starting with a three-digit code keeps the code and, when one follows it, an enhanced
  // status code. Tracing "550 5.7.1 Relaying denied": the parts "5", "7" and "1" are read up to
  // index 9, which holds a blank, so the result is "550 5.7.1".
  if (digit(0) && digit(1) && digit(2) && (text.size() == 3 || text[3] == ' ' || text[3] == '-')) {
    std::string reason = text.substr(0, 3);
    // An enhanced status code after it: class.subject.detail, each a number.
    std::size_t i = 4;
    std::string enhanced;
    for (int part = 0; part < 3 && i < text.size(); ++part) {
      const std::size_t begin = i;
      while (digit(i)) ++i;
      // A part with no digit or more than three gives the bare code: "550 Relaying denied" gives
      // "550".
      if (i == begin || i - begin > 3) return reason;
      if (part < 2) {
        // Fewer than three parts also gives the bare code: "550 5.7" stops at the end after "7"
        // with no dot, giving "550".
        if (i >= text.size() || text[i] != '.') return reason;
        ++i;
      }
    }
    // Text glued to the third part, as in "550 5.7.1x", gives the bare code.
    if (i < text.size() && text[i] != ' ') return reason;
    return reason + " " + text.substr(4, i - 4);
  }
  // Any other reply counts by its first line, cut to kReasonLength bytes and trimmed, so long
  // errors that differ only further on count together.
  std::string line = text.substr(0, text.find_first_of("\r\n"));
  if (line.size() > kReasonLength) line.resize(kReasonLength);
  return Trimmed(line);
}

ReportHistory::ReportHistory(ContactCache& cache, const Clock& clock)
    : cache_(cache), clock_(clock) {}

// The count of the clock's instant since its epoch, which the day arithmetic here treats as
// seconds.
std::int64_t ReportHistory::Now() const { return clock_.Instant().time_since_epoch().count(); }

std::int64_t ReportHistory::Record(HistoryEntry entry) {
  // A send time of 0 means now.
  if (entry.sent_at == 0) entry.sent_at = Now();
  std::int64_t id = 0;
  cache_.WithFile([&](SqliteDb& db) { id = InsertRow(db, entry); });
  return id;
}

// Writes the row as pending before the report goes out; Finish settles it later with the outcome
// and the reply.
std::int64_t ReportHistory::Begin(HistoryEntry entry) {
  entry.outcome = HistoryOutcome::kPending;
  return Record(std::move(entry));
}

// An id with no row changes nothing.
void ReportHistory::Finish(std::int64_t id, HistoryOutcome outcome, const std::string& reply) {
  cache_.WithFile([&](SqliteDb& db) {
    SqliteStatement& update =
        db.Cached("UPDATE ReportHistory SET Outcome = ?2, Reply = ?3 WHERE Id = ?1");
    StatementUse use(update);
    update.Bind(1, id).Bind(2, HistoryOutcomeName(outcome)).Bind(3, reply);
    update.Run();
  });
}

std::optional<HistoryEntry> ReportHistory::EarlierMessage(const std::string& sha256,
                                                          const std::string& message_id) {
  std::optional<HistoryEntry> found;
  cache_.WithFile([&](SqliteDb& db) {
    // Reset at the start of every run of the callback, so a repeated run does not keep a row from
    // an earlier one.
    found.reset();
    // Whichever is later of the latest row with the same hash and the latest with the same
    // Message-ID.
    KeepLatest(found, LatestWith(db, "Sha256", sha256, kMayHaveReached));
    KeepLatest(found, LatestWith(db, "MessageId", message_id, kMayHaveReached));
  });
  return found;
}

std::optional<HistoryEntry> ReportHistory::Unsettled(const std::string& sha256) {
  std::optional<HistoryEntry> found;
  cache_.WithFile([&](SqliteDb& db) { found = LatestWith(db, "Sha256", sha256, kUnsettled); });
  return found;
}

namespace {

// With earlier_reports every outcome that may have reached its recipients counts, otherwise only
// unsettled ones. The relay is looked at only when neither hash nor Message-ID matched, and only
// for a positive relay_days: with 7 days the window starts 604800 seconds before `now`.
std::optional<HistoryEntry> CheckedRow(SqliteDb& db, const ClaimCheck& check, std::int64_t now) {
  std::optional<HistoryEntry> found;
  const char* outcomes = check.earlier_reports ? kMayHaveReached : kUnsettled;
  KeepLatest(found, LatestWith(db, "Sha256", check.sha256, outcomes));
  KeepLatest(found, LatestWith(db, "MessageId", check.message_id, outcomes));
  if (found) return found;
  const std::string relay = CanonicalAddress(check.relay);
  if (check.relay_days > 0 && !relay.empty()) {
    return EarlierRelayRow(db, relay, now - static_cast<std::int64_t>(check.relay_days) * kDay);
  }
  return std::nullopt;
}

}  // namespace

// The look and the insert share one transaction, so the row is written only when no earlier report
// was found at that point; claimed.id is set only then.
Claimed ReportHistory::Claim(HistoryEntry entry, const ClaimCheck& check) {
  entry.outcome = HistoryOutcome::kPending;
  if (entry.sent_at == 0) entry.sent_at = Now();
  Claimed claimed;
  cache_.WithFile([&](SqliteDb& db) {
    // Cleared at the start of each run of the callback, as in EarlierMessage.
    claimed = {};
    db.InTransaction([&] {
      // Once per history: the look reads the whole table, and a program ending without
      // finishing its row is rare.
      if (!stale_settled_) {
        // Pending rows older than kPendingSettleSeconds before this claim's time become "unknown",
        // which kUnsettled and kMayHaveReached still match, so such a report still counts as
        // possibly sent.
        SqliteStatement& settle = db.Cached(
            "UPDATE ReportHistory SET Outcome = 'unknown' WHERE Outcome = 'pending' AND "
            "SentAt < ?1");
        StatementUse use(settle);
        settle.Bind(1, entry.sent_at - kPendingSettleSeconds);
        settle.Run();
      }
      // The relay window is measured from the entry's send time, which may be one the caller gave.
      claimed.earlier = CheckedRow(db, check, entry.sent_at);
      if (!claimed.earlier) claimed.id = InsertRow(db, entry);
    });
  });
  // Set only after WithFile returns, so a failed claim settles stale rows again on the next one.
  stale_settled_ = true;
  return claimed;
}

// The same look as Claim, measured from now, with no row written and no pending rows settled.
std::optional<HistoryEntry> ReportHistory::Earlier(const ClaimCheck& check) {
  std::optional<HistoryEntry> found;
  cache_.WithFile([&](SqliteDb& db) { found = CheckedRow(db, check, Now()); });
  return found;
}

// A non-positive number of days or a relay with no canonical form gives nothing without reading
// the file.
std::optional<HistoryEntry> ReportHistory::EarlierRelay(const std::string& relay, int days) {
  const std::string key = CanonicalAddress(relay);
  if (days <= 0 || key.empty()) return std::nullopt;
  std::optional<HistoryEntry> found;
  cache_.WithFile([&](SqliteDb& db) {
    found = EarlierRelayRow(db, key, Now() - static_cast<std::int64_t>(days) * kDay);
  });
  return found;
}

// Both the file key and the hash must match; an empty file key gives nothing, while an empty hash
// matches only rows stored with an empty hash.
std::optional<HistoryEntry> ReportHistory::ForFile(const std::string& file_key,
                                                   const std::string& sha256) {
  if (file_key.empty()) return std::nullopt;
  std::optional<HistoryEntry> found;
  cache_.WithFile([&](SqliteDb& db) {
    SqliteStatement& query =
        db.Cached(std::string("SELECT ") + kColumns +
                  " FROM ReportHistory WHERE Sha256 = ?2 AND FileKey = ?1 ORDER BY Id DESC "
                  "LIMIT 1");
    query.Bind(1, file_key).Bind(2, sha256);
    found = FirstRow(query);
  });
  return found;
}

// The registry last recorded for the relay, skipping rows with none; empty when the relay has no
// such row.
std::string ReportHistory::RegistryOf(const std::string& relay) {
  const std::string key = CanonicalAddress(relay);
  if (key.empty()) return std::string();
  std::string registry;
  cache_.WithFile([&](SqliteDb& db) {
    SqliteStatement& query = db.Cached(
        "SELECT Registry FROM ReportHistory WHERE Relay = ?1 AND Registry <> '' "
        "ORDER BY SentAt DESC, Id DESC LIMIT 1");
    StatementUse use(query);
    use->Bind(1, key);
    if (use->Step()) registry = query.Text(0);
  });
  return registry;
}

void ReportHistory::ForEach(const HistoryQuery& query,
                            const std::function<void(const HistoryEntry&)>& row) {
  // Read a page at a time, each page after the last row of the one before: no read stays
  // open while the caller works (it may ask the file again), and a long history is not held.
  constexpr std::int64_t kPage = 2000;
  // A page is taken after the (SentAt, Id) pair of the last row given, so a caller may also start
  // after a row of its own.
  std::optional<std::pair<std::int64_t, std::int64_t>> after = query.after;
  // No limit reads until the rows run out. With a limit of 4500 the pages are 2000, 2000 and 500.
  std::int64_t left = query.limit.value_or(std::numeric_limits<std::int64_t>::max());
  std::vector<HistoryEntry> page;
  while (left > 0) {
    const std::int64_t take = std::min(left, kPage);
    // "WHERE 1" lets every filter start with AND. The parameter numbers are fixed per filter, so
    // each bind below keeps its number whether or not other filters are used.
    std::string sql = std::string("SELECT ") + kColumns + " FROM ReportHistory WHERE 1";
    if (query.since) sql += " AND SentAt >= ?1";
    if (query.until) sql += " AND SentAt < ?2";
    if (!query.relay.empty()) sql += " AND Relay = ?3";
    // The search is a substring match on lower-cased text; SQLite's lower() changes only ASCII
    // letters, so other letters must match in case.
    if (!query.search.empty()) {
      sql +=
          " AND (instr(lower(Relay), ?4) > 0 OR instr(lower(Recipients), ?4) > 0 OR "
          "instr(lower(Subject), ?4) > 0)";
    }
    // The row-value comparison picks the rows strictly after the last one in the order SentAt
    // DESC, Id DESC; rows sharing a time are split by Id, so none is given twice or skipped.
    if (after) sql += " AND (SentAt, Id) < (?5, ?6)";
    sql += " ORDER BY SentAt DESC, Id DESC LIMIT ?7";
    page.clear();
    cache_.WithFile([&](SqliteDb& db) {
      page.clear();
      // Prepared each time rather than cached, as the SQL text depends on the filters used.
      SqliteStatement select = db.Prepare(sql);
      StatementUse use(select);
      if (query.since) use->Bind(1, *query.since);
      if (query.until) use->Bind(2, *query.until);
      if (!query.relay.empty()) use->Bind(3, CanonicalAddress(query.relay));
      if (!query.search.empty()) use->Bind(4, LowerCased(query.search));
      if (after) use->Bind(5, after->first).Bind(6, after->second);
      use->Bind(7, take);
      while (use->Step()) page.push_back(ReadEntry(select));
    });
    // The caller's function runs after the file's callback returned, with no statement open.
    for (const HistoryEntry& entry : page) row(entry);
    // A short page means there are no more rows.
    if (static_cast<std::int64_t>(page.size()) < take) return;
    left -= take;
    after = std::make_pair(page.back().sent_at, page.back().id);
  }
}

// Every row the query selects, held at once.
std::vector<HistoryEntry> ReportHistory::Entries(const HistoryQuery& query) {
  std::vector<HistoryEntry> entries;
  ForEach(query, [&entries](const HistoryEntry& entry) { entries.push_back(entry); });
  return entries;
}

// A number of days below 1 counts as 1; no number counts the whole history.
HistoryStats CountHistory(ReportHistory& history, std::optional<int> days) {
  if (days && *days < 1) days = 1;
  HistoryStats stats;
  const std::int64_t today = DayStart(history.Now());
  NameCounts prefixes, domains, registries, reasons, relays;
  std::unordered_map<std::int64_t, DayCount> per_day;
  std::optional<std::int64_t> first;
  history.Cache().WithFile([&](SqliteDb& db) {
    // A range of days reads its rows through the index on the time; the whole history
    // reads the table from end to end, which is quicker than through the index.
    SqliteStatement select = db.Prepare(
        std::string("SELECT SentAt, Relay, Prefix, Domains, Registry, Outcome, Reply FROM "
                    "ReportHistory WHERE ") +
        (days ? "SentAt >= ?1 AND SentAt < ?2" : "+SentAt < ?2"));
    StatementUse use(select);
    // A range of days ends with today: 7 days start six days before today's midnight; the end,
    // stats.to, is tomorrow's midnight and not included, which also leaves out rows stamped later.
    const std::int64_t from = days ? today - static_cast<std::int64_t>(*days - 1) * kDay : today;
    stats = HistoryStats{};
    stats.to = today + kDay;
    stats.from = from;
    if (days) use->Bind(1, from);
    use->Bind(2, stats.to);
    // Cleared at the start of each run of the callback, so a repeated run does not count rows
    // twice.
    prefixes.clear(), domains.clear(), registries.clear(), reasons.clear(), relays.clear();
    per_day.clear();
    first.reset();
    // Rows come mostly in time order: the day in hand is kept at hand.
    std::int64_t last_day = std::numeric_limits<std::int64_t>::min();
    // A pointer into the map stays valid as it grows, since an unordered_map does not move its
    // elements when it rehashes.
    DayCount* count = nullptr;
    while (use->Step()) {
      const std::int64_t day = DayStart(select.Int(0));
      if (count == nullptr || day != last_day) {
        // The earliest day seen, kept even when rows come out of time order; for the whole history
        // it becomes the first day listed.
        if (!first || day < *first) first = day;
        count = &per_day[day];
        last_day = day;
      }
      ++stats.reports;
      ++count->reports;
      const std::string_view relay = select.TextView(1);
      if (!relay.empty()) {
        CountName(relays, relay);
        CountName(prefixes, select.TextView(2));
      }
      const std::string_view listed = select.TextView(3);
      // The Domains column is split at commas again; an empty column counts no domain.
      for (std::size_t start = 0; start < listed.size();) {
        std::size_t end = listed.find(',', start);
        if (end == std::string_view::npos) end = listed.size();
        CountName(domains, listed.substr(start, end - start));
        start = end + 1;
      }
      const std::string_view registry = select.TextView(4);
      // Reports with no registry count under "unknown".
      CountName(registries, registry.empty() ? std::string_view("unknown") : registry);
      const std::string_view outcome = select.TextView(5);
      if (outcome == HistoryOutcomeName(HistoryOutcome::kAccepted)) {
        ++stats.accepted;
      } else if (outcome == HistoryOutcomeName(HistoryOutcome::kHandedOver)) {
        ++stats.handed_over;
      } else if (outcome == HistoryOutcomeName(HistoryOutcome::kFailed)) {
        ++stats.failed;
        ++count->failed;
        CountName(reasons, FailureReason(select.Text(6)));
      } else {
        ++stats.unsettled;
      }
    }
  });
  if (!days && first) stats.from = *first;
  stats.relays = static_cast<std::int64_t>(relays.size());
  // One count for every day of the range, days without a report included with zero counts, each
  // named by its UTC date.
  for (std::int64_t day = stats.from; day < stats.to; day += kDay) {
    DayCount count;
    if (const auto found = per_day.find(day); found != per_day.end()) count = found->second;
    count.day = UtcDay(day);
    stats.per_day.push_back(std::move(count));
  }
  stats.top_prefixes = MostCounted(prefixes, kTopNames);
  stats.top_domains = MostCounted(domains, kTopNames);
  // Every registry and every failure reason is kept, in count order; only prefixes and domains are
  // cut to kTopNames.
  stats.registries = MostCounted(registries, registries.size());
  stats.failure_reasons = MostCounted(reasons, reasons.size());
  return stats;
}

}  // namespace tattlo
