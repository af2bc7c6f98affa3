// Relay discovery on real mail, measured against SpamAssassin's Received: parser: one real
// header per mail server format, and every committed real message (tests/fixtures/relay/
// corpus and modern) compared with the first untrusted relay tests/analysis/sa_relay.pl
// reports for the same own servers. A loopback whois server answers every question with
// a registry answer that is not IANA's.
#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/settings.h"
#include "contacts/contact_cache.h"
#include "contacts/relay_checks.h"
#include "investigate/investigation.h"
#include "support/fake_registries.h"
#include "support/recording_notifier.h"
#include "support/run_process.h"
#include "support/status_recorder.h"
#include "support/temp_dir.h"
#include "support/whois_test_server.h"
#include "text/file_utils.h"
#include "text/ip_address.h"
#include "text/text.h"

namespace tattlo {
namespace {

using testing::RecordingNotifier;
using testing::RunProcess;
using testing::StatusRecorder;
using testing::TempDir;
using testing::WhoisFixture;
using testing::WhoisTestServer;

// These constants join string literals at compile time. The trailing slash lets set/file names be
// appended directly, and SpamAssassinRelays strips exactly this prefix by its length.
const std::string kRelayFixtures = TATTLO_FIXTURES_DIR "/relay/";
const std::string kSaRelay = TATTLO_FIXTURES_DIR "/../analysis/sa_relay.pl";

// Only IPv6 text is rewritten to canonical form. This lets differently spelled forms of one
// address from sa_relay.pl compare equal to TextOf's output. IPv4 text is kept as it stands.
std::string Canonical(const std::string& address) {
  return IsIPv6Address(address) ? CanonicalAddress(address) : address;
}

// Trim strips blanks, tabs and backquotes from both ends, so a README cell written as a code span,
// such as "`a.eml`", gives "a.eml". Text made only of these characters gives an empty string.
std::string Trim(std::string text) {
  const size_t begin = text.find_first_not_of(" \t`");
  if (begin == std::string::npos) return std::string();
  const size_t end = text.find_last_not_of(" \t`");
  return text.substr(begin, end - begin + 1);
}

// Empty parts are kept, so n separators always give n+1 parts. For example, "|a|b|" gives "", "a",
// "b", "".
std::vector<std::string> SplitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// A committed real message with the own servers its receiving organisation declares.
struct RealMessage {
  std::string set;   // "corpus" or "modern"
  std::string name;  // set/file, as the known-differences file names it
  // A comma-separated list set as PopMailHostList for this message.
  std::string own_hosts;
  // Passed only to sa_relay.pl as the trusted networks; relay discovery does not see it.
  std::string own_networks;
};

// The corpus selection: one list of own servers for all (the "own-hosts:" and
// "own-networks:" lines of its README).
std::vector<RealMessage> CorpusMessages() {
  std::string hosts, networks;
  for (const std::string& line : LoadLines(kRelayFixtures + "corpus/README.md")) {
    // 10 and 13 are the lengths of the two prefixes. If either line repeats, the later one wins.
    if (line.rfind("own-hosts:", 0) == 0) hosts = Trim(line.substr(10));
    if (line.rfind("own-networks:", 0) == 0) networks = Trim(line.substr(13));
  }
  std::vector<RealMessage> messages;
  Lines files = FindFiles(kRelayFixtures + "corpus", "*.eml");
  // Sorting fixes the message order whatever order FindFiles returns.
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    messages.push_back({"corpus", "corpus/" + file, hosts, networks});
  }
  return messages;
}

// The modern set: the README table | file | own servers | own networks | repository | path |.
std::vector<RealMessage> ModernMessages() {
  std::vector<RealMessage> messages;
  for (const std::string& line : LoadLines(kRelayFixtures + "modern/README.md")) {
    // A row "| a.eml | h | n | ..." splits into "", "a.eml", "h", "n", ..., so four parts are
    // needed to read cells 1 to 3. Header and separator rows fail the .eml check below.
    const std::vector<std::string> cells = SplitOn(line, '|');
    if (cells.size() < 4) continue;
    const std::string file = Trim(cells[1]);
    // At least five characters are required, so a bare ".eml" is not taken as a file name.
    if (file.size() < 5 || file.substr(file.size() - 4) != ".eml") continue;
    std::string hosts = Trim(cells[2]);
    // Spaces are removed from inside the list, so "a, b" becomes "a,b".
    hosts.erase(std::remove(hosts.begin(), hosts.end(), ' '), hosts.end());
    messages.push_back({"modern", "modern/" + file, hosts, Trim(cells[3])});
  }
  return messages;
}

// known-differences.txt: "set/file <tab> category <tab> who is right and why".
std::map<std::string, std::string> KnownDifferences() {
  std::map<std::string, std::string> known;
  for (const std::string& line : LoadLines(kRelayFixtures + "known-differences.txt")) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = SplitOn(line, '\t');
    // Only the category column is kept as the value, for the failure message; the reason column is
    // not read. A name listed twice keeps its last category.
    known[Trim(fields[0])] = fields.size() > 1 ? Trim(fields[1]) : std::string();
  }
  return known;
}

