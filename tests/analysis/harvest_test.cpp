// Harvesting complaint addresses from whois answers.
#include "analysis/harvest.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "text/text.h"

namespace tattlo {
namespace {

using testing::TempDir;

TEST(ExtractEmail, TakesTheLastCompleteTokenOfALine) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"abuse-mailbox:  abuse@example.net", "abuse@example.net"},
      {"two: first@a.example second@b.example", "second@b.example"},
      {"second@b.example and then nothing", "second@b.example"},
      {"john doe <john.doe@mail.example.org>", "john.doe@mail.example.org"},
      {"send reports to abuse@provider.example.", "abuse@provider.example"},
      {"dash at the end noc@provider.example-", "noc@provider.example"},
      {"both noc@provider.example-.", "noc@provider.example"},
      {"plus john+spam@example.com", "spam@example.com"},
      {"literal abuse@[192.0.2.1]", ""},
      {"capitals split: Abuse@Example.com", ""},
      {"under_score ok_local@dom_ain.example", "ok_local@dom"},
      {"double at a@@b.example", ""},
      {"a@b@c.example", "a@b"},
      {"ends in a mailbox and a full stop: noc@.", ""},
      {"hyphen only noc@-", ""},
      {"no address here", ""},
      {"", ""},
      {"@example.com", ""},
      {"high bytes caf\xe9@example.com", ""},
      {"high bytes caf\xe9 x@example.com", "x@example.com"},
      {"quoted \"abuse@example.com\"", "abuse@example.com"},
      {"tab\tnoc@example.org\t", "noc@example.org"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ExtractEmail(c.line), c.expected);
  }
}

// Each test gets its own TempDir, whose path HarvestEmails receives as the folder of the exclusion
// files.
class HarvestTest : public ::testing::Test {
 protected:
  std::string Harvest(const std::string& list, const std::string& answer, bool strict,
                      std::uint16_t level) {
    return HarvestEmails(app_.Path(), list, answer, strict, level);
  }
  TempDir app_;
};

TEST_F(HarvestTest, StrictFilterKeepsContactLinesBelowLevelTwo) {
  const std::string answer =
      "abuse-mailbox: abuse@isp.example\n"
      "notify: notify@isp.example\n"
      "changed: changed@isp.example 20030507\n";
  // Strict at levels 0 and 1 keeps only the abuse-mailbox line; level 2 and up, or strict off,
  // keeps every line with an address, in answer order.
  EXPECT_EQ(Harvest("", answer, true, 0), "abuse@isp.example");
  EXPECT_EQ(Harvest("", answer, true, 1), "abuse@isp.example");
  EXPECT_EQ(Harvest("", answer, true, 2),
            "abuse@isp.example,notify@isp.example,changed@isp.example");
  EXPECT_EQ(Harvest("", answer, true, 65535),
            "abuse@isp.example,notify@isp.example,changed@isp.example");
  EXPECT_EQ(Harvest("", answer, false, 0),
            "abuse@isp.example,notify@isp.example,changed@isp.example");
}

TEST_F(HarvestTest, KeywordsAreFoundAfterLowerCasing) {
  const std::string answer =
      "OrgTechEmail:  IOC@Example.com\r\n"
      "Abuse-Mailbox: Report@Example.com\r\n"
      "e-mail:         hostmaster@nic.example\r\n"
      "remarks: Security issues to cert@example.org\r\n"
      "OrgName: nobody@example.com\r\n"
      "Email : spaced@example.com\r\n";
  // Mixed-case keywords and addresses come back lower-cased; the OrgName line, and "Email :" with
  // a blank before the colon, are not taken in strict mode.
  EXPECT_EQ(Harvest("", answer, true, 0),
            "ioc@example.com,report@example.com,hostmaster@nic.example,cert@example.org");
}

TEST_F(HarvestTest, AppendsToTheListWithoutDuplicatesOrReordering) {
  const std::string answer = "abuse: b@x.example\nabuse: a@x.example\nabuse: b@x.example\n";
  EXPECT_EQ(Harvest("z@x.example", answer, true, 0), "z@x.example,b@x.example,a@x.example");
  const std::string once = Harvest("", answer, true, 0);
  EXPECT_EQ(Harvest(once, answer, true, 0), once);
  // The test is a substring test on the whole list: a shorter domain that is a prefix of a
  // listed one is taken as already there.
  EXPECT_EQ(Harvest("abuse@provider.example.net", "abuse: abuse@provider.example\n", true, 0),
            "abuse@provider.example.net");
  // An answer without addresses leaves the list as it was given.
  EXPECT_EQ(Harvest("keep@x.example", "no addresses\n", true, 0), "keep@x.example");
}

