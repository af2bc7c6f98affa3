// Relay discovery over header chains, with the reserved-address question answered by a
// loopback whois server and the cache in a temporary file.
#include "analysis/relay.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "app/report_state.h"
#include "config/settings.h"
#include "contacts/sqlite_db.h"
#include "contacts/tdm.h"
#include "investigate/investigator_host.h"
#include "support/fake_registries.h"
#include "support/recording_notifier.h"
#include "support/status_recorder.h"
#include "support/temp_dir.h"
#include "support/whois_test_server.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::RecordingNotifier;
using testing::StatusRecorder;
using testing::TempDir;
using testing::WhoisFixture;
using testing::WhoisTestServer;

TEST(ExtractIP, TakesTheFirstRunOfExactlyFourGroups) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"Received: from a.example (a.example [192.0.2.1])", "192.0.2.1"},
      {"from [203.0.113.7] by b", "203.0.113.7"},
      {"10.0.0.1", "10.0.0.1"},
      {"first 1.2.3.4 then 5.6.7.8", "1.2.3.4"},
      {"five groups 1.2.3.4.5 only", ""},
      {"five groups 1.2.3.4.5 then 6.7.8.9", "6.7.8.9"},
      {"trailing dot 1.2.3.4. only", ""},
      {"trailing dot 1.2.3.4. then 9.8.7.6;", "9.8.7.6"},
      {"two groups at the end 10.20", ""},
      {"three groups 10.20.30 x", ""},
      {"no check of values 999.1234.0.00099", "999.1234.0.00099"},
      {"double dot 1..2.3.4", ""},
      {"leading dot .1.2.3.4", "1.2.3.4"},
      {"id RAA14226 for <x@y>; 17:12:04 -0400", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ExtractIP(c.line), c.expected);
  }
}

TEST(ExtractIP, TakesIPv6LiteralsInTheFormsMailServersWrite) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      // RFC 5321 address literal, as Postfix and Sendmail write the sending host.
      {"Received: from mail-ej1-x62e.google.com (mail-ej1-x62e.google.com "
       "[IPv6:2a00:1450:4864:20::62e])",
       "2a00:1450:4864:20::62e"},
      {"Received: from relay.example.org (relay.example.org [IPv6:2A01:4F8:0:0:0:0:0:25]) by mx",
       "2a01:4f8::25"},
      {"Received: from h (h [ipv6:2a01:4f8::25])", "2a01:4f8::25"},
      // Exim: bracketed, with the port after the bracket.
      {"Received: from mail.example.de ([2a01:4f8:c17:3ab::1]:52314 helo=mail.example.de)",
       "2a01:4f8:c17:3ab::1"},
      {"Received: from [2a01:4f8:c17:3ab::1] (port=52314 helo=mail.example.de)",
       "2a01:4f8:c17:3ab::1"},
      // Exchange Online names both ends in parentheses: the sender comes first.
      {"Received: from AM6PR02MB4423.eurprd02.prod.outlook.com (2603:10a6:20b:6c::22) by "
       "DB9PR02MB7193.eurprd02.prod.outlook.com (2603:10a6:10:1f5::17) with Microsoft SMTP "
       "Server",
       "2603:10a6:20b:6c::22"},
      // Gmail: a full stop after the reverse name, and its internal "by" lines.
      {"Received: from mail-sor-f41.google.com (mail-sor-f41.google.com. "
       "[2607:f8b0:4864:20::a2e])",
       "2607:f8b0:4864:20::a2e"},
      {"Received: by 2002:a05:6a10:8e0b:b0:4a1:4c7e:5b4b with SMTP id h11csp1234pxw;",
       "2002:a05:6a10:8e0b:b0:4a1:4c7e:5b4b"},
      // qmail.
      {"Received: from unknown (HELO mail.example.com) (2001:470:1f0b:55::2)",
       "2001:470:1f0b:55::2"},
      // An IPv4 tail; a mapped address is its IPv4 address.
      {"Received: from h (h [IPv6:2001:470:1::198.51.100.7])", "2001:470:1::c633:6407"},
      {"Received: from h (h [IPv6:::ffff:198.51.100.7])", "198.51.100.7"},
      {"Received: from h (h [::FFFF:198.51.100.7])", "198.51.100.7"},
      // Whichever family comes first in the line.
      {"Received: from a (a [192.0.2.1]) by b (2001:470::1)", "192.0.2.1"},
      {"Received: from a (a [2001:470::1]) by b (192.0.2.1)", "2001:470::1"},
      // A zone ends the address; a trailing full stop is not part of it.
      {"from [fe80::1%eth0] by b", "fe80::1"},
      {"from 2001:470::7. by b", "2001:470::7"},
      // Not addresses: times, queue ids, punctuation, too many groups, prefixes.
      {"Received: by mx with SMTP; Tue, 8 Dec 2026 09:14:03 +0100", ""},
      {"Received: by mx (Postfix) id 4F3A2C0B12 for <a@b.example>; :: ;", ""},
      {"from 1:2:3:4:5:6:7:8:9 by b", ""},
      {"from host:2001:470::1 by b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ExtractIP(c.line), c.expected);
  }
}