bool SpamAssassinAvailable() {
  // Loading the module and running an empty program exits with 0 only when Perl and the module are
  // both installed.
  return RunProcess("/usr/bin/perl", {"-MMail::SpamAssassin", "-e", "1"}).exit_code == 0;
}

// SpamAssassin's first untrusted relay for each message, from one sa_relay.pl run.
std::map<std::string, std::string> SpamAssassinRelays(const std::vector<RealMessage>& messages) {
  // The script reads one line per message: the full path, a tab, then the own networks.
  std::string input;
  for (const RealMessage& m : messages) {
    input += kRelayFixtures + m.name + "\t" + m.own_networks + "\n";
  }
  const testing::ProcessResult run = RunProcess("/usr/bin/perl", {kSaRelay}, input);
  // A failing script throws, which fails the calling test with the script's stderr.
  if (run.exit_code != 0) throw std::runtime_error("sa_relay.pl failed: " + run.err);
  std::map<std::string, std::string> relays;
  for (const std::string& line : SplitLines(run.out)) {
    const std::vector<std::string> fields = SplitOn(line, '\t');
    if (fields.size() < 2) continue;
    // Stripping the fixtures prefix turns the echoed path back into "set/file", the key
    // RealMessage::name uses. Lines with fewer than two tab-separated fields are ignored.
    relays[fields[0].substr(kRelayFixtures.size())] = Canonical(fields[1]);
  }
  return relays;
}

class RelayRealMailTest : public ::testing::Test {
 protected:
  RelayRealMailTest() { investigation_.SetStatusLine(status_); }

  // Each test gives its own loopback address, so servers for different tests do not share one
  // listener on port 43. GTEST_SKIP here only returns from Start, which is why every caller checks
  // whois_ afterwards.
  void Start(const std::string& address) {
    try {
      whois_ = std::make_unique<WhoisTestServer>(address);
    } catch (const std::runtime_error& e) {
      GTEST_SKIP() << "the whois server needs port 43 on loopback: " << e.what();
    }
    // Every whois question gets the same registry answer, so relay discovery never depends on a
    // live registry.
    whois_->DefaultAnswer(WhoisFixture("arin-abuse.txt"));
    config_.DefaultWhoisHost = whois_->Address();
  }

  // The own-host list is set before each lookup because config_ is shared by all calls in a test.
  // An empty list means no own servers, and an empty result means no relay was found.
  std::string Relay(const std::string& message, const std::string& own_hosts) {
    config_.PopMailHostList = own_hosts;
    return TextOf(FindRelayIP(message, config_, "", contact_cache_, investigation_));
  }

  // Members are built in declaration order. config_ needs app_, investigation_ needs config_ and
  // report_status_, and contact_cache_ needs nearly all the rest, so moving these lines would hand
  // out objects not yet built.
  TempDir app_;
  Settings config_{app_.Path()};
  StatusRecorder report_status_;
  StatusRecorder status_;
  RecordingNotifier notifier_;
  Investigation investigation_{config_, report_status_};
  ContactCache contact_cache_{app_.Path(), notifier_, investigation_, ContactCache::DefaultClock(),
                              app_.File(kCacheFileName)};
  // Stays null when Start skipped the test.
  std::unique_ptr<WhoisTestServer> whois_;
};

