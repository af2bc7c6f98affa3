// The registries' whois servers for tests.
#include "support/fake_registries.h"

#include <algorithm>

#include "config/settings.h"
#include "support/temp_dir.h"

namespace tattlo::testing {

FakeRegistries::FakeRegistries(const std::string& prefix)
    : arin(prefix + "1", 43, &journal, "arin"),
      ripe(prefix + "2", 43, &journal, "ripe"),
      apnic(prefix + "3", 43, &journal, "apnic"),
      jpnic(prefix + "4", 43, &journal, "jpnic"),
      lacnic(prefix + "5", 43, &journal, "lacnic"),
      brazil(prefix + "6", 43, &journal, "brazil"),
      abuse(prefix + "7", 43, &journal, "abuse") {}

void FakeRegistries::Configure(Settings& config) const {
  config.DefaultWhoisHost = arin.Address();
  config.RipeWhoisHost = ripe.Address();
  config.ApnicWhoisHost = apnic.Address();
  config.JpnicWhoisHost = jpnic.Address();
  config.LacnicWhoisHost = lacnic.Address();
  config.BrazilWhoisHost = brazil.Address();
  config.AbuseWhoisHost = abuse.Address();
}

std::vector<std::string> FakeRegistries::Questions() const {
  std::vector<std::string> questions = journal.Entries();
  // stable_partition moves entries starting with "abuse: " to the end while keeping the arrival
  // order inside both groups.
  std::stable_partition(questions.begin(), questions.end(), [](const std::string& question) {
    return question.rfind("abuse: ", 0) != 0;
  });
  return questions;
}

std::string WhoisFixture(const std::string& name) {
  return ReadFile(std::string(TATTLO_FIXTURES_DIR) + "/whois/" + name);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a `to` containing `from` is not replaced again:
  // "a" to "aa" in "aa" gives "aaaa".
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

}  // namespace tattlo::testing