// The X / Y / Z chain: X received by own host A, Y by own host B, Z by another server.
const Lines kChain = {
    "Received: from x.example (x.example [198.51.100.10])",
    "\tby mailhost.own.example with ESMTP; Tue, 8 Dec 2026 09:14:03 +0100",
    "Received: from y.example (y.example [198.51.100.20])",
    "\tby relay.own.example with ESMTP; Tue, 8 Dec 2026 09:14:02 +0100",
    "Received: from z.example (z.example [198.51.100.30])",
    "\tby mx.other.example with SMTP; Tue, 8 Dec 2026 09:14:01 +0100",
    "Subject: test",
    "",
    "body",
};

class RelayTest : public ::testing::Test {
 protected:
  // Each test gives its own last address part for the whois server.
  void Start(int last_part) {
    try {
      arin_ = std::make_unique<WhoisTestServer>("127.0.4." + std::to_string(last_part));
    } catch (const std::runtime_error& e) {
      GTEST_SKIP() << "the whois server needs port 43 on loopback: " << e.what();
    }
    arin_->DefaultAnswer(WhoisFixture("arin-abuse.txt"));
    config_.DefaultWhoisHost = arin_->Address();
  }

  std::string Relay(const Lines& lines) { return FindRelayIP(lines, config_, state_, dm_, host_); }
  void Reserve(const std::string& ip) { arin_->Answer(ip, WhoisFixture("arin-iana-reserved.txt")); }
  std::vector<std::string> Asked() const { return arin_->Questions(); }

  TempDir app_;
  TConfig config_{app_.Path()};
  ReportState state_;
  StatusRecorder report_status_;
  StatusRecorder status_;
  RecordingNotifier notifier_;
  OwnInvestigatorHost host_{config_, state_, report_status_, status_};
  TDM dm_{app_.Path(), notifier_, host_, TDM::DefaultClock(), app_.File(kCacheFileName)};
  std::unique_ptr<WhoisTestServer> arin_;
};

TEST_F(RelayTest, WalksDownTheOwnServersAndStopsBelowThem) {
  Start(1);
  if (!arin_) return;
  config_.PopMailHostList = "mailhost.own.example, relay.own.example";
  EXPECT_EQ(Relay(kChain), "198.51.100.20");
  EXPECT_EQ(Asked(), (std::vector<std::string>{"198.51.100.10", "198.51.100.20"}));
  EXPECT_TRUE(host_.Exists());

  config_.PopMailHostList = "";
  arin_->ClearQuestions();
  EXPECT_EQ(Relay(kChain), "198.51.100.30");
  EXPECT_EQ(Asked().size(), 3u);

  config_.PopMailHostList = "mailhost.own.example,relay.own.example";
  Reserve("198.51.100.10");
  Reserve("198.51.100.20");
  EXPECT_EQ(Relay(kChain), "");

  // An empty item ends the list: relay.own.example is not an own server here.
  // So Y's header leaves the chain and X stays the result.
  config_.PopMailHostList = "mailhost.own.example,,relay.own.example";
  arin_->Answer("198.51.100.10", WhoisFixture("arin-abuse.txt"));
  arin_->ClearQuestions();
  EXPECT_EQ(Relay(kChain), "198.51.100.10");
  EXPECT_EQ(Asked(), std::vector<std::string>{"198.51.100.10"});
}

