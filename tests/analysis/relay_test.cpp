// Relay discovery over header chains, with the reserved-address question answered by a
// loopback whois server and the cache in a temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "config/settings.h"
#include "contacts/contact_cache.h"
#include "contacts/relay_checks.h"
#include "contacts/sqlite_db.h"
#include "investigate/investigation.h"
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
    "Received: from x.example (x.example [185.234.72.10])",
    "\tby mailhost.own.example with ESMTP; Tue, 8 Dec 2026 09:14:03 +0100",
    "Received: from y.example (y.example [185.234.72.20])",
    "\tby relay.own.example with ESMTP; Tue, 8 Dec 2026 09:14:02 +0100",
    "Received: from z.example (z.example [185.234.72.30])",
    "\tby mx.other.example with SMTP; Tue, 8 Dec 2026 09:14:01 +0100",
    "Subject: test",
    "",
    "body",
};

class SettableClock : public Clock {
 public:
  LocalDateTime Now() const override { return now; }
  LocalDateTime now{std::chrono::year_month_day(std::chrono::year(2026), std::chrono::December,
                                                std::chrono::day(12))};
};

class RelayTest : public ::testing::Test {
 protected:
  RelayTest() { investigation_.SetStatusLine(status_); }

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

  std::string Relay(const Lines& lines) {
    return TextOf(FindRelayIP(lines, config_, last_relay_, contact_cache_, investigation_));
  }
  std::string RelayOf(const std::string& text) {
    return TextOf(
        FindRelayIP(std::string_view(text), config_, last_relay_, contact_cache_, investigation_));
  }
  void Reserve(const std::string& ip) { arin_->Answer(ip, WhoisFixture("arin-iana-reserved.txt")); }
  std::vector<std::string> Asked() const { return arin_->Questions(); }
  // Forgets what the registry said, so every candidate is asked again.
  void ForgetChecks() {
    SqliteDb db(contact_cache_.DatabasePath(), SqliteDb::Mode::kReadWriteCreate);
    db.Exec("DELETE FROM PublicIP");
    arin_->ClearQuestions();
  }

  TempDir app_;
  Settings config_{app_.Path()};
  std::string last_relay_;  // the relay found last
  StatusRecorder report_status_;
  StatusRecorder status_;
  RecordingNotifier notifier_;
  SettableClock clock_;
  Investigation investigation_{config_, report_status_};
  ContactCache contact_cache_{app_.Path(), notifier_, investigation_, clock_,
                              app_.File(kCacheFileName)};
  std::unique_ptr<WhoisTestServer> arin_;
};

TEST_F(RelayTest, WalksDownTheOwnServersAndStopsBelowThem) {
  Start(1);
  if (!arin_) return;
  config_.PopMailHostList = "mailhost.own.example, relay.own.example";
  EXPECT_EQ(Relay(kChain), "185.234.72.20");
  EXPECT_EQ(Asked(), (std::vector<std::string>{"185.234.72.10", "185.234.72.20"}));

  // Without own servers set, those of the top field's writer and its registered domain
  // (mailhost.own.example, own.example): the same walk.
  config_.PopMailHostList = "";
  ForgetChecks();
  EXPECT_EQ(Relay(kChain), "185.234.72.20");
  EXPECT_EQ(Asked().size(), 2u);

  config_.PopMailHostList = "mailhost.own.example,relay.own.example";
  ForgetChecks();
  Reserve("185.234.72.10");
  Reserve("185.234.72.20");
  EXPECT_EQ(Relay(kChain), "");

  // An empty item ends the list: relay.own.example is not an own server here.
  // So Y's header leaves the chain and X stays the result.
  config_.PopMailHostList = "mailhost.own.example,,relay.own.example";
  arin_->Answer("185.234.72.10", WhoisFixture("arin-abuse.txt"));
  arin_->ClearQuestions();
  EXPECT_EQ(Relay(kChain), "185.234.72.10");
  EXPECT_EQ(Asked(), std::vector<std::string>{"185.234.72.10"});
}

