// The whois servers of the registries and of the abuse-contact service, each a loopback
// whois server on an address of its own (prefix + 1..7, port 43), with one journal of the
// questions in the order they arrived.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/whois_test_server.h"

namespace tattlo {
class Settings;
}

namespace tattlo::testing {

struct FakeRegistries {
  // `prefix` is the first three parts of the addresses with the dot, e.g. "127.4.12.".
  explicit FakeRegistries(const std::string& prefix);

  // Points the settings' whois hosts at these servers.
  void Configure(Settings& config) const;
  // The registries' questions in the order they arrived, then the abuse-contact service's:
  // a search asks that service beside the registries, so its place among them varies.
  std::vector<std::string> Questions() const;

  WhoisJournal journal;
  WhoisTestServer arin, ripe, apnic, jpnic, lacnic, brazil, abuse;
};

// The text of tests/fixtures/whois/<name>.
std::string WhoisFixture(const std::string& name);

// Replaces every occurrence of `from` in `text`.
std::string Replaced(std::string text, const std::string& from, const std::string& to);

}  // namespace tattlo::testing
