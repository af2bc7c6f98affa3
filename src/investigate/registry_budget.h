// What the registries allow one address to ask: the budget every registry question passes,
// the limits it counts against, and how a registry's refusal reads.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "text/errors.h"

namespace tattlo {

// The registry whose whois server `host` is in the settings; empty for any other server
// (the abuse-contact service, a server the user typed).
std::string RegistryOfHost(const Settings& config, const std::string& host);

// What the budget says about one more question to a registry.
struct BudgetAnswer {
  enum class Kind {
    kAsk,       // counted: ask now
    kPace,      // the per-minute limit: a question is free again after `wait`
    kPersonal,  // the daily limit of personal-data objects is used up until `frees_at`
    kResting,   // the registry refused earlier and rests until `frees_at`
    kBusy,      // another process is asking it (its answer may use up the day's limit):
                // asked again after `wait`
  };
  Kind kind = Kind::kAsk;
  std::chrono::seconds wait{0};
  // The local time the registry can be asked again, "YYYY-MM-DD HH:MM:SS".
  std::string frees_at;
  // Why it rests (the registry's own words), for kResting.
  std::string reason;
};

// The count of what each registry was asked, shared by every session on one cache file.
class RegistryBudget {
 public:
  virtual ~RegistryBudget() = default;
  // Counts one question to `registry` when its limits allow one now; else says why not.
  // Where the registry has a daily limit of personal data, the question holds the registry
  // until CountPersonal: what its answer brings is not known before it came, so another
  // process asks only once it is counted.
  virtual BudgetAnswer TakeQuestion(const std::string& registry) = 0;
  // Counts the person and role objects of an answer of `registry` (0 for a question that
  // failed or was refused) and ends the question TakeQuestion admitted.
  virtual void CountPersonal(const std::string& registry, int objects) = 0;
  // `registry` refused: it is asked nothing for `length`.
  virtual void Rest(const std::string& registry, std::chrono::seconds length,
                    const std::string& reason) = 0;
  // The questions `registry` was asked in the last minute.
  virtual int RecentQuestions(const std::string& registry) = 0;
};

// A question that was not asked, or an answer that was a refusal: the text says which
// registry and until when, in plain words.
class ERegistryLimit : public TattloError {
 public:
  using TattloError::TattloError;
};

// The user-facing text for a budget's "no".
std::string LimitText(const std::string& registry, const RegistryLimit& limit,
                      const BudgetAnswer& answer);

// "45 seconds", "1 minute", "2 hours", "1 day": the largest whole unit.
std::string DurationText(std::chrono::seconds length);

// A rest longer than this is not believed: the registry is asked again after it.
inline constexpr std::chrono::seconds kLongestRest = std::chrono::days(7);
// How long a question may hold a registry for the other processes: longer than a
// connection and a whole answer may take. A process killed while asking frees it after this.
inline constexpr std::chrono::seconds kAskingHold = std::chrono::minutes(4);
// How often a process waiting for another's question looks again.
inline constexpr std::chrono::seconds kAskingPoll = std::chrono::seconds(1);

// How long a registry rests when it refused without naming a time.
inline constexpr std::chrono::seconds kDefaultRest = std::chrono::hours(1);
// A connection refused or reset after this many questions to the registry within the last
// minute counts as the registry's refusal.
inline constexpr int kBurstQuestions = 5;

// A registry's refusal found in an answer: the refusing line and how long to rest.
struct Refusal {
  std::string line;
  std::chrono::seconds rest = kDefaultRest;
};
// The refusal in a whois answer (RIPE's software answers "%ERROR:201: access denied" or
// "%ERROR:202: access control limit reached", the others "query rate limit exceeded" and the
// like); nothing for a real answer.
std::optional<Refusal> RefusalIn(std::string_view answer);

// The person and role objects of an RPSL answer: what the registries count as personal data.
int PersonalObjectsIn(std::string_view answer);

}  // namespace tattlo