TEST_F(RelayTest, KnownAddressesAreAcceptedWithoutAQuestion) {
  Start(2);
  if (!arin_) return;
  Reserve("185.234.72.10");
  Reserve("185.234.72.20");
  Reserve("185.234.72.30");
  config_.PopMailHostList = "mailhost.own.example,relay.own.example";
  last_relay_ = "185.234.72.20";
  EXPECT_EQ(Relay(kChain), "185.234.72.20");
  EXPECT_EQ(Asked(), std::vector<std::string>{"185.234.72.10"});

  // Cached: a row in IPList.
  last_relay_.clear();
  {
    SqliteDb db(contact_cache_.DatabasePath(), SqliteDb::Mode::kReadWriteCreate);
    db.Exec("INSERT INTO IPList (IP, Reports) VALUES ('185.234.72.10', 1)");
  }
  arin_->ClearQuestions();
  EXPECT_EQ(Relay(kChain), "185.234.72.10");
  EXPECT_EQ(Asked(), std::vector<std::string>{"185.234.72.20"});
}

TEST_F(RelayTest, WhatTheRegistrySaidIsNotPublicIsAskedAgainOnlyAfterThirtyDays) {
  Start(8);
  if (!arin_) return;
  config_.PopMailHostList = "mailhost.own.example, relay.own.example";
  EXPECT_EQ(Relay(kChain), "185.234.72.20");
  EXPECT_EQ(Asked().size(), 2u);
  // A bulk run of many messages through the same servers asks nothing more.
  arin_->ClearQuestions();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Relay(kChain), "185.234.72.20");
  EXPECT_TRUE(Asked().empty());

  clock_.now.date = AddDays(clock_.now.date, 29);
  EXPECT_EQ(Relay(kChain), "185.234.72.20");
  EXPECT_TRUE(Asked().empty());
  clock_.now.date = AddDays(clock_.now.date, 1);
  EXPECT_EQ(Relay(kChain), "185.234.72.20");
  EXPECT_EQ(Asked().size(), 2u);

  // A held-by-IANA answer and a failed question are never remembered as public.
  arin_->ClearQuestions();
  ForgetChecks();
  Reserve("185.234.72.10");
  EXPECT_EQ(Relay(kChain), "185.234.72.20");
  EXPECT_EQ(Relay(kChain), "185.234.72.20");
  EXPECT_EQ(Asked(), (std::vector<std::string>{"185.234.72.10", "185.234.72.20", "185.234.72.10"}));
  ForgetChecks();
  config_.DefaultWhoisHost = "127.0.4.198";  // nobody listens there
  EXPECT_EQ(Relay(kChain), "185.234.72.20");
  config_.DefaultWhoisHost = arin_->Address();
  EXPECT_EQ(Relay(kChain), "185.234.72.20");
  EXPECT_EQ(Asked().size(), 2u);
}

TEST_F(RelayTest, ReservedAddressesArePassedOverWithoutAQuestion) {
  Start(9);
  if (!arin_) return;
  const char* reserved[] = {"10.1.2.3",    "172.16.0.9", "192.168.1.1",    "127.0.0.1",
                            "169.254.3.4", "100.64.0.1", "192.0.2.9",      "198.51.100.7",
                            "203.0.113.5", "198.18.0.1", "192.0.0.8",      "0.1.2.3",
                            "224.0.0.251", "240.0.0.1",  "255.255.255.255"};
  for (const char* address : reserved) {
    SCOPED_TRACE(address);
    EXPECT_EQ(RelayOf(std::string("Received: from a (a [") + address + "]) by b\r\n\r\n"), "");
  }
  EXPECT_TRUE(Asked().empty());
  // Just outside the ranges is public, and asked.
  const char* public_addresses[] = {"100.128.0.1", "172.32.0.1", "198.20.0.1", "11.0.0.1"};
  for (const char* address : public_addresses) {
    SCOPED_TRACE(address);
    EXPECT_EQ(RelayOf(std::string("Received: from a (a [") + address + "]) by b\r\n\r\n"), address);
  }
  EXPECT_EQ(Asked().size(), 4u);
}

