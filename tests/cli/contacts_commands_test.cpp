// tattlo-cli relay, harvest, find, magic-whois, abuse, ipblock and cache, run as processes
// against loopback whois servers, inside a network namespace whose hosts file gives the
// relay's reverse name, so no question leaves the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "analysis/relay.h"
#include "contacts/contact_cache.h"
#include "contacts/sqlite_db.h"
#include "support/fake_registries.h"
#include "support/hosts_namespace.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::FakeRegistries;
using testing::HostsNamespace;
using testing::ProcessResult;
using testing::RunCli;
using testing::ScopedEnv;
using testing::ScopedNetworkNamespace;
using testing::TempDir;
using testing::WhoisFixture;
using Questions = std::vector<std::string>;

constexpr char kRelay[] = "185.234.72.19";

const char kMessage[] =
    "Received: from spammer.example (spammer.example [185.234.72.19])\r\n"
    "\tby mx.own.example with SMTP; Tue, 8 Dec 2026 09:14:01 +0100\r\n"
    "Subject: offer\r\n"
    "\r\n"
    "Buy now.\r\n";

class ContactsCliTest : public ::testing::Test {
 protected:
  // Each test gives its own third address part (127.47.N.1..7).
  void Start(int third_part, const std::string& own_hosts = "mx.own.example") {
    if (auto reason = testing::NamespaceNetwork::Unavailable()) GTEST_SKIP() << *reason;
    namespace_.emplace("ttcli", std::vector<std::string>{},
                       std::string(kRelay) + " spammer.example\n");
    try {
      // Sockets made here belong to the namespace; the servers' threads serve them there.
      ScopedNetworkNamespace inside(namespace_->Name());
      registries_ = std::make_unique<FakeRegistries>("127.47." + std::to_string(third_part) + ".");
    } catch (const std::runtime_error& e) {
      GTEST_SKIP() << "whois servers need port 43 on loopback: " << e.what();
    }
    const FakeRegistries& r = *registries_;
    app_.Write("Tattlo.ini", "[Options]\r\nDefaultWhoisHost=" + r.arin.Address() +
                                 "\r\nRipeWhoisHost=" + r.ripe.Address() + "\r\nApnicWhoisHost=" +
                                 r.apnic.Address() + "\r\nJpnicWhoisHost=" + r.jpnic.Address() +
                                 "\r\nLacnicWhoisHost=" + r.lacnic.Address() +
                                 "\r\nBrazilWhoisHost=" + r.brazil.Address() +
                                 "\r\nAbuseWhoisHost=" + r.abuse.Address() +
                                 "\r\nPopMailHostList=" + own_hosts + "\r\n");
    work_.Write("message.eml", kMessage);
  }

  ProcessResult Cli(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--app-dir", app_.Path()});
    // Tests without registries need no namespace.
    if (!namespace_) return RunCli(args, input, work_.Path());
    return namespace_->Cli(args, input, work_.Path());
  }

  Questions Asked() const { return registries_->Questions(); }
  SqliteDb Cache() {
    return SqliteDb(work_.File(kCacheFileName), SqliteDb::Mode::kReadWriteCreate);
  }

  TempDir app_;
  TempDir work_;
  TempDir user_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", user_.Path()};
  std::optional<HostsNamespace> namespace_;
  std::unique_ptr<FakeRegistries> registries_;
};

