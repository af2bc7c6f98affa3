// Message-IDs: the random part's form and the domain taken from the sender address.
#include "mail/message_id.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace tattlo {
namespace {

TEST(MessageIdTest, RandomDigitsAtTheSendersDomain) {
  const std::regex form("<[0-9a-f]{32}@example\\.org>");
  std::set<std::string> ids;
  for (int n = 0; n < 100; ++n) {
    const std::string id = NewMessageId("reporter@example.org");
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    ids.insert(id);
  }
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