TEST_F(RelayTest, KnownAddressesAreAcceptedWithoutAQuestion) {
  Start(2);
  if (!arin_) return;
  Reserve("198.51.100.10");
  Reserve("198.51.100.20");
  Reserve("198.51.100.30");
  config_.PopMailHostList = "mailhost.own.example,relay.own.example";
  state_.RelayIP = "198.51.100.20";
  EXPECT_EQ(Relay(kChain), "198.51.100.20");
  EXPECT_EQ(Asked(), std::vector<std::string>{"198.51.100.10"});

  // Cached: a row in IPList.
  state_.RelayIP.clear();
  {
    SqliteDb db(dm_.DatabasePath(), SqliteDb::Mode::kReadWriteCreate);
    db.Exec("INSERT INTO IPList (IP, Reports) VALUES ('198.51.100.10', 1)");
  }
  arin_->ClearQuestions();
  EXPECT_EQ(Relay(kChain), "198.51.100.10");
  EXPECT_EQ(Asked(), std::vector<std::string>{"198.51.100.20"});
}

TEST_F(RelayTest, TheByTestIsACaseSensitiveSubstringOfTabContinuations) {
  Start(3);
  if (!arin_) return;
  config_.PopMailHostList = "mailhost";
  // "by mailhost" matches "by mailhost.own.example"; capitals do not.
  EXPECT_EQ(Relay(kChain), "198.51.100.10");
  config_.PopMailHostList = "MAILHOST.OWN.EXAMPLE";
  EXPECT_EQ(Relay(kChain), "198.51.100.30");

  // Continuation lines that start with blanks are not joined (the RFC 5322 layout).
  const Lines trace = LoadLines(TATTLO_FIXTURES_DIR "/relay/rfc5322-trace.eml");
  config_.PopMailHostList = "example.net";
  EXPECT_EQ(Relay(trace), "198.51.100.3");
}

TEST_F(RelayTest, ReadsOnlyTheHeaders) {
  Start(4);
  if (!arin_) return;
  EXPECT_EQ(Relay({"", "Received: from a (a [192.0.2.1])"}), "");
  EXPECT_EQ(Relay({"   \t", "Received: from a (a [192.0.2.1])"}), "");
  EXPECT_TRUE(Asked().empty());
  EXPECT_FALSE(host_.Exists());

  // Five groups, a trailing dot and a partial number give no candidate.
  EXPECT_EQ(Relay({"Received: from a (a [192.0.2.1.5])", "Received: from b [192.0.2.2.]",
                   "Received: from c [192.0.2]"}),
            "");
  EXPECT_TRUE(Asked().empty());
  EXPECT_TRUE(host_.Exists());
  // "Received:" needs its blank; the header is found anywhere in the line.
  EXPECT_EQ(Relay({"Received:from a [192.0.2.9]", "X-Received: from b [192.0.2.10]"}),
            "192.0.2.10");
}

TEST_F(RelayTest, AnXTraceLineCountsOnlyWhileNothingIsAccepted) {
  Start(5);
  if (!arin_) return;
  const Lines webmail = LoadLines(TATTLO_FIXTURES_DIR "/relay/webmail-xtrace.eml");
  config_.PopMailHostList = "mail.user.example";
  EXPECT_EQ(Relay(webmail), "198.51.100.80");

  config_.PopMailHostList = "";
  Reserve("10.20.30.40");
  EXPECT_EQ(Relay(webmail), "198.51.100.80");
  Reserve("198.51.100.80");
  EXPECT_EQ(Relay(webmail), "192.0.2.211");
}

TEST_F(RelayTest, AFailedWhoisQuestionAcceptsTheCandidate) {
  Start(6);
  if (!arin_) return;
  config_.DefaultWhoisHost = "127.0.4.199";  // nobody listens there
  EXPECT_EQ(Relay(kChain), "198.51.100.30");
  EXPECT_EQ(status_.Last(), "Socket Error # 10061\r\nConnection refused.");
}