TEST_F(ContactsCliTest, RelayPrintsTheAcceptedAddressOrFails) {
  Start(1, "pop.isp.example,mx.isp.example");
  if (!registries_) return;
  registries_->arin.DefaultAnswer(WhoisFixture("arin-abuse.txt"));
  work_.Write("chain.eml", testing::ReadFile(TATTLO_FIXTURES_DIR "/relay/isp-chain.eml"));

  ProcessResult result = Cli({"relay", "chain.eml"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "91.215.85.77\n");

  // The walk, one tab-separated line per field read, then the relay; the registry's answer
  // to the run before is remembered.
  result = Cli({"relay", "--explain", "chain.eml"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "Received\t185.234.72.25\town hop\tthe connecting host mx.isp.example is one of the "
            "own servers\n"
            "Received\t91.215.85.77\taccepted\tchecked with the registry within 30 days\n"
            "Received\t37.120.1.140\tstop\treceived by relay7.bulk.example, not by one of the own "
            "servers: the chain has left them\n"
            "91.215.85.77\n");
  EXPECT_EQ(Cli({"relay", "--explain"}).exit_code, 2);
  EXPECT_EQ(Cli({"relay", "a.eml", "b.eml"}).exit_code, 2);

  // A message that never left the own servers has no relay.
  result = Cli({"relay", "-"},
               "Received: from mx.isp.example (mx.isp.example [185.234.72.25])\r\n"
               "\tby pop.isp.example (Postfix)\r\n"
               "Received: from localhost (localhost [127.0.0.1]) by mx.isp.example\r\n\r\n");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");

  result = Cli({"relay", "-"}, "Subject: no trace\r\n\r\nReceived: from x [192.0.2.1]\r\n");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");

  result = Cli({"relay"});
  EXPECT_EQ(result.exit_code, 2);
  result = Cli({"relay", "missing.eml"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("missing.eml"), std::string::npos);
}

// A sender wrote a Received: line of an innocent address below its own. With no own servers
// set, those of the top field's writer and its registered domain are taken: the walk stops
// where the chain leaves them, and the explanation says where they came from.
TEST_F(ContactsCliTest, WithoutOwnServersTheTopFieldNamesThemAndAForgedBottomLineIsNotRead) {
  Start(9, "");
  if (!registries_) return;
  registries_->arin.DefaultAnswer(WhoisFixture("arin-abuse.txt"));
  work_.Write("forged.eml",
              "Received: from mx.example.net (mx.example.net [185.234.72.25])\r\n"
              "\tby mail.example.net (Postfix) with ESMTP id 1\r\n"
              "Received: from relay.bad.example (relay.bad.example [185.234.72.19])\r\n"
              "\tby mx.example.net with ESMTP id 2; Tue, 8 Dec 2026 09:14:01 +0100\r\n"
              "Received: from innocent.example (innocent.example [185.234.72.30])\r\n"
              "\tby relay.bad.example with SMTP; Tue, 8 Dec 2026 09:13:00 +0100\r\n"
              "Subject: offer\r\n\r\nBuy now.\r\n");
  ProcessResult result = Cli({"relay", "--explain", "forged.eml"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const std::string inferred =
      " (own servers inferred from the top field: mail.example.net, example.net)\n";
  // The inner hop comes from another host of example.net: an own hop, not asked about, kept
  // in case no relay lies below it; the walk goes on below it while the fields were received
  // by hosts of example.net.
  EXPECT_EQ(result.out,
            "Received\t185.234.72.25\town hop\tthe connecting host mx.example.net is a host of "
            "example.net, the inferred own servers' domain: kept in case no relay lies below" +
                inferred +
                "Received\t185.234.72.19\taccepted\tthe registry says it is not reserved" +
                inferred +
                "Received\t185.234.72.30\tstop\treceived by relay.bad.example, not by one of the "
                "own servers: the chain has left them" +
                inferred + "185.234.72.19\n");
  EXPECT_EQ(Asked(), (Questions{"arin: 185.234.72.19"}));

  // Mail from another user of the provider never left its servers: the last own hop is the
  // relay, and the explanation says why it was taken.
  result = Cli({"relay", "--explain", "-"},
               "Received: by 2002:a05:6a10:8e0b:b0:4a1:4c7e:5b4b with SMTP id h11csp1234pxw;\r\n"
               "Received: from mail-sor-f41.google.com (mail-sor-f41.google.com. "
               "[209.85.220.41])\r\n"
               "        by mx.google.com with SMTPS id x12sor;\r\n"
               "Subject: offer\r\n\r\nBuy now.\r\n");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const std::string google =
      " (own servers inferred from the top field: mx.google.com, google.com)\n";
  EXPECT_EQ(result.out,
            "Received\t-\tpassed over\tno connection recorded (no from-part)" + google +
                "Received\t209.85.220.41\town hop\tthe connecting host mail-sor-f41.google.com is "
                "a host of google.com, the inferred own servers' domain: kept in case no relay "
                "lies below" +
                google +
                "Received\t209.85.220.41\taccepted\tthe registry says it is not reserved; no "
                "relay lies below the own servers, so the last own host that handed the message "
                "on is taken" +
                google + "209.85.220.41\n");
}

TEST_F(ContactsCliTest, HarvestPrintsTheCommaList) {
  Start(2);
  if (!registries_) return;
  const std::string answer = "abuse-mailbox: Abuse@ISP.example\nnotify: noc@isp.example\n";
  ProcessResult result = Cli({"harvest", "-"}, answer);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "abuse@isp.example,noc@isp.example\n");
  result = Cli({"harvest", "--strict", "-"}, answer);
  EXPECT_EQ(result.out, "abuse@isp.example\n");
  result = Cli({"harvest", "--strict", "--level", "2", "-"}, answer);
  EXPECT_EQ(result.out, "abuse@isp.example,noc@isp.example\n");

  app_.Write("EmailBlacklist.txt", "abuse@isp.example\r\n");
  result = Cli({"harvest", "--strict", "-"}, answer);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "\n");

  EXPECT_EQ(Cli({"harvest", "--level", "x", "-"}).exit_code, 2);
  EXPECT_EQ(Cli({"harvest", "--level", "65536", "-"}).exit_code, 2);
  EXPECT_EQ(Cli({"harvest"}).exit_code, 2);
}

TEST_F(ContactsCliTest, FindSearchesOnceAndThenServesTheCache) {
  Start(3);
  if (!registries_) return;
  registries_->abuse.Answer("-h spammer.example", "abuse@loop.example (for loop.example)\n");
  registries_->arin.DefaultAnswer(WhoisFixture("arin-refer-ripe.txt"));
  registries_->ripe.DefaultAnswer(WhoisFixture("ripe-abuse-mailbox.txt"));
  registries_->ripe.Answer(std::string("-a ") + kRelay, "abuse-mailbox: harder@loop.example\n");
  work_.Write("AReport.txt", "a");
  work_.Write("VirusReport.txt", "v");

  ProcessResult result = Cli({"find", "message.eml"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "abuse@loop.example,abuse@business.telecomitalia.it\n");
  const std::string relay = kRelay;
  EXPECT_NE(result.err.find("Searching abuse contacts for " + relay + "...\n"), std::string::npos);
  // Each progress line once, though the search tells it to two status lines.
  const Lines said = SplitLines(result.err);
  for (size_t i = 1; i < said.size(); ++i) {
    EXPECT_NE(said[i], said[i - 1]) << "said twice: " << said[i];
  }
  EXPECT_NE(result.err.find("Found 2 complaint addresses for " + relay + " (RIPE)\n"), std::string::npos) << result.err;
  // The first registry is asked once: relay discovery's answer serves the registry search.
  EXPECT_EQ(Asked(),
            (Questions{"arin: " + relay, "ripe: -r " + relay, "abuse: -h spammer.example"}));

  // Served from the cache: no question at all, not even the reserved-address one.
  registries_->journal.Clear();
  result = Cli({"find", "-"}, kMessage);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "abuse@loop.example,abuse@business.telecomitalia.it\n");
  EXPECT_EQ(Asked(), Questions{});
  // The status names the relay also when the answer came from the cache.
  EXPECT_NE(result.err.find("Found 2 complaint addresses for " + relay + "\n"), std::string::npos) << result.err;

  result = Cli({"find", "--harder", "message.eml"});
  EXPECT_EQ(result.out, "abuse@loop.example,abuse@business.telecomitalia.it,harder@loop.example\n");

  SqliteDb db = Cache();
  EXPECT_EQ(db.QueryInt("SELECT Reports FROM IPList WHERE IP = '" + relay + "'"), 3);
  EXPECT_EQ(db.QueryString("SELECT group_concat(TemplateIndex) FROM IPStats"), "1,1,1");
}

// Processes started together share one day's limit of personal data: each answer's objects
// are known only once it came, so a registry with such a limit is asked by one process at a
// time, and the count stays within the limit however many ask at once.
TEST_F(ContactsCliTest, ParallelProcessesStayWithinTheDailyPersonalLimit) {
  Start(10);
  if (!registries_) return;
  app_.Write("Tattlo.ini",
             app_.Read("Tattlo.ini") + "[RegistryLimits]\r\nRIPEPersonalPerDay=4\r\n");
  registries_->arin.DefaultAnswer(WhoisFixture("arin-refer-ripe.txt"));
  const std::string question = std::string("-a ") + kRelay;
  // Two personal-data objects in each answer, which comes late enough for every process to
  // have asked before the first answer is counted.
  registries_->ripe.Answer(question,
                           "inetnum: 185.234.72.0 - 185.234.72.255\nadmin-c: P1\n\n"
                           "person: Pat Example\nnic-hdl: P1\n\n"
                           "role: Network Staff\nnic-hdl: R1\nabuse-mailbox: abuse@isp.example\n");
  registries_->ripe.Delay(question, 400);
  constexpr int kProcesses = 5;
  std::vector<ProcessResult> results(kProcesses);
  std::vector<std::thread> runs;
  for (int i = 0; i < kProcesses; ++i) {
    runs.emplace_back([&, i] { results[i] = Cli({"magic-whois", "--detailed", kRelay}); });
  }
  for (std::thread& run : runs) run.join();

  const Questions ripe = registries_->ripe.Questions();
  EXPECT_EQ(ripe, Questions(2, question));
  EXPECT_EQ(Cache().QueryInt("SELECT sum(Personal) FROM RegistryUse WHERE Registry = 'RIPE'"), 4);
  int answered = 0, limited = 0;
  for (const ProcessResult& result : results) {
    if (result.exit_code == 0) {
      ++answered;
    } else if (result.err.find("RIPE's limit of 4 personal-data answers a day is reached") !=
               std::string::npos) {
      ++limited;
    } else {
      ADD_FAILURE() << result.exit_code << "\n" << result.out << result.err;
    }
  }
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(limited, kProcesses - 2);
  // No hold is left behind: the next day's question goes at once.
  EXPECT_EQ(Cache().QueryInt("SELECT count(*) FROM RegistryAsking"), 0);
}

// A message of 2,001 forged Received: fields, each "received by" the own server from another
// public address, costs a few registry questions, not 2,001: the walk stops and says why.
TEST_F(ContactsCliTest, ForgedFieldsCostAFixedNumberOfRegistryQuestions) {
  Start(11);
  if (!registries_) return;
  registries_->arin.DefaultAnswer(WhoisFixture("arin-abuse.txt"));
  const auto address = [](int i) {
    return "185.234." + std::to_string(100 + i / 250) + "." + std::to_string(1 + i % 250);
  };
  std::string forged;
  for (int i = 0; i < 2001; ++i) {
    forged += "Received: from h" + std::to_string(i) + ".example (h" + std::to_string(i) +
              ".example [" + address(i) +
              "])\r\n\tby mx.own.example with SMTP; Tue, 8 Dec 2026 09:14:01 +0100\r\n";
  }
  work_.Write("forged.eml", forged + "Subject: offer\r\n\r\nBuy now.\r\n");
  const std::string stopped =
      "the walk asked the registry about 4 addresses, the most one message may cost; the fields "
      "below are not read, and " +
      address(3) + ", the address accepted last, is taken";

  ProcessResult result = Cli({"relay", "--explain", "forged.eml"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::string walk;
  for (int i = 0; i < kRelayWalkQuestions; ++i) {
    walk += "Received\t" + address(i) + "\taccepted\tthe registry says it is not reserved\n";
  }
  EXPECT_EQ(result.out,
            walk + "Received\t" + address(4) + "\tstop\t" + stopped + "\n" + address(3) + "\n");
  EXPECT_TRUE(result.err.ends_with("\nThe relay walk stopped: " + stopped + ".\n")) << result.err;
  EXPECT_EQ(registries_->arin.Questions().size(), 4u);

  // A find on a fresh cache: the walk's questions and the search's (whose first is the
  // walk's last), and the status line says where the walk stopped.
  std::filesystem::remove(work_.File(kCacheFileName));
  registries_->journal.Clear();
  registries_->arin.ClearQuestions();
  result = Cli({"find", "forged.eml"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find(" complaint addresses for " + address(3) + " (ARIN); " + stopped),
            std::string::npos)
      << result.err;
  EXPECT_EQ(registries_->arin.Questions().size(), 4u);
  EXPECT_LE(Asked().size(), 10u);
}

TEST_F(ContactsCliTest, FindWithoutARelayAsksAndCountsNothing) {
  Start(4);
  if (!registries_) return;
  ProcessResult result = Cli({"find", "-"}, "Subject: nothing\r\n\r\n");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "\n");
  EXPECT_NE(result.err.find("No relay found in the headers\n"), std::string::npos) << result.err;
  EXPECT_EQ(Asked(), Questions{});
  // No row anywhere: the cache file was not even needed.
  EXPECT_FALSE(std::filesystem::exists(work_.File(kCacheFileName)));
  EXPECT_EQ(Cli({"find"}).exit_code, 2);
}

TEST_F(ContactsCliTest, MagicWhoisAbuseAndIPBlockAskTheirServers) {
  Start(5);
  if (!registries_) return;
  registries_->arin.DefaultAnswer(WhoisFixture("arin-refer-apnic.txt"));
  registries_->apnic.DefaultAnswer("inetnum: 110.8.0.0\n");
  registries_->abuse.DefaultAnswer("abuse@spammer.example (for spammer.example)\n");

  ProcessResult result = Cli({"magic-whois", "110.8.1.1"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "inetnum: 110.8.0.0\r\n");
  // Each question says whom it asks while it waits.
  EXPECT_NE(result.err.find("Searching ARIN...\nAsking " + registries_->arin.Address() +
                            " about 110.8.1.1 (1 of 2)...\nAsking " + registries_->apnic.Address() +
                            " about 110.8.1.1 (2 of 2)...\n"),
            std::string::npos)
      << result.err;
  result = Cli({"magic-whois", "--detailed", "110.8.1.1"});
  result = Cli({"abuse", " spammer.example "});
  EXPECT_EQ(result.out, "abuse@spammer.example (for spammer.example)\r\n");
  result = Cli({"ipblock", "-h", registries_->ripe.Address(), "192.0.2.1"});
  EXPECT_EQ(result.exit_code, 1);  // the server said nothing
  // One command after the other: the questions in the order they arrived.
  EXPECT_EQ(registries_->journal.Entries(),
            (Questions{"arin: 110.8.1.1", "apnic: 110.8.1.1", "arin: + 110.8.1.1",
                       "apnic: + 110.8.1.1", "abuse: -h spammer.example", "ripe: -a 192.0.2.1"}));

  result = Cli({"magic-whois", "127.47.5.1"});
  EXPECT_EQ(registries_->journal.Entries().end()[-2], "arin: 127.47.5.1");
  EXPECT_EQ(Cli({"magic-whois"}).exit_code, 2);
  EXPECT_EQ(Cli({"abuse"}).exit_code, 2);
  EXPECT_EQ(Cli({"ipblock", "-h"}).exit_code, 2);
}

TEST_F(ContactsCliTest, CachePurgesAddressesAndAppliesTheLists) {
  Start(6);
  if (!registries_) return;
  registries_->arin.DefaultAnswer(
      "OrgAbuseEmail: a@x.example\nOrgTechEmail: b@x.example\n"
      "OrgNOCEmail: c@x.example\n");
  ASSERT_EQ(Cli({"find", "message.eml"}).out, "a@x.example,b@x.example,c@x.example\n");

  EXPECT_EQ(Cli({"cache", "purge", "A@x.example"}).exit_code, 0);
  EXPECT_EQ(Cache().QueryString("SELECT EMails FROM IPList"), ",b@x.example,c@x.example");
  app_.Write("EmailBlocklist.txt", "c@x.example\r\n");
  EXPECT_EQ(Cli({"cache", "apply-blacklists"}).exit_code, 0);
  EXPECT_EQ(Cache().QueryString("SELECT EMails FROM IPList"), ",b@x.example");
  EXPECT_EQ(Cli({"cache", "drop"}).exit_code, 2);
}

// The whole-file check: sound, damaged where no lookup looks (repaired), and a cache that
// cannot be opened at all.
TEST_F(ContactsCliTest, CacheCheckRepairsWhatTheIntegrityCheckFinds) {
  {
    SqliteDb db = Cache();
    db.Exec(
        "CREATE TABLE IPStats (IP TEXT NOT NULL, LookupTime TEXT NOT NULL, "
        "TemplateIndex INTEGER NOT NULL DEFAULT 65535)");
    db.Exec("BEGIN");
    for (int i = 0; i < 3000; ++i) {
      db.Exec("INSERT INTO IPStats VALUES ('192.0.2." + std::to_string(i % 256) +
              "', '2026-12-01 10:00:00', 0)");
    }
    db.Exec("COMMIT");
  }
  ProcessResult result = Cli({"cache", "check"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "Contact cache " + work_.File(kCacheFileName) + " is sound.\n");
  // What the registries were asked and which one rests survive a repair.
  Cache().Exec("INSERT INTO RegistryRest VALUES ('RIPE', 4102444800, '%ERROR:201')");
  Cache().Exec("INSERT INTO RegistryUse VALUES ('RIPE', 4102444000, 0, 7)");

  {  // a leaf in the middle of the statistics is zeroed
    const std::int64_t page = Cache().QueryInt(
        "SELECT pageno FROM dbstat WHERE name = 'IPStats' AND pagetype = 'leaf' "
        "ORDER BY path LIMIT 1 OFFSET 5");
    ASSERT_GT(page, 1);
    const std::int64_t page_size = Cache().QueryInt("PRAGMA page_size");
    std::string bytes = testing::ReadFile(work_.File(kCacheFileName));
    std::fill_n(bytes.begin() + (page - 1) * page_size, page_size, '\0');
    work_.Write(kCacheFileName, bytes);
  }
  result = Cli({"cache", "check"});
  // The rows of the zeroed leaf are lost: the file is sound again, but that is no repair.
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_NE(result.out.find("was damaged and has been rebuilt from the rows that could still "
                            "be read: "),
            std::string::npos)
      << result.out;
  EXPECT_EQ(Cache().QueryString("PRAGMA integrity_check"), "ok");
  const std::int64_t kept = Cache().QueryInt("SELECT count(*) FROM IPStats");
  EXPECT_NE(result.out.find(std::to_string(kept + 2) + " kept, about " +
                            std::to_string(3000 - kept) + " lost."),
            std::string::npos)
      << result.out;
  EXPECT_GT(kept, 2500);
  EXPECT_LT(kept, 3000);
  EXPECT_EQ(Cache().QueryString("SELECT Registry || ' ' || Until || ' ' || Reason FROM "
                                "RegistryRest"),
            "RIPE 4102444800 %ERROR:201");
  EXPECT_EQ(Cache().QueryInt("SELECT sum(Personal) FROM RegistryUse WHERE Registry = 'RIPE'"), 7);
  EXPECT_EQ(Cli({"cache", "check"}).exit_code, 0);

  std::filesystem::remove(work_.File(kCacheFileName));
  std::filesystem::create_directory(work_.File(kCacheFileName));
  result = Cli({"cache", "check"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("Contact cache"), std::string::npos) << result.err;
  EXPECT_EQ(Cli({"cache", "check", "now"}).exit_code, 2);
}

}  // namespace
}  // namespace tattlo