TEST_F(HarvestTest, ExclusionListsAreReadAfreshAndMatchedAsText) {
  const std::string answer =
      "abuse: use@provider.example\n"
      "abuse: abuse@provider.example\n"
      "abuse: other@provider.example\n"
      "abuse: noc@blocked.example\n"
      "abuse: caps@listed.example\n";
  EXPECT_EQ(Harvest("", answer, true, 0),
            "use@provider.example,abuse@provider.example,other@provider.example,"
            "noc@blocked.example,caps@listed.example");

  // The blacklist has CR LF lines and the blocklist a lone LF line; later rewrites change the
  // result, so both are read on every call.
  app_.Write(kBlacklistFileName, "abuse@provider.example\r\nCAPS@LISTED.EXAMPLE\r\n");
  app_.Write(kBlocklistFileName, "noc@blocked.example\n");
  // A listed address excludes every address that is part of it; capitals in the list do not
  // match the lower-cased candidates.
  EXPECT_EQ(Harvest("", answer, true, 0), "other@provider.example,caps@listed.example");

  app_.Write(kBlacklistFileName, "");
  EXPECT_EQ(Harvest("", answer, true, 0),
            "use@provider.example,abuse@provider.example,other@provider.example,"
            "caps@listed.example");
}

TEST_F(HarvestTest, HandlesEveryLineEndOfRealAnswers) {
  // A lone CR, a CR LF and a last line without a break each end one line.
  EXPECT_EQ(Harvest("", "abuse: a@x.example\rabuse: b@x.example\r\nabuse: c@x.example", true, 0),
            "a@x.example,b@x.example,c@x.example");
}

// The duplicate test is a substring test of the whole list text, answered for all lines at
// once. Random answers over a tiny alphabet are full of addresses that are parts of others
// (shorter mailboxes, shorter domains, repeats); the result must be what testing each
// candidate against the list as it grows gives.
TEST_F(HarvestTest, ManyAddressesGiveWhatTheTextTestGives) {
  // A fixed seed makes every run draw the same 200 answers; next reduces the higher bits of the
  // step's result modulo bound.
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  const auto word = [&](std::uint32_t longest) {
    std::string w;
    // Each word has one to `longest` characters drawn from a, b, '.', '-' and '_', so tokens often
    // share prefixes and suffixes.
    for (std::uint32_t n = 1 + next(longest); n > 0; --n) w += "ab.-_"[next(5)];
    return w;
  };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::string answer;
    for (int line = static_cast<int>(next(60)); line > 0; --line) {
      // About one line in four is a remarks line, which the strict filter drops because it lacks
      // "abuse".
      answer += next(4) == 0 ? "remarks: " : "abuse-mailbox: ";
      answer += word(4) + "@" + word(5);
      if (next(3) == 0) answer += " and " + word(3) + "@" + word(3) + ".";
      answer += "\n";
    }
    const std::string list = next(2) ? word(3) + "@" + word(4) + ",x" + word(2) + "@b" : "";
    // "B@A" has capitals and can never match a lower-cased candidate, so only the random second
    // entry can exclude anything.
    app_.Write(kBlacklistFileName, next(2) ? "B@A\r\n" + word(3) + "@" + word(3) + "\r\n" : "");
    const bool strict = next(2) == 0;
    // The reference: each candidate tested against the texts as they stand at its turn.
    const std::string blacklist = testing::ReadFile(app_.File(kBlacklistFileName));
    std::string expected = list;
    for (const std::string& raw : SplitLines(answer)) {
      const std::string lower = LowerCased(raw);
      if (strict && lower.find("abuse") == std::string::npos) continue;
      const std::string candidate = ExtractEmail(lower);
      // Each candidate is looked up as a substring of the list built so far and of the blacklist
      // in its CR LF list form.
      if (candidate.empty() || expected.find(candidate) != std::string::npos ||
          ListTextOf(blacklist).find(candidate) != std::string::npos) {
        continue;
      }
      expected = JoinList(expected, ",", candidate);
    }
    // Level 0 is used throughout; the answer is printed on failure to show the input that was
    // drawn.
    EXPECT_EQ(Harvest(list, answer, strict, 0), expected) << answer;
  }
}

}  // namespace
}  // namespace tattlo