TEST_F(RelayTest, FindsTheRelayOfRealMessages) {
  Start(7);
  if (!arin_) return;
  const Lines chain = LoadLines(TATTLO_FIXTURES_DIR "/relay/isp-chain.eml");
  config_.PopMailHostList = "pop.isp.example,mx.isp.example";
  EXPECT_EQ(Relay(chain), "203.0.113.77");
  config_.PopMailHostList = "";
  EXPECT_EQ(Relay(chain), "198.51.100.200");  // the body's Received line is never read

  const std::string examples = "/usr/share/doc/spamassassin/examples/";
  if (!FileExists(examples + "sample-nonspam.txt")) {
    GTEST_SKIP() << "SpamAssassin's sample messages are not installed (Debian spamassassin)";
  }
  const Lines nonspam = LoadLines(examples + "sample-nonspam.txt");
  config_.PopMailHostList = "mail.netnoteinc.com";
  EXPECT_EQ(Relay(nonspam), "199.172.62.20");
  config_.PopMailHostList = "";
  EXPECT_EQ(Relay(nonspam), "208.192.102.193");
  // The GTUBE sample has no Received: header at all.
  EXPECT_EQ(Relay(LoadLines(examples + "sample-spam.txt")), "");
}

// The X / Y / Z chain again with IPv6 senders written in three styles.
const Lines kChain6 = {
    "Received: from x.example (x.example [IPv6:2a01:4f8:c17:3ab::10])",
    "\tby mailhost.own.example with ESMTPS; Tue, 8 Dec 2026 09:14:03 +0100",
    "Received: from y.example ([2A01:4F8:C17:3AB:0:0:0:20]:41234 helo=y.example)",
    "\tby relay.own.example with esmtps; Tue, 8 Dec 2026 09:14:02 +0100",
    "Received: from z.example (2a01:4f8:c17:3ab::30)",
    "\tby mx.other.example with SMTP; Tue, 8 Dec 2026 09:14:01 +0100",
    "",
};

TEST_F(RelayTest, IPv6ChainsWalkTheOwnServersAsIPv4Ones) {
  Start(20);
  if (!arin_) return;
  config_.PopMailHostList = "mailhost.own.example, relay.own.example";
  EXPECT_EQ(Relay(kChain6), "2a01:4f8:c17:3ab::20");
  // The registry is asked with the canonical form.
  EXPECT_EQ(Asked(), (std::vector<std::string>{"2a01:4f8:c17:3ab::10", "2a01:4f8:c17:3ab::20"}));

  config_.PopMailHostList = "";
  EXPECT_EQ(Relay(kChain6), "2a01:4f8:c17:3ab::30");

  // Held by IANA by the registry's word, as for IPv4.
  config_.PopMailHostList = "mailhost.own.example,relay.own.example";
  Reserve("2a01:4f8:c17:3ab::10");
  Reserve("2a01:4f8:c17:3ab::20");
  EXPECT_EQ(Relay(kChain6), "");

  // A row of the cache under the canonical form accepts the address however it is written.
  {
    SqliteDb db(dm_.DatabasePath(), SqliteDb::Mode::kReadWriteCreate);
    db.Exec("INSERT INTO IPList (IP, Reports) VALUES ('2a01:4f8:c17:3ab::20', 1)");
  }
  arin_->ClearQuestions();
  EXPECT_EQ(Relay(kChain6), "2a01:4f8:c17:3ab::20");
  EXPECT_EQ(Asked(), std::vector<std::string>{"2a01:4f8:c17:3ab::10"});
}

TEST_F(RelayTest, ReservedIPv6SpaceIsPassedOverWithoutAQuestion) {
  Start(21);
  if (!arin_) return;
  const Lines lines = {
      "Received: from x (x [IPv6:2a01:4f8:c17:3ab::10]) by mx.own.example",
      "Received: from y (y [IPv6:fd12:3456:789a::20]) by y",  // unique local
      "Received: from z (z [IPv6:fe80::1:30]) by z",          // link local
      "Received: from w (w [IPv6:2001:db8::40]) by w",        // documentation
      "Received: from v (v [IPv6:::1]) by v",                 // loopback
      "",
  };
  EXPECT_EQ(Relay(lines), "2a01:4f8:c17:3ab::10");
  EXPECT_EQ(Asked(), std::vector<std::string>{"2a01:4f8:c17:3ab::10"});

  // A mapped address is its IPv4 address: asked, reported and cached as the dotted quad.
  arin_->ClearQuestions();
  Reserve("10.1.2.3");
  EXPECT_EQ(Relay({"Received: from a (a [IPv6:::ffff:198.51.100.9]) by b",
                   "Received: from c (c [IPv6:::ffff:10.1.2.3]) by d", ""}),
            "198.51.100.9");
  EXPECT_EQ(Asked(), (std::vector<std::string>{"198.51.100.9", "10.1.2.3"}));
}

}  // namespace
}  // namespace tattlo
