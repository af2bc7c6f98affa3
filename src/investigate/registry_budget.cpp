// The registries' limits: which server is which registry, how a refusal reads, what counts as
// personal data, and the texts that tell the user.
#include "investigate/registry_budget.h"

#include <cctype>
#include <cstdlib>

#include "config/settings.h"
#include "text/text.h"

namespace tattlo {

namespace {

// An answer of at most this many lines is read whole for a refusal; in a longer one only its
// comment lines, so that a record's remarks cannot pass for one.
constexpr int kShortAnswerLines = 12;

// Phrases of the registries' refusals, lower case.
constexpr const char* kRefusalPhrases[] = {
    "rate limit exceeded", "query limit exceeded", "limit exceeded",
    "too many queries",    "access denied",        "access control limit",
    "permanently denied",  "temporarily denied",   "exceeded the query",
};

bool IsRefusalLine(std::string_view line, bool whole_answer_read) {
  if (line.rfind("%ERROR:201", 0) == 0 || line.rfind("%ERROR:202", 0) == 0) return true;
  const bool comment = !line.empty() && (line.front() == '%' || line.front() == '#');
  if (!comment && !whole_answer_read) return false;
  const std::string lower = LowerCased(line);
  for (const char* phrase : kRefusalPhrases) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

// The first "N unit" (seconds, minutes, hours, days) in a text.
std::optional<std::chrono::seconds> NamedTime(std::string_view text) {
  const std::string lower = LowerCased(text);
  for (size_t i = 0; i < lower.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(lower[i]))) continue;
    if (i > 0 && std::isalnum(static_cast<unsigned char>(lower[i - 1]))) continue;
    size_t end = i;
    while (end < lower.size() && std::isdigit(static_cast<unsigned char>(lower[end]))) ++end;
    if (end - i > 6) {
      i = end;
      continue;
    }
    const long count = std::strtol(lower.c_str() + i, nullptr, 10);
    size_t unit = end;
    while (unit < lower.size() && lower[unit] == ' ') ++unit;
    const std::string_view rest = std::string_view(lower).substr(unit);
    std::optional<std::chrono::seconds> length;
    if (rest.rfind("sec", 0) == 0) length = std::chrono::seconds(count);
    if (rest.rfind("min", 0) == 0) length = std::chrono::minutes(count);
    if (rest.rfind("hour", 0) == 0) length = std::chrono::hours(count);
    if (rest.rfind("day", 0) == 0) length = std::chrono::days(count);
    if (length && *length > std::chrono::seconds(0)) return std::min(*length, kLongestRest);
    i = end;
  }
  return std::nullopt;
}

}  // namespace

std::string RegistryOfHost(const Settings& config, const std::string& host) {
  // The first server is ARIN's unless the user made another registry's server the first:
  // then it counts as that registry.
  const std::pair<const std::string*, const char*> registries[] = {
      {&config.RipeWhoisHost, "RIPE"},    {&config.ApnicWhoisHost, "APNIC"},
      {&config.JpnicWhoisHost, "JPNIC"},  {&config.LacnicWhoisHost, "LACNIC"},
      {&config.BrazilWhoisHost, "BRNIC"}, {&config.DefaultWhoisHost, "ARIN"},
  };
  for (const auto& [registry_host, name] : registries) {
    if (!registry_host->empty() && EqualsIgnoringCase(*registry_host, host)) return name;
  }
  return std::string();
}

std::string LimitText(const std::string& registry, const RegistryLimit& limit,
                      const BudgetAnswer& answer) {
  switch (answer.kind) {
    case BudgetAnswer::Kind::kAsk:
      return std::string();
    case BudgetAnswer::Kind::kPace:
      return registry + "'s limit of " + std::to_string(limit.per_minute) +
             " questions a minute is reached; " + registry + " is asked again in " +
             std::to_string(answer.wait.count()) + " s.";
    case BudgetAnswer::Kind::kPersonal:
      return registry + "'s limit of " + std::to_string(limit.personal_per_day) +
             " personal-data answers a day is reached; " + registry +
             " is not asked again before " + answer.frees_at + ".";
    case BudgetAnswer::Kind::kBusy:
      return registry + " is being asked by another search, whose answer counts against " +
             registry + "'s limit of " + std::to_string(limit.personal_per_day) +
             " personal-data answers a day; " + registry + " is asked after it.";
    case BudgetAnswer::Kind::kResting:
      return registry + " refused to answer (\"" + answer.reason + "\"); " + registry +
             " is not asked again before " + answer.frees_at + ".";
  }
  return std::string();
}

std::string DurationText(std::chrono::seconds length) {
  struct Unit {
    long long seconds;
    const char* name;
  };
  constexpr Unit kUnits[] = {{86400, "day"}, {3600, "hour"}, {60, "minute"}, {1, "second"}};
  const long long total = length.count();
  for (const Unit& unit : kUnits) {
    if (total >= unit.seconds && total % unit.seconds == 0) {
      const long long count = total / unit.seconds;
      return std::to_string(count) + " " + unit.name + (count == 1 ? "" : "s");
    }
  }
  return std::to_string(total) + " seconds";
}

std::optional<Refusal> RefusalIn(std::string_view answer) {
  int lines = 0;
  LineReader counter(answer);
  for (std::string_view line; counter.Next(line);) {
    if (!Trimmed(line).empty()) ++lines;
  }
  const bool whole = lines <= kShortAnswerLines;
  LineReader reader(answer);
  for (std::string_view line; reader.Next(line);) {
    const std::string trimmed = Trimmed(line);
    if (!IsRefusalLine(trimmed, whole)) continue;
    Refusal refusal;
    refusal.line = trimmed;
    // The time to wait, where the registry names one, stands on the refusing line or on
    // one of the comment lines after it.
    std::string said = trimmed;
    for (int more = 0; more < 4 && reader.Next(line); ++more) said.append(" ").append(line);
    if (const auto named = NamedTime(said)) {
      refusal.rest = *named;
    } else if (LowerCased(said).find("permanently") != std::string::npos) {
      // Asking again does not end a permanent block and may lengthen it: once a day.
      refusal.rest = std::chrono::days(1);
    }
    return refusal;
  }
  return std::nullopt;
}

int PersonalObjectsIn(std::string_view answer) {
  int count = 0;
  LineReader reader(answer);
  for (std::string_view line; reader.Next(line);) {
    if (line.rfind("person:", 0) == 0 || line.rfind("role:", 0) == 0) ++count;
  }
  return count;
}

}  // namespace tattlo