// One real header of each mail server format, alone in a message, with no own servers:
// the relay is the connecting address the receiving server recorded, as SpamAssassin's
// parser reads it (all public addresses, so nothing is passed over as reserved).
TEST_F(RelayRealMailTest, ReadsTheConnectingAddressOfEachServerFormat) {
  Start("127.0.4.31");
  // Start's skip leaves whois_ null; returning here keeps the test from reaching Relay without a
  // server.
  if (!whois_) return;
  struct Case {
    const char* format;
    const char* header;
    const char* expected;
  };
  // All addresses are public, so a relay is never skipped for being reserved. The expected value
  // is what SpamAssassin's parser reads, whether the address sits in a comment, on a folded line,
  // after an ident user or with a port.
  const Case cases[] = {
      {"sendmail, reverse name and address in the comment, \"by\" ending the line",
       "Received: from lugh.tuatha.org (root@lugh.tuatha.org [194.125.145.45]) by\n"
       "    dogma.slashnull.org (8.11.6/8.11.6) with ESMTP id g7MCJiZ06043 for\n"
       "    <zzzz-ilug@jmason.org>; Thu, 22 Aug 2002 13:19:44 +0100\n",
       "194.125.145.45"},
      {"sendmail, the address on the continuation line",
       "Received: from saffron.via-net-works.ie (saffron.via-net-works.ie\n"
       "    [212.17.32.24]) by mandark.labs.netnoteinc.com (8.11.2/8.11.2) with ESMTP\n"
       "    id g4LFeXD26655 for <jmason@netnoteinc.com>; Tue, 21 May 2002 16:40:34\n"
       "    +0100\n",
       "212.17.32.24"},
      {"sendmail, an ident user and no reverse name",
       "Received: from www.scmm.com.cn (IDENT:qmailr@[211.95.129.151])\n"
       "\tby linux.midrange.com (8.11.6/8.11.6) with SMTP id g6IAmLt25648\n"
       "\tfor <gibbs@midrange.com>; Thu, 18 Jul 2002 05:48:22 -0500\n",
       "211.95.129.151"},
      {"Postfix",
       "Received: from mail19.linbit.com (mail19.linbit.com [159.69.154.96])\n"
       "\tby mail.lfdr.de (Postfix) with ESMTP id AB80873A056\n"
       "\tfor <lists+drbd-dev@lfdr.de>; Fri, 10 Jul 2026 13:14:03 +0200 (CEST)\n",
       "159.69.154.96"},
      {"Postfix, no reverse name",
       "Received: from cccp.co.kr (unknown [211.218.149.105]) by\n"
       "    mail.netnoteinc.com (Postfix) with SMTP id 789D51140BA for\n"
       "    <jm@netnoteinc.com>; Sun, 15 Jul 2001 03:56:28 +0000 (Eire)\n",
       "211.218.149.105"},
      {"Postfix, TLS comments before \"by\"",
       "Received: from smtp.subspace.kernel.org (relay.kernel.org [52.25.139.140])\n"
       "\t(using TLSv1.2 with cipher ECDHE-ECDSA-AES256-GCM-SHA384 (256/256 bits))\n"
       "\t(No client certificate requested)\n"
       "\tby ams.mirrors.kernel.org (Postfix) with ESMTPS id 9631D9007BB\n"
       "\tfor <lists+linux-scsi@lfdr.de>; Wed, 21 Jan 2026 00:46:30 +0000 (UTC)\n",
       "52.25.139.140"},
      {"Postfix over IPv6",
       "Received: from out1.vger.email (out1.vger.email [IPv6:2620:137:e000::1:20])\n"
       "\tby mail.lfdr.de (Postfix) with ESMTP id A00CD689F88\n"
       "\tfor <lists+stable@lfdr.de>; Fri,  3 Feb 2023 17:46:47 +0100 (CET)\n",
       "2620:137:e000::1:20"},
      {"Postfix over IPv6 from Gmail",
       "Received: from mail-il1-x136.google.com (mail-il1-x136.google.com "
       "[IPv6:2607:f8b0:4864:20::136])\n"
       "        by lindbergh.monkeyblade.net (Postfix) with ESMTPS id E721468AFF\n"
       "        for <stable@vger.kernel.org>; Fri,  3 Feb 2023 08:46:43 -0800 (PST)\n",
       "2607:f8b0:4864:20::136"},
      {"Postfix at Proton, \"by\" ending the line",
       "Received: from xserver.com (v133-18-212-99.vir.kagoya.net [133.18.212.99]) by\n"
       " mailin028.protonmail.ch (Postfix) with ESMTP id 4RKytD2Fb4z9vNPT for\n"
       " <garyb59@protonmail.com>; Tue,\n"
       "  8 Aug 2023 16:13:55 +0000 (UTC)\n",
       "133.18.212.99"},
      {"Exim",
       "Received: from user-1120fqe.dsl.mindspring.com ([66.32.63.78]\n"
       "    helo=belphegore.hughes-family.org) by maynard.mail.mindspring.net with\n"
       "    esmtp (Exim 3.33 #1) id 17luxa-0003hi-00; Mon, 02 Sep 2002 13:25:58 -0400\n",
       "66.32.63.78"},
      {"the kernel list server: address with port, EHLO name in quotes",
       "Received: from mail.kernel.org ([198.145.29.99]:35832 \"EHLO mail.kernel.org\"\n"
       "        rhost-flags-OK-OK-OK-OK) by vger.kernel.org with ESMTP\n"
       "        id S2387455AbgFWV4p (ORCPT <rfc822;netdev@vger.kernel.org>);\n"
       "        Tue, 23 Jun 2020 17:56:45 -0400\n",
       "198.145.29.99"},
      {"qmail",
       "Received: from 03-102.071.popsite.net (HELO 163.net) (64.24.138.102)\n"
       "  by 211.95.129.151 with SMTP; 25 May 2002 09:30:21 -0000\n",
       "64.24.138.102"},
      {"Yahoo (qmail style)",
       "Received: from unknown (HELO mailgateway.cursor-system.com) (62.189.7.27)\n"
       "    by mta2.grp.scd.yahoo.com with SMTP; 22 Aug 2002 11:46:29 -0000\n",
       "62.189.7.27"},
      {"Yahoo groups, a bare bracketed address",
       "Received: from [66.218.67.196] by n20.grp.scd.yahoo.com with NNFMP;\n"
       "    22 Aug 2002 11:46:30 -0000\n",
       "66.218.67.196"},
      {"Microsoft SMTPSVC, a HELO name that is an address",
       "Received: from 127.0.0.1 ([202.72.66.134]) by tugo with Microsoft\n"
       "    SMTPSVC(5.0.2172.1); Fri, 6 Jul 2001 11:00:31 +0900\n",
       "202.72.66.134"},
      {"MailEnable, an empty HELO name",
       "Received: from  (206.104.54.4 [206.104.54.4]) by MailEnable Inbound Mail Agent with "
       "ESMTP; Fri, 19 Jul 2002 16:09:41 -07:00\n",
       "206.104.54.4"},
      {"Exchange",
       "Received: from PH8PR06CU001.outbound.protection.outlook.com (40.107.209.53) by\n"
       " edgegateway.intel.com (134.134.137.111) with Microsoft SMTP Server\n"
       " (version=TLS1_2, cipher=TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384) id\n"
       " 15.2.2562.37; Tue, 16 Jun 2026 02:28:59 -0700\n",
       "40.107.209.53"},
      {"Microsoft 365, the edge server",
       "Received: from mail.mail04.zhanlingol.com (159.27.24.86) by\n"
       " BN1NAM02FT046.mail.protection.outlook.com (10.13.3.181) with Microsoft SMTP\n"
       " Server id 15.20.6631.47 via Frontend Transport; Wed, 2 Aug 2023 20:09:19\n"
       " +0000\n",
       "159.27.24.86"},
      {"Microsoft 365, an internal hop over IPv6",
       "Received: from BN1NAM02FT046.eop-nam02.prod.protection.outlook.com\n"
       " (2603:10b6:408:f8:cafe::7a) by BN9PR03CA0223.outlook.office365.com\n"
       " (2603:10b6:408:f8::18) with Microsoft SMTP Server (version=TLS1_2,\n"
       " cipher=TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384) id 15.20.6631.44 via Frontend\n"
       " Transport; Wed, 2 Aug 2023 20:09:20 +0000\n",
       "2603:10b6:408:f8:cafe::7a"},
      {"Microsoft 365, an IPv6 address literal as HELO name",
       "Received: from [IPv6:2a02:908:1252:fb60:8470:36a5:2010:f0c4]\n"
       " (2a02:908:1252:fb60:8470:36a5:2010:f0c4) by\n"
       " PR0P264CA0234.FRAP264.PROD.OUTLOOK.COM (2603:10a6:100:1e::30) with Microsoft\n"
       " SMTP Server (version=TLS1_2, cipher=TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384) id\n"
       " 15.20.4108.25 via Frontend Transport; Tue, 18 May 2021 13:17:07 +0000\n",
       "2a02:908:1252:fb60:8470:36a5:2010:f0c4"},
      {"Gmail",
       "Received: from mx2.suse.de (cantor2.suse.de. [195.135.220.15])\n"
       "        by mx.google.com with ESMTPS id au6si32108157wjc.98.2014.06.03.05.38.56\n"
       "        for <linux-mm@kvack.org>\n"
       "        (version=TLSv1 cipher=ECDHE-RSA-RC4-SHA bits=128/128);\n"
       "        Tue, 03 Jun 2014 05:38:57 -0700 (PDT)\n",
       "195.135.220.15"},
      {"Gmail over IPv6",
       "Received: from imap.thunk.org (imap.thunk.org. [2600:3c02::f03c:91ff:fe96:be03])\n"
       "        by mx.google.com with ESMTPS id a7si10797327yhd.106.2014.09.15.11.51.04\n"
       "        for <linux-mm@kvack.org>\n"
       "        (version=TLSv1.2 cipher=RC4-SHA bits=128/128);\n"
       "        Mon, 15 Sep 2014 11:51:04 -0700 (PDT)\n",
       "2600:3c02::f03c:91ff:fe96:be03"},
      {"Gmail submission",
       "Received: from localhost.localdomain ([37.163.141.235])\n"
       "        by smtp.gmail.com with ESMTPSA id l1sm372488wmq.8.2021.09.09.00.53.04\n"
       "        (version=TLS1_3 cipher=TLS_AES_256_GCM_SHA384 bits=256/256);\n"
       "        Thu, 09 Sep 2021 00:53:05 -0700 (PDT)\n",
       "37.163.141.235"},
      // A mail fetcher's hop is no connection from outside (the server it fetched from is
      // the user's own mailbox): SpamAssassin skips it, and so does relay discovery.
      {"fetchmail",
       "Received: from mail.webnote.net [193.120.211.219]\n"
       "\tby localhost with POP3 (fetchmail-5.9.0)\n"
       "\tfor zzzz@localhost (single-drop); Thu, 22 Aug 2002 13:17:21 +0100 (IST)\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // Each header is made into a whole message with a Subject line, the blank line and a body,
    // using LF endings. The empty own-host list leaves only the header's own recorded peer.
    EXPECT_EQ(Relay(std::string(c.header) + "Subject: one header\n\nbody\n", ""), c.expected);
  }
}

// With no own servers set, real messages through large providers: the relay is the server
// outside the top field's registered domain that handed the message in, however many of the
// provider's own hops lie above it and whatever names they give themselves (Microsoft 365's
// internal hops name their receiving server under office365.com, their senders under
// outlook.com).
TEST_F(RelayRealMailTest, WithoutOwnServersSetTheProvidersOwnHopsAreNotTheRelay) {
  // A separate loopback address from the other two tests.
  Start("127.0.4.32");
  if (!whois_) return;
  struct Case {
    const char* file;
    const char* relay;
  };
  // With no own servers, the provider's own hops are recognised from the top field's registered
  // domain. The relay is the first sender outside that domain's hops.
  const Case cases[] = {
      // Own servers mn0pr19mb6312.namprd19.prod.outlook.com, outlook.com: the sender the
      // edge server (*.mail.protection.outlook.com) took the message from.
      {"exchange-online-2023-08-02.eml", "159.27.24.86"},
      {"exchange-online-2023-08-17.eml", "177.70.106.61"},
      {"exchange-online-2023-09-08-eur.eml", "89.144.44.2"},
      {"exchange-online-2023-09-19.eml", "137.184.34.4"},
      {"exchange-online-2025-03-08-eur.eml", "135.224.5.224"},
      // Own servers kanga.kvack.org, kvack.org: the Google host that handed the list's mail
      // to kanga; Google's fields below it were received by google.com, not kvack.org.
      {"gmail-kvack-2013-12-19-internal.eml", "209.85.128.52"},
      {"gmail-kvack-2017-11-14-sor.eml", "209.85.216.199"},
      {"gmail-kvack-2018-08-23-mimecast.eml", "74.125.82.71"},
      // Own servers mail.lfdr.de, lfdr.de, behind an LMTP hop that records no address.
      {"postfix-list-lfdr-2019-06-19.eml", "209.132.180.67"},
      {"postfix-subspace-lfdr-2026-01-21-ipv6-lmtp.eml", "2a01:60a::1994:3:14"},
      {"proton-2023-08-08.eml", "133.18.212.99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The own-host argument is empty, so nothing but the message itself decides which hops belong
    // to the receiver.
    EXPECT_EQ(Relay(ReadTextFile(kRelayFixtures + "modern/" + c.file), ""), c.relay);
  }
}

// Every committed real message agrees with SpamAssassin's relay, except the differences
// listed with their reason in known-differences.txt.
TEST_F(RelayRealMailTest, AgreesWithSpamAssassinOnRealMessages) {
  // The test is skipped rather than failed when the module is absent, since the expected answers
  // come from it.
  if (!SpamAssassinAvailable()) {
    GTEST_SKIP() << "Perl's Mail::SpamAssassin is not installed (Debian spamassassin)";
  }
  Start("127.0.4.30");
  if (!whois_) return;
  std::vector<RealMessage> messages = CorpusMessages();
  const std::vector<RealMessage> modern = ModernMessages();
  messages.insert(messages.end(), modern.begin(), modern.end());
  // An empty list would pass every check below without testing anything.
  ASSERT_FALSE(messages.empty());
  // One script run answers for all messages, keyed by "set/file".
  const std::map<std::string, std::string> spamassassin = SpamAssassinRelays(messages);
  const std::map<std::string, std::string> known = KnownDifferences();

  // This is per set: first counts agreeing messages, second counts all messages read.
  std::map<std::string, std::pair<int, int>> agreement;  // set: agreeing, all
  for (const RealMessage& m : messages) {
    SCOPED_TRACE(m.name);
    const auto expected = spamassassin.find(m.name);
    // A message the script did not answer stops this message's checks, since there is nothing to
    // compare against.
    ASSERT_NE(expected, spamassassin.end()) << "sa_relay.pl gave no answer";
    const std::string relay = Relay(ReadTextFile(kRelayFixtures + m.name), m.own_hosts);
    const bool agrees = relay == expected->second;
    agreement[m.set].second += 1;
    agreement[m.set].first += agrees ? 1 : 0;
    // A listed message must still disagree, so a stale line in known-differences.txt fails the
    // test. An unlisted message must agree exactly.
    if (known.count(m.name)) {
      EXPECT_FALSE(agrees) << "listed in known-differences.txt (" << known.at(m.name)
                           << ") but now agrees: remove the line";
    } else {
      EXPECT_EQ(relay, expected->second) << "tattlo / SpamAssassin";
    }
  }
  // One line is printed per set. Each set seen has at least one message, so the division is safe;
  // for example, 45 of 50 prints "45/50 = 90.0 %".
  for (const auto& [set, counts] : agreement) {
    std::cout << "[ relay agreement ] " << set << ": " << counts.first << "/" << counts.second
              << " = " << std::fixed << std::setprecision(1) << 100.0 * counts.first / counts.second
              << " %\n";
  }
}

}  // namespace
}  // namespace tattlo