// The own-server test: "by", any run of blanks, tabs and line breaks, then the host as a
// whole name in any letter case.
TEST_F(RelayTest, OwnServersAreWholeNamesInAnyCaseAcrossFolds) {
  Start(3);
  if (!arin_) return;
  // "mailhost" is not "mailhost.own.example": no own server in the chain, the lowest counts.
  config_.PopMailHostList = "mailhost";
  EXPECT_EQ(Relay(kChain), "185.234.72.30");
  config_.PopMailHostList = "MAILHOST.OWN.EXAMPLE";
  EXPECT_EQ(Relay(kChain), "185.234.72.10");
  // A leading dot names every host of a domain.
  config_.PopMailHostList = ".own.example";
  EXPECT_EQ(Relay(kChain), "185.234.72.20");

  // Continuation lines that start with blanks belong to their field (RFC 5322 A.4).
  const Lines trace = LoadLines(TATTLO_FIXTURES_DIR "/relay/rfc5322-trace.eml");
  config_.PopMailHostList = "example.net";
  EXPECT_EQ(Relay(trace), "5.188.10.45");
}

// The faults that sent reports to the wrong network, each in its smallest message.
TEST_F(RelayTest, RealWorldFoldsAndFormsGiveTheRightRelay) {
  Start(10);
  if (!arin_) return;
  struct Case {
    const char* what;
    const char* own;
    const char* message;
    const char* relay;
  };
  const Case cases[] = {
      {"a fold between by and the host name", "dogma.example.org",
       "Received: from mail.example.com (mail.example.com [66.187.233.211]) by\r\n"
       "    dogma.example.org (8.11.6/8.11.6) with ESMTP id g7MC9xZ12345\r\n"
       "Received: from a (a [91.215.85.9]) by mail.example.com\r\n\r\n",
       "66.187.233.211"},
      {"the connecting address on a continuation line", "mx.example.net",
       "Received: from helo.name\r\n"
       "\t(rdns.example.org [185.234.72.7]) by mx.example.net (Postfix) with ESMTP\r\n"
       "Received: from b (b [91.215.85.9]) by helo.name\r\n\r\n",
       "185.234.72.7"},
      {"continuation lines indented with blanks (qmail)", "mx.example.net",
       "Received: from unknown (HELO x) (185.234.72.8)\n  by mx.example.net with SMTP\n"
       "Received: from c (c [91.215.85.9])\n  by other.example with SMTP\n\n",
       "185.234.72.8"},
      {"a HELO name that is itself an address", "mx.example.org",
       "Received: from 200.217.214.18 ([200.48.181.66]) by mx.example.org\r\n\r\n",
       "200.48.181.66"},
      {"a HELO name of the own server beside another reverse name", "mx.own.example",
       "Received: from mx.own.example (evil.example [185.234.72.5]) by mx.own.example\r\n\r\n",
       "185.234.72.5"},
      {"an own server named as a part of a longer name", "localhost, mx.isp.example",
       "Received: from mx.isp.example [185.234.72.40]\r\n"
       "\tby localhost with POP3 (fetchmail-6.4.37) for <u@localhost> (single-drop)\r\n"
       "Received: from spam.example (spam.example [185.234.72.41])\r\n"
       "\tby mx.isp.example (Postfix) with ESMTP id 1\r\n"
       "Received: from x (x [91.215.85.42]) by localhost.localdomain with SMTP\r\n\r\n",
       "185.234.72.41"},
      {"X-Received and other fields that mention Received", "mx.google.com",
       "Delivered-To: u@example.com\r\n"
       "Received: by 2002:a05:6a10:8e0b:b0:4a1:4c7e:5b4b with SMTP id h11csp1234pxw;\r\n"
       "        Tue, 8 Dec 2026 01:02:03 -0800 (PST)\r\n"
       "X-Received: by 2002:a17:906:1c0e:b0:9a1:f1b2:5c1d with SMTP id l14mr1;\r\n"
       "        Tue, 8 Dec 2026 01:02:03 -0800 (PST)\r\n"
       "X-ME-Received: <xme:abc> from 91.215.85.50\r\n"
       "X-Note: Received: from 91.215.85.51 by mx.google.com\r\n"
       "Received: from mail-sor-f41.example.com (mail-sor-f41.example.com. [209.85.220.41])\r\n"
       "        by mx.google.com with SMTPS id x12sor;\r\n"
       "        Tue, 8 Dec 2026 01:02:02 -0800 (PST)\r\n"
       "Received: from origin (origin [91.215.85.52]) by mail-sor-f41.example.com\r\n\r\n",
       "209.85.220.41"},
      {"the field name in another letter case", "mx.example.net",
       "RECEIVED: from a (a [185.234.72.60]) by mx.example.net\r\n\r\n", "185.234.72.60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config_.PopMailHostList = c.own;
    EXPECT_EQ(RelayOf(std::string(c.message)), c.relay);
  }
}

TEST_F(RelayTest, AMessageThatNeverLeftTheOwnServersHasNoRelay) {
  Start(11);
  if (!arin_) return;
  config_.PopMailHostList = "own.example.org, localhost";
  // Fetched from the own mailbox, written by a local user: no connection from outside.
  const std::string local =
      "Received: from own.example.org [212.17.35.15]\r\n"
      "\tby localhost with IMAP (fetchmail-5.9.0) for user@localhost (single-drop)\r\n"
      "Received: from own.example.org (own.example.org [212.17.35.15])\r\n"
      "\tby own.example.org (8.12.6/8.12.6) with ESMTP id g9\r\n"
      "Received: (from user@localhost)\r\n\tby own.example.org (8.12.6/8.12.6/Submit) id g8\r\n"
      "Subject: note to self\r\n\r\nbody\r\n";
  EXPECT_EQ(RelayOf(local), "");
  EXPECT_TRUE(Asked().empty());
}

TEST_F(RelayTest, ReadsOnlyTheHeaders) {
  Start(4);
  if (!arin_) return;
  EXPECT_EQ(Relay({"", "Received: from a (a [185.234.72.1])"}), "");
  EXPECT_EQ(Relay({"   \t", "Received: from a (a [185.234.72.1])"}), "");
  EXPECT_TRUE(Asked().empty());

  // Five groups, a trailing dot, a partial number, values over 255 and malformed IPv6
  // literals give no candidate; nor does the IPv4 tail of a malformed literal.
  EXPECT_EQ(
      Relay({"Received: from a (a [185.234.72.1.5]) by x", "Received: from b [185.234.72.2.] by x",
             "Received: from c [185.234.72] by x", "Received: from d (d [999.999.999.999]) by x",
             "Received: from e (e [IPv6:2001:470:0:0:0:0:0:45.33.1.1]) by x",
             "Received: from f (f [IPv6:2001:470::45.33.1.256]) by x"}),
      "");
  EXPECT_TRUE(Asked().empty());
  // The field name is "Received", with or without a blank after the colon.
  EXPECT_EQ(Relay({"Received:from a [185.234.72.9] by x", "X-Received: from b [185.234.72.10]"}),
            "185.234.72.9");
}

TEST_F(RelayTest, AnXTraceLineCountsOnlyWhileNothingIsAccepted) {
  Start(5);
  if (!arin_) return;
  const Lines webmail = LoadLines(TATTLO_FIXTURES_DIR "/relay/webmail-xtrace.eml");
  config_.PopMailHostList = "mail.user.example";
  EXPECT_EQ(Relay(webmail), "185.234.72.80");

  // A list naming none of the message's servers: every field is read.
  config_.PopMailHostList = "nobody.example";
  EXPECT_EQ(Relay(webmail), "185.234.72.80");
  ForgetChecks();
  Reserve("185.234.72.80");
  EXPECT_EQ(Relay(webmail), "37.120.1.211");
  // The private hop is never asked about.
  EXPECT_EQ(Asked(), (std::vector<std::string>{"185.234.72.80", "37.120.1.211"}));
}

TEST_F(RelayTest, AFailedWhoisQuestionAcceptsTheCandidate) {
  Start(6);
  if (!arin_) return;
  config_.DefaultWhoisHost = "127.0.4.199";  // nobody listens there
  config_.PopMailHostList = "nobody.example";
  EXPECT_EQ(Relay(kChain), "185.234.72.30");
  EXPECT_EQ(status_.Last(), "127.0.4.199:43 refused the connection.");
}

TEST_F(RelayTest, FindsTheRelayOfRealMessages) {
  Start(7);
  if (!arin_) return;
  const Lines chain = LoadLines(TATTLO_FIXTURES_DIR "/relay/isp-chain.eml");
  config_.PopMailHostList = "pop.isp.example,mx.isp.example";
  EXPECT_EQ(Relay(chain), "91.215.85.77");
  config_.PopMailHostList = "nobody.example";
  EXPECT_EQ(Relay(chain), "45.95.147.200");  // the body's Received line is never read
  config_.PopMailHostList = "";              // inferred: pop.isp.example, isp.example
  EXPECT_EQ(Relay(chain), "91.215.85.77");

  const std::string examples = "/usr/share/doc/spamassassin/examples/";
  if (!FileExists(examples + "sample-nonspam.txt")) {
    GTEST_SKIP() << "SpamAssassin's sample messages are not installed (Debian spamassassin)";
  }
  const Lines nonspam = LoadLines(examples + "sample-nonspam.txt");
  config_.PopMailHostList = "mail.netnoteinc.com";
  EXPECT_EQ(Relay(nonspam), "199.172.62.20");
  // Without own servers set, those of the top field: the same relay.
  config_.PopMailHostList = "";
  EXPECT_EQ(Relay(nonspam), "199.172.62.20");
  // With a list naming none of its servers, the lowest header: its HELO name is an address,
  // the address the server recorded is the one in the comment.
  config_.PopMailHostList = "nobody.example";
  EXPECT_EQ(Relay(nonspam), "208.192.102.199");
  // The GTUBE sample has no Received: header at all.
  EXPECT_EQ(Relay(LoadLines(examples + "sample-spam.txt")), "");
}

// A sender wrote a Received: line of an innocent address below its own.
TEST_F(RelayTest, AForgedBottomLineIsNotReadWithoutOwnServersSet) {
  Start(13);
  if (!arin_) return;
  const std::string message =
      "Received: from relay.bad.example (relay.bad.example [185.234.72.91])\r\n"
      "\tby mx.example.net with ESMTP id 1; Tue, 8 Dec 2026 09:14:01 +0100\r\n"
      "Received: from innocent.example (innocent.example [185.234.72.92])\r\n"
      "\tby relay.bad.example with SMTP; Tue, 8 Dec 2026 09:13:00 +0100\r\n\r\n";
  const struct {
    const char* own_hosts;
    const char* relay;
  } cases[] = {
      {"", "185.234.72.91"},                // inferred: mx.example.net, example.net
      {"mx.example.net", "185.234.72.91"},  // set
      // A list that is set keeps its rule: none of these fields was received by it, so the
      // walk reads down to the lowest.
      {"pop.elsewhere.example", "185.234.72.92"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own_hosts);
    config_.PopMailHostList = c.own_hosts;
    EXPECT_EQ(RelayOf(message), c.relay);
  }
}

// Without own servers set, a hop from another host of the top field's registered domain is
// an own hop; its address is the relay only when the walk finds none below it.
TEST_F(RelayTest, WithInferredOwnServersTheLastOwnHopIsTheRelayOnlyWhenNoneLiesBelow) {
  Start(14);
  if (!arin_) return;
  using Steps = std::vector<std::string>;
  const std::string gmail_to_gmail =
      "Received: by 2002:a05:6a10:8e0b:b0:4a1:4c7e:5b4b with SMTP id h11csp1234pxw;\r\n"
      "X-Received: by 2002:a17:906:1c0e:b0:9a1:f1b2:5c1d with SMTP id l14mr1;\r\n"
      "Received: from mail-sor-f41.google.com (mail-sor-f41.google.com. [209.85.220.41])\r\n"
      "        by mx.google.com with SMTPS id x12sor;\r\n";
  struct Case {
    const char* what;
    std::string message;
    const char* relay;
    Steps steps;  // address and verdict of each field read, the kept hop's judgement last
  };
  const Case cases[] = {
      {"mail from another user of the provider",
       gmail_to_gmail + "\r\n",
       "209.85.220.41",
       {" passed over", "209.85.220.41 own hop", "209.85.220.41 accepted"}},
      {"the same, written by a client of the provider's submission server",
       gmail_to_gmail + "Received: from [192.168.1.20] (dsl.example.it. [37.163.141.235])\r\n"
                        "        by smtp.gmail.com with ESMTPSA id l1sm3;\r\n\r\n",
       "209.85.220.41",
       {" passed over", "209.85.220.41 own hop", "37.163.141.235 stop", "209.85.220.41 accepted"}},
      {"own hops above a relay from outside, a forged field below it",
       "Received: from relay.example.net (relay.example.net [185.234.72.50]) by mx.example.net\r\n"
       "Received: from out.spam.example (out.spam.example [91.215.85.9]) by relay.example.net\r\n"
       "Received: from innocent.example (innocent.example [185.234.72.99]) by out.spam.example\r\n"
       "\r\n",
       "91.215.85.9",
       {"185.234.72.50 own hop", "91.215.85.9 accepted", "185.234.72.99 stop"}},
      {"of two own hops the lower one is kept",
       "Received: from a.example.net (a.example.net [185.234.72.61]) by mx.example.net\r\n"
       "Received: from b.example.net (b.example.net [185.234.72.62]) by a.example.net\r\n\r\n",
       "185.234.72.62",
       {"185.234.72.61 own hop", "185.234.72.62 own hop", "185.234.72.62 accepted"}},
      {"a kept hop in reserved space is no relay",
       "Received: from a.example.net (a.example.net [10.1.2.3]) by mx.example.net\r\n\r\n",
       "",
       {"10.1.2.3 own hop", "10.1.2.3 reserved"}},
      // Microsoft 365 records only the client's greeting, and its servers name themselves
      // under two domains: a hop from a host of the inferred domain stays among the own
      // servers whatever the receiving one calls itself.
      {"a server that records only the greeting, receiving under another domain",
       "Received: from AAA1.prod.example.net (::1) by BBB2.prod.example.net with HTTPS\r\n"
       "Received: from CCC3.prod.example.net (2a01:4f8:c17:3ab::71)\r\n"
       " by AAA1.prod.example.net (2a01:4f8:c17:3ab::70) with Microsoft SMTP Server\r\n"
       "Received: from DDD4.edge.example.net (2a01:4f8:c17:3ab::72)\r\n"
       " by CCC3.cloud.example.com (2a01:4f8:c17:3ab::71) with Microsoft SMTP Server\r\n"
       "Received: from sender.spam.example (185.234.72.73)\r\n"
       " by DDD4.edge.example.net with Microsoft SMTP Server\r\n"
       "Received: from x (x [185.234.72.74]) by sender.spam.example\r\n\r\n",
       "185.234.72.73",
       {"::1 passed over", "2a01:4f8:c17:3ab::71 own hop", "2a01:4f8:c17:3ab::72 own hop",
        "185.234.72.73 accepted", "185.234.72.74 stop"}},
      // Elsewhere a greeting is the sender's own word: one that gives a name of the own
      // domain makes no own hop.
      {"a greeting of the own domain beside no looked-up name",
       "Received: from mx.example.net (unknown [185.234.72.80]) by mx.example.net (Postfix)\r\n"
       "\r\n",
       "185.234.72.80",
       {"185.234.72.80 accepted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config_.PopMailHostList = "";
    Steps steps;
    const std::string relay = TextOf(FindRelayIP(
        std::string_view(c.message), config_, last_relay_, contact_cache_, investigation_,
        [&](const RelayStep& s) { steps.push_back(s.address + " " + s.verdict); }));
    EXPECT_EQ(relay, c.relay);
    EXPECT_EQ(steps, c.steps);
    // An own hop is asked about only when it is judged as the relay.
    for (const std::string& asked : Asked()) {
      EXPECT_TRUE(std::find(steps.begin(), steps.end(), asked + " accepted") != steps.end())
          << asked;
    }
    ForgetChecks();
  }

  // A list that is set keeps its rule: the connecting hosts it names give no candidate, and
  // nothing is taken back from them.
  config_.PopMailHostList = "mx.google.com, .google.com";
  EXPECT_EQ(RelayOf(gmail_to_gmail + "\r\n"), "");
  config_.PopMailHostList = "mx.google.com";
  EXPECT_EQ(RelayOf(gmail_to_gmail + "\r\n"), "209.85.220.41");
}

TEST_F(RelayTest, ExplainsEveryFieldItReads) {
  Start(12);
  if (!arin_) return;
  config_.PopMailHostList = "mx.own.example, pop.own.example";
  Reserve("185.234.72.71");
  const std::string message =
      "Received: by pop.own.example (Postfix, from userid 1000) id 1\r\n"
      "Received: from mx.own.example (mx.own.example [185.234.72.70]) by pop.own.example\r\n"
      "Received: from a (a [10.9.8.7]) by mx.own.example\r\n"
      "Received: from b (b [185.234.72.71]) by mx.own.example\r\n"
      "Received: from c (c [185.234.72.72]) by mx.own.example\r\n"
      "Received: from d (d [185.234.72.73]) by c\r\n\r\n";
  std::vector<std::string> steps;
  const std::string relay = TextOf(
      FindRelayIP(std::string_view(message), config_, last_relay_, contact_cache_, investigation_,
                  [&](const RelayStep& s) { steps.push_back(s.address + " " + s.verdict); }));
  EXPECT_EQ(relay, "185.234.72.72");
  EXPECT_EQ(steps, (std::vector<std::string>{" passed over", "185.234.72.70 own hop",
                                             "10.9.8.7 reserved", "185.234.72.71 reserved",
                                             "185.234.72.72 accepted", "185.234.72.73 stop"}));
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

  config_.PopMailHostList = "";  // inferred: mailhost.own.example, own.example
  EXPECT_EQ(Relay(kChain6), "2a01:4f8:c17:3ab::20");

  // Held by IANA by the registry's word, as for IPv4.
  config_.PopMailHostList = "mailhost.own.example,relay.own.example";
  ForgetChecks();
  Reserve("2a01:4f8:c17:3ab::10");
  Reserve("2a01:4f8:c17:3ab::20");
  EXPECT_EQ(Relay(kChain6), "");

  // A row of the cache under the canonical form accepts the address however it is written.
  {
    SqliteDb db(contact_cache_.DatabasePath(), SqliteDb::Mode::kReadWriteCreate);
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
      "Received: from u (u [IPv6:2001:2::50]) by u",          // benchmarking
      "",
  };
  EXPECT_EQ(Relay(lines), "2a01:4f8:c17:3ab::10");
  EXPECT_EQ(Asked(), std::vector<std::string>{"2a01:4f8:c17:3ab::10"});

  // A mapped address is its IPv4 address: asked, reported and cached as the dotted quad.
  arin_->ClearQuestions();
  EXPECT_EQ(Relay({"Received: from a (a [IPv6:::ffff:185.234.72.9]) by b",
                   "Received: from c (c [IPv6:::ffff:10.1.2.3]) by d", ""}),
            "185.234.72.9");
  EXPECT_EQ(Asked(), (std::vector<std::string>{"185.234.72.9"}));
}

}  // namespace
}  // namespace tattlo
