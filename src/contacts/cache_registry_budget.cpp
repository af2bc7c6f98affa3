// The registries' budget in the contact cache file.
#include "contacts/cache_registry_budget.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "config/settings.h"
#include "contacts/clock.h"
#include "contacts/contact_cache.h"
#include "contacts/sqlite_db.h"

namespace tattlo {

namespace {

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kDay = 24 * 60 * 60;

// The times (and amounts) of a registry's rows of one kind since `from`, oldest first.
std::vector<std::pair<std::int64_t, std::int64_t>> RowsSince(SqliteDb& db,
                                                             const std::string& registry,
                                                             const char* column,
                                                             std::int64_t from) {
  SqliteStatement rows = db.Prepare(std::string("SELECT At, ") + column +
                                    " FROM RegistryUse WHERE Registry = ?1 AND At > ?2 AND " +
                                    column + " > 0 ORDER BY At");
  StatementUse use(rows);
  use->Bind(1, registry).Bind(2, from);
  std::vector<std::pair<std::int64_t, std::int64_t>> found;
  while (use->Step()) found.emplace_back(use->Int(0), use->Int(1));
  return found;
}

// The table of the questions that hold a registry for the other processes (see
// TakeQuestion). Made on first use and not salvaged by a repair: a hold lost costs nothing.
constexpr char kCreateAsking[] =
    "CREATE TABLE IF NOT EXISTS RegistryAsking ("
    "Registry TEXT NOT NULL PRIMARY KEY, Until INTEGER NOT NULL, Holder TEXT NOT NULL)";

// A clock set back leaves rows dated after now. They count as now, so that no wait is
// longer than its limit's own period; a rest, as long as the longest rest believed.
void BringBackFromTheFuture(SqliteDb& db, const std::string& registry, std::int64_t now) {
  SqliteStatement use =
      db.Prepare("UPDATE RegistryUse SET At = ?2 WHERE Registry = ?1 AND At > ?2");
  use.Bind(1, registry).Bind(2, now);
  use.Run();
  use.Reset();
  SqliteStatement rest =
      db.Prepare("UPDATE RegistryRest SET Until = ?2 WHERE Registry = ?1 AND Until > ?2");
  rest.Bind(1, registry).Bind(2, now + kLongestRest.count());
  rest.Run();
  rest.Reset();
}

// The personal-data objects a registry gave since `from`.
std::int64_t PersonalSince(SqliteDb& db, const std::string& registry, std::int64_t from) {
  SqliteStatement sum = db.Prepare(
      "SELECT ifnull(sum(Personal), 0) FROM RegistryUse WHERE Registry = ?1 AND At > ?2");
  StatementUse use(sum);
  use->Bind(1, registry).Bind(2, from);
  return use->Step() ? use->Int(0) : 0;
}

}  // namespace

CacheRegistryBudget::CacheRegistryBudget(ContactCache& cache, const Settings& config,
                                         const Clock& clock)
    : cache_(cache),
      config_(config),
      clock_(clock),
      holder_(std::to_string(::getpid()) + ":" +
              std::to_string(reinterpret_cast<std::uintptr_t>(this))) {}

RegistryLimit CacheRegistryBudget::LimitOf(const std::string& registry) const {
  const auto found = config_.RegistryLimits.find(registry);
  return found != config_.RegistryLimits.end() ? found->second : RegistryLimit{};
}

std::int64_t CacheRegistryBudget::Now() const {
  return clock_.Instant().time_since_epoch().count();
}

std::string CacheRegistryBudget::LocalText(std::int64_t moment) const {
  return DateTimeText(clock_.LocalAt(std::chrono::sys_seconds(std::chrono::seconds(moment))));
}

BudgetAnswer CacheRegistryBudget::TakeQuestion(const std::string& registry) {
  const RegistryLimit limit = LimitOf(registry);
  const std::int64_t now = Now();
  BudgetAnswer answer;
  cache_.WithFile([&](SqliteDb& db) {
    answer = BudgetAnswer();
    // One transaction: another program's question cannot slip in between reading the count
    // and adding to it.
    db.InTransaction([&] {
      {
        // Only the last day counts; the registry's older rows go as it is asked (by the
        // index, so that a question never reads the whole table).
        SqliteStatement prune =
            db.Prepare("DELETE FROM RegistryUse WHERE Registry = ?1 AND At <= ?2");
        prune.Bind(1, registry).Bind(2, now - kDay);
        prune.Run();
        prune.Reset();
      }
      BringBackFromTheFuture(db, registry, now);
      {
        SqliteStatement rest =
            db.Prepare("SELECT Until, Reason FROM RegistryRest WHERE Registry = ?1");
        StatementUse use(rest);
        use->Bind(1, registry);
        if (use->Step() && use->Int(0) > now) {
          answer.kind = BudgetAnswer::Kind::kResting;
          answer.frees_at = LocalText(use->Int(0));
          answer.reason = use->Text(1);
          return;
        }
      }
      // What an answer brings is known only once it came: while another process asks a
      // registry with a daily limit, this one waits for its count.
      if (limit.personal_per_day > 0) {
        db.Exec(kCreateAsking);
        SqliteStatement asking =
            db.Prepare("SELECT Until, Holder FROM RegistryAsking WHERE Registry = ?1");
        StatementUse use(asking);
        use->Bind(1, registry);
        // A hold dated further ahead than a hold lasts was set by a clock set back.
        if (use->Step() && use->Int(0) > now && use->Int(0) <= now + kAskingHold.count() &&
            use->Text(1) != holder_) {
          answer.kind = BudgetAnswer::Kind::kBusy;
          answer.frees_at = LocalText(use->Int(0));
          answer.wait = kAskingPoll;
          return;
        }
      }
      // Summed first: the day's rows are read one by one only when the limit is reached.
      if (limit.personal_per_day > 0 &&
          PersonalSince(db, registry, now - kDay) >= limit.personal_per_day) {
        const auto personal = RowsSince(db, registry, "Personal", now - kDay);
        std::int64_t total = 0;
        for (const auto& row : personal) total += row.second;
        // Free again when enough of the day's objects have passed out of the window.
        std::int64_t frees = now + kDay;
        for (const auto& [at, objects] : personal) {
          total -= objects;
          if (total < limit.personal_per_day) {
            frees = at + kDay;
            break;
          }
        }
        answer.kind = BudgetAnswer::Kind::kPersonal;
        answer.frees_at = LocalText(frees);
        answer.wait = std::chrono::seconds(std::max<std::int64_t>(1, frees - now));
        return;
      }
      if (limit.per_minute > 0) {
        const auto asked = RowsSince(db, registry, "Questions", now - kMinute);
        if (static_cast<std::int64_t>(asked.size()) >= limit.per_minute) {
          const std::int64_t frees = asked[asked.size() - limit.per_minute].first + kMinute;
          answer.kind = BudgetAnswer::Kind::kPace;
          answer.frees_at = LocalText(frees);
          answer.wait = std::chrono::seconds(std::max<std::int64_t>(1, frees - now));
          return;
        }
      }
      SqliteStatement count = db.Prepare(
          "INSERT INTO RegistryUse (Registry, At, Questions, Personal) VALUES (?1, ?2, 1, 0)");
      count.Bind(1, registry).Bind(2, now);
      count.Run();
      count.Reset();
      if (limit.personal_per_day > 0) {
        SqliteStatement hold = db.Prepare(
            "INSERT OR REPLACE INTO RegistryAsking (Registry, Until, Holder) VALUES (?1, ?2, ?3)");
        hold.Bind(1, registry).Bind(2, now + kAskingHold.count()).Bind(3, holder_);
        hold.Run();
        hold.Reset();
        holding_.insert(registry);
      }
    });
  });
  return answer;
}

void CacheRegistryBudget::CountPersonal(const std::string& registry, int objects) {
  const bool holding = holding_.count(registry) != 0;
  if (objects <= 0 && !holding) return;
  const std::int64_t now = Now();
  cache_.WithFile([&](SqliteDb& db) {
    // The count and the end of the hold in one step: the next process sees both.
    db.InTransaction([&] {
      if (objects > 0) {
        SqliteStatement count = db.Prepare(
            "INSERT INTO RegistryUse (Registry, At, Questions, Personal) VALUES (?1, ?2, 0, ?3)");
        count.Bind(1, registry).Bind(2, now).Bind(3, std::int64_t{objects});
        count.Run();
        count.Reset();
      }
      if (holding) {
        db.Exec(kCreateAsking);
        SqliteStatement release =
            db.Prepare("DELETE FROM RegistryAsking WHERE Registry = ?1 AND Holder = ?2");
        release.Bind(1, registry).Bind(2, holder_);
        release.Run();
        release.Reset();
      }
    });
  });
  holding_.erase(registry);
}

void CacheRegistryBudget::Rest(const std::string& registry, std::chrono::seconds length,
                               const std::string& reason) {
  const std::int64_t until = Now() + length.count();
  cache_.WithFile([&](SqliteDb& db) {
    // A longer rest already set stays: a second refusal does not shorten it.
    SqliteStatement rest = db.Prepare(
        "INSERT INTO RegistryRest (Registry, Until, Reason) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(Registry) DO UPDATE SET Until = excluded.Until, Reason = excluded.Reason "
        "WHERE excluded.Until > Until");
    rest.Bind(1, registry).Bind(2, until).Bind(3, reason);
    rest.Run();
    rest.Reset();
  });
}

int CacheRegistryBudget::RecentQuestions(const std::string& registry) {
  const std::int64_t now = Now();
  int count = 0;
  cache_.WithFile([&](SqliteDb& db) {
    count = static_cast<int>(RowsSince(db, registry, "Questions", now - kMinute).size());
  });
  return count;
}

}  // namespace tattlo
