// Message-IDs: the random part's form and the domain taken from the sender address.
#include "mail/message_id.h"

#include <gtest/gtest.h>

#include <set>

namespace tattlo {
namespace {

// "<" + 32 lower-case hex digits + "@example.org>".
bool HasTheForm(const std::string& id) {
  // The size is 1 + 32 + 13 = 46: the '<', 32 digits, and the 13 characters of "@example.org>".
  if (id.size() != 1 + 32 + 13 || id[0] != '<' || !id.ends_with("@example.org>")) return false;
  // Positions 1 to 32 must each be a lower-case hex digit; upper case fails.
  for (size_t i = 1; i <= 32; ++i) {
    if (std::string_view("0123456789abcdef").find(id[i]) == std::string_view::npos) return false;
  }
  return true;
}

TEST(MessageIdTest, RandomDigitsAtTheSendersDomain) {
  std::set<std::string> ids;
  for (int n = 0; n < 100; ++n) {
    const std::string id = NewMessageId("reporter@example.org");
    EXPECT_TRUE(HasTheForm(id)) << id;
    ids.insert(id);
  }
  // All 100 calls gave different ids.
  EXPECT_EQ(ids.size(), 100u);
}

TEST(MessageIdTest, DomainThatCannotStandInAMessageIdBecomesLocalhost) {
  struct Case {
    const char* address;
    const char* domain;
  };
  for (const Case& c :
       {Case{"reporter@mail.example.org", "mail.example.org"}, Case{"a@b@c.example", "c.example"},
        Case{"reporter@[192.0.2.1]", "[192.0.2.1]"}, Case{"reporter", "localhost"},
        Case{"reporter@", "localhost"}, Case{"reporter@bad domain.example", "localhost"},
        Case{"reporter@exa..mple", "localhost"}, Case{"reporter@example.org>", "localhost"},
        Case{"reporter@[1.2.3.4", "localhost"}, Case{"", "localhost"}}) {
    EXPECT_EQ(MessageIdDomain(c.address), c.domain) << c.address;
  }
}

}  // namespace
}  // namespace tattlo
