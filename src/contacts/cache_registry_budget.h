// The registries' budget kept in the contact cache file, so that every run of both programs
// on one file counts against the same limits.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "investigate/registry_budget.h"

namespace tattlo {

class Clock;
class ContactCache;
class Settings;

class CacheRegistryBudget final : public RegistryBudget {
 public:
  // The limits are read from `config` at every question, so a changed setting counts at
  // once. `cache`, `config` and `clock` outlive this object.
  CacheRegistryBudget(ContactCache& cache, const Settings& config, const Clock& clock);

  BudgetAnswer TakeQuestion(const std::string& registry) override;
  void CountPersonal(const std::string& registry, int objects) override;
  void Rest(const std::string& registry, std::chrono::seconds length,
            const std::string& reason) override;
  int RecentQuestions(const std::string& registry) override;

 private:
  RegistryLimit LimitOf(const std::string& registry) const;
  std::int64_t Now() const;
  std::string LocalText(std::int64_t moment) const;

  ContactCache& cache_;
  const Settings& config_;
  const Clock& clock_;
  // Names this object's questions that hold a registry; the registries they hold.
  const std::string holder_;
  std::set<std::string> holding_;
};

}  // namespace tattlo
