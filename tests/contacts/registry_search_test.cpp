// The registry-referral whois search and the abuse-contact lookup against loopback whois
// servers, one per registry, checking the questions sent and their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "config/settings.h"
#include "investigate/investigation.h"
#include "net/net_errors.h"
#include "net/whois_client.h"
#include "support/fake_registries.h"
#include "support/status_recorder.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::FakeRegistries;
using testing::Replaced;
using testing::StatusRecorder;
using testing::TempDir;
using testing::WhoisFixture;
using testing::WhoisTestServer;
using Questions = std::vector<std::string>;

// Each test passes its own third address part, so the servers of tests that run at the
// same time never share an address.
class RegistrySearchTest : public ::testing::Test {
 protected:
  void Start(int third_part) {
    try {
      registries_ = std::make_unique<FakeRegistries>("127.4." + std::to_string(third_part) + ".");
    } catch (const std::runtime_error& e) {
      GTEST_SKIP() << "whois servers need port 43 on loopback: " << e.what();
    }
    registries_->Configure(config_);
    investigation_ = std::make_unique<Investigation>(config_, report_status_);
    investigation_->SetStatusLine(status_);
    investigation_->SetReverseResolver([this](const std::string& address) -> std::string {
      auto found = reverse_names_.find(address);
      if (found == reverse_names_.end())
        throw ESocketError(SocketErrorCode::FromResolver(EAI_NODATA));
      return found->second;
    });
  }

  Questions Asked() const { return registries_->Questions(); }
  void ClearAsked() { registries_->journal.Clear(); }
  FakeRegistries& Reg() { return *registries_; }

  // The status texts of a search that asks `questions` ("ripe: -r ADDRESS") about
  // `address`: "Asking SERVER about ADDRESS (n of m)...".
  std::vector<std::string> Progress(const std::string& address, const Questions& questions) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < questions.size(); ++i) {
      const std::string registry = questions[i].substr(0, questions[i].find(':'));
      const std::map<std::string, WhoisTestServer*> servers = {
          {"arin", &Reg().arin},   {"ripe", &Reg().ripe},     {"apnic", &Reg().apnic},
          {"jpnic", &Reg().jpnic}, {"lacnic", &Reg().lacnic}, {"brazil", &Reg().brazil},
      };
      const std::size_t number = i + 1;
      texts.push_back("Asking " + servers.at(registry)->Address() + " about " + address + " (" +
                      std::to_string(number) + " of " +
                      std::to_string(std::max<std::size_t>(2, number)) + ")...");
    }
    return texts;
  }

  TempDir app_;
  Settings config_{app_.Path()};
  StatusRecorder report_status_;
  StatusRecorder status_;
  std::map<std::string, std::string> reverse_names_;
  std::unique_ptr<FakeRegistries> registries_;
  std::unique_ptr<Investigation> investigation_;
};

TEST(ToDisplayLineEnds, TurnsEveryLineFeedIntoCarriageReturnLineFeed) {
  EXPECT_EQ(ToDisplayLineEnds("a\nb"), "a\r\nb");
  EXPECT_EQ(ToDisplayLineEnds("a\r\nb"), "a\r\r\nb");
  EXPECT_EQ(ToDisplayLineEnds("\n\n"), "\r\n\r\n");
  EXPECT_EQ(ToDisplayLineEnds("a\rb"), "a\rb");
  EXPECT_EQ(ToDisplayLineEnds(""), "");
}

TEST_F(RegistrySearchTest, FollowsTheReferralsOfTheFirstAnswer) {
  Start(1);
  if (!registries_) return;
  const std::string ripe = WhoisFixture("ripe-abuse-mailbox.txt");
  const std::string apnic = WhoisFixture("apnic-abuse.txt");
  const std::string apnic_jp = WhoisFixture("apnic-jpnic-net.txt");
  const std::string jpnic = WhoisFixture("jpnic-e.txt");
  const std::string lacnic = WhoisFixture("lacnic.txt");
  const std::string lacnic_br =
      Replaced(WhoisFixture("lacnic-brazil.txt"), "whois.registro.br", Reg().brazil.Address());
  const std::string brazil = WhoisFixture("registro-br-ip.txt");
  const std::string arin = WhoisFixture("arin-abuse.txt");

  Reg().arin.DefaultAnswer(WhoisFixture("arin-abuse.txt"));
  for (const char* q : {"130.66.76.222", "+ 130.66.76.222"})
    Reg().arin.Answer(q, WhoisFixture("arin-refer-ripe.txt"));
  for (const char* q : {"110.8.1.1", "+ 110.8.1.1", "220.212.1.1", "+ 220.212.1.1"}) {
    Reg().arin.Answer(q, WhoisFixture("arin-refer-apnic.txt"));
  }
  for (const char* q : {"200.68.34.56", "+ 200.68.34.56", "200.165.206.74", "+ 200.165.206.74"}) {
    Reg().arin.Answer(q, WhoisFixture("arin-refer-lacnic.txt"));
  }
  // Both texts present: RIPE wins.
  Reg().arin.Answer("151.99.187.181",
                    WhoisFixture("arin-refer-ripe.txt") + "\nComment: see LACNIC\n");
  Reg().ripe.DefaultAnswer(ripe);
  Reg().apnic.DefaultAnswer(apnic);
  for (const char* q : {"220.212.1.1", "+ 220.212.1.1"}) Reg().apnic.Answer(q, apnic_jp);
  Reg().jpnic.DefaultAnswer(jpnic);
  Reg().lacnic.DefaultAnswer(lacnic);
  for (const char* q : {"200.165.206.74", "+ 200.165.206.74"}) Reg().lacnic.Answer(q, lacnic_br);
  Reg().brazil.DefaultAnswer(brazil);

  struct Case {
    std::string address;
    RegistryMode mode;
    std::string expected_answer;
    Questions questions;
  };
  const Case cases[] = {
      {"130.66.76.222",
       RegistryMode::kPlain,
       ripe,
       {"arin: 130.66.76.222", "ripe: -r 130.66.76.222"}},
      {"130.66.76.222",
       RegistryMode::kDetailed,
       ripe,
       {"arin: + 130.66.76.222", "ripe: -a 130.66.76.222"}},
      {"151.99.187.181",
       RegistryMode::kPlain,
       ripe,
       {"arin: 151.99.187.181", "ripe: -r 151.99.187.181"}},
      {"110.8.1.1", RegistryMode::kPlain, apnic, {"arin: 110.8.1.1", "apnic: 110.8.1.1"}},
      {"110.8.1.1", RegistryMode::kDetailed, apnic, {"arin: + 110.8.1.1", "apnic: + 110.8.1.1"}},
      {"220.212.1.1",
       RegistryMode::kPlain,
       jpnic,
       {"arin: 220.212.1.1", "apnic: 220.212.1.1", "jpnic: 220.212.1.1 /e"}},
      {"220.212.1.1",
       RegistryMode::kDetailed,
       jpnic,
       {"arin: + 220.212.1.1", "apnic: + 220.212.1.1", "jpnic: 220.212.1.1 /e"}},
      {"200.68.34.56",
       RegistryMode::kPlain,
       lacnic,
       {"arin: 200.68.34.56", "lacnic: 200.68.34.56"}},
      {"200.165.206.74",
       RegistryMode::kPlain,
       brazil,
       {"arin: 200.165.206.74", "lacnic: 200.165.206.74", "brazil: 200.165.206.74"}},
      {"200.165.206.74",
       RegistryMode::kDetailed,
       brazil,
       {"arin: + 200.165.206.74", "lacnic: + 200.165.206.74", "brazil: + 200.165.206.74"}},
      {"20.1.2.3", RegistryMode::kPlain, arin, {"arin: 20.1.2.3"}},
      {"20.1.2.3", RegistryMode::kDetailed, arin, {"arin: + 20.1.2.3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + (c.mode == RegistryMode::kDetailed ? " detailed" : " plain"));
    ClearAsked();
    status_.texts.clear();
    EXPECT_EQ(investigation_->SearchRegistries(c.address, c.mode),
              ToDisplayLineEnds(c.expected_answer));
    EXPECT_EQ(Asked(), c.questions);
    // Each question says whom it asks about what while it waits, counted against the
    // questions expected: the first registry's and the one it most often refers to.
    EXPECT_EQ(status_.texts, Progress(c.address, c.questions));
  }
}

TEST_F(RegistrySearchTest, AFailedQuestionLeavesTheResultEmptyAndShowsTheError) {
  Start(2);
  if (!registries_) return;
  Reg().arin.Answer("130.66.76.222", WhoisFixture("arin-refer-ripe.txt"));
  Reg().arin.Fail("192.0.2.1", WhoisTestServer::Reply::kReset);
  Reg().arin.Fail("192.0.2.2", WhoisTestServer::Reply::kCloseSilently);
  Reg().ripe.Fail("-r 130.66.76.222", WhoisTestServer::Reply::kReset);

  EXPECT_EQ(investigation_->SearchRegistries("192.0.2.1", RegistryMode::kPlain), "");
  EXPECT_NE(status_.Last().find(":43 reset the connection."), std::string::npos) << status_.Last();

  // A failure at the referred server after a good first answer also gives nothing.
  status_.texts.clear();
  EXPECT_EQ(investigation_->SearchRegistries("130.66.76.222", RegistryMode::kPlain), "");
  EXPECT_EQ(status_.texts[1], Progress("130.66.76.222", {"arin: ", "ripe: "})[1]);
  EXPECT_NE(status_.Last().find(":43 reset the connection."), std::string::npos);

  // A server that closes without a word gives an empty answer, which is no error: the
  // question's progress is all the status line says.
  status_.texts.clear();
  EXPECT_EQ(investigation_->SearchRegistries("192.0.2.2", RegistryMode::kPlain), "");
  EXPECT_EQ(status_.texts, Progress("192.0.2.2", {"arin: "}));

  // Nobody listening: refused.
  config_.DefaultWhoisHost = "127.4.2.99";
  EXPECT_EQ(investigation_->SearchRegistries("192.0.2.1", RegistryMode::kPlain), "");
  EXPECT_EQ(status_.Last(), "127.4.2.99:43 refused the connection.");
  EXPECT_FALSE(investigation_->IsIanaAddress("192.0.2.1"));
  EXPECT_EQ(status_.Last(), "127.4.2.99:43 refused the connection.");

  // The client is usable again at once.
  config_.DefaultWhoisHost = Reg().arin.Address();
  Reg().arin.Answer("10.1.2.3", WhoisFixture("arin-iana-reserved.txt"));
  EXPECT_TRUE(investigation_->IsIanaAddress("10.1.2.3"));
  EXPECT_FALSE(investigation_->Busy());
}

TEST_F(RegistrySearchTest, AMisbehavingServerCostsOnlyItsAnswer) {
  Start(10);
  if (!registries_) return;
  investigation_->Whois().ReadLimit = 200;
  investigation_->Whois().AnswerCap = 4096;
  Reg().arin.Answer("192.0.2.1", "NetRange: 192.0.2.0 - 192.0.2.255\n");
  Reg().arin.Fail("192.0.2.1", WhoisTestServer::Reply::kHoldOpen);
  Reg().arin.Answer("192.0.2.2", std::string(10000, 'x'));
  // NUL bytes, bytes above 127 and lone CRs between the lines of a garbled answer.
  using namespace std::string_literals;
  Reg().arin.Answer("192.0.2.3",
                    "\0\xff\xfe garbage\rOrgAbuseEmail: \0a@x.example\r"
                    "\x80OrgTechEmail: b@x.example"s);
  Reg().abuse.DefaultAnswer("");

  EXPECT_EQ(investigation_->SearchRegistries("192.0.2.1", RegistryMode::kPlain), "");
  EXPECT_NE(status_.Last().find("Read timed out"), std::string::npos) << status_.Last();
  EXPECT_EQ(investigation_->SearchRegistries("192.0.2.2", RegistryMode::kPlain), "");
  EXPECT_NE(status_.Last().find("Answer too long"), std::string::npos) << status_.Last();
  EXPECT_EQ(investigation_->SearchContacts("192.0.2.3", 0), "a@x.example,b@x.example");
  // Each failure left the client ready for the next question.
  EXPECT_EQ(Asked().back(), "arin: 192.0.2.3");
}

TEST_F(RegistrySearchTest, IsIanaAddressAsksTheFirstServerTheBareAddress) {
  Start(3);
  if (!registries_) return;
  Reg().arin.Answer("192.168.1.199", WhoisFixture("arin-iana-reserved.txt"));
  Reg().arin.DefaultAnswer(WhoisFixture("arin-abuse.txt"));
  EXPECT_TRUE(investigation_->IsIanaAddress("192.168.1.199"));
  EXPECT_FALSE(investigation_->IsIanaAddress("20.1.2.3"));
  EXPECT_FALSE(investigation_->IsIanaAddress(" 192.168.1.199"));
  EXPECT_EQ(Asked(), (Questions{"arin: 192.168.1.199", "arin: 20.1.2.3", "arin:  192.168.1.199"}));
}

TEST_F(RegistrySearchTest, AbuseContactLookupAsksForTheHostName) {
  Start(4);
  if (!registries_) return;
  reverse_names_["192.0.2.25"] = "mail.example.net";
  Reg().abuse.DefaultAnswer(WhoisFixture("abuse-net.txt"));

  EXPECT_EQ(investigation_->AbuseContactLookup("192.0.2.25"),
            ToDisplayLineEnds(WhoisFixture("abuse-net.txt")));
  EXPECT_EQ(investigation_->AbuseContactLookup("  spammer.example \t"),
            ToDisplayLineEnds(WhoisFixture("abuse-net.txt")));
  EXPECT_EQ(investigation_->AbuseRefusal(), "");
  EXPECT_EQ(investigation_->AbuseContactLookup("DEFAULT"), "");
  EXPECT_EQ(Asked(), (Questions{"abuse: -h mail.example.net", "abuse: -h spammer.example"}));
  EXPECT_EQ(investigation_->ReverseName("192.0.2.26"), "No rDNS");
}

// Only a real name is asked about: not the text shown for a failed reverse lookup, not an
// empty name, not a text that would make the question another one.
TEST_F(RegistrySearchTest, AbuseContactLookupAsksNothingWithoutARealName) {
  Start(11);
  if (!registries_) return;
  Reg().abuse.DefaultAnswer(WhoisFixture("abuse-net.txt"));
  reverse_names_["192.0.2.27"] = "";
  struct Case {
    const char* input;
    const char* refusal;
  } cases[] = {
      {"192.0.2.26", "No host name for 192.0.2.26: the abuse-contact service was not asked."},
      {" 2001:470::1 ", "No host name for 2001:470::1: the abuse-contact service was not asked."},
      {"192.0.2.27", "No name given: the abuse-contact service was not asked."},
      {"  \t", "No name given: the abuse-contact service was not asked."},
      {"No rDNS", "No host name for No rDNS: the abuse-contact service was not asked."},
      {"spam.example\r\n-h other.example",
       "Not a host name: \"spam.example\r\n-h other.example\": the abuse-contact service was "
       "not asked."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(investigation_->AbuseContactLookup(c.input), "");
    EXPECT_EQ(investigation_->AbuseRefusal(), c.refusal);
    EXPECT_EQ(status_.Last(), c.refusal);
  }
  EXPECT_EQ(Asked(), Questions{});

  Reg().abuse.Fail("-h broken.example", WhoisTestServer::Reply::kReset);
  EXPECT_EQ(investigation_->AbuseContactLookup("broken.example"), "");
  EXPECT_NE(status_.Last().find(":43 reset the connection."), std::string::npos);
}

TEST_F(RegistrySearchTest, ReverseNameUsesTheSocketLayerByDefault) {
  Start(5);
  if (!registries_) return;
  investigation_->SetReverseResolver(nullptr);
  // Not an address at all: the resolver refuses it without asking any server.
  EXPECT_EQ(investigation_->ReverseName("not an address"), "No rDNS");
}

TEST_F(RegistrySearchTest, IPBlockLookupUsesTheRipeFlagOnlyForTheRipeServer) {
  Start(6);
  if (!registries_) return;
  Reg().ripe.DefaultAnswer("ripe\n");
  Reg().arin.DefaultAnswer("arin\n");
  EXPECT_EQ(investigation_->IPBlockLookup(" 192.0.2.1 ", Reg().ripe.Address()), "ripe\r\n");
  EXPECT_EQ(investigation_->IPBlockLookup("192.0.2.1", Reg().arin.Address()), "arin\r\n");
  EXPECT_EQ(Asked(), (Questions{"ripe: -a 192.0.2.1", "arin: + 192.0.2.1"}));
  EXPECT_EQ(investigation_->IPBlockLookup("192.0.2.1", "127.4.6.99"), "");
  EXPECT_EQ(status_.Last(), "127.4.6.99:43 refused the connection.");
}

// SearchContacts: the abuse service beside the registries, and the detailed question only
// when nothing was found or the user asked to search harder.
TEST_F(RegistrySearchTest, SearchContactsAsksInOrderAndHarvests) {
  Start(7);
  if (!registries_) return;
  reverse_names_["130.66.76.222"] = "mail.example.net";
  Reg().abuse.DefaultAnswer(WhoisFixture("abuse-net.txt"));
  Reg().arin.DefaultAnswer(WhoisFixture("arin-refer-ripe.txt"));
  Reg().ripe.DefaultAnswer(WhoisFixture("ripe-abuse-mailbox.txt"));

  const std::string found = investigation_->SearchContacts("130.66.76.222", 0);
  EXPECT_EQ(found,
            "abuse@example.net,security@example.net,postmaster@example.net,"
            "abuse@business.telecomitalia.it");
  EXPECT_EQ(Asked(), (Questions{"arin: 130.66.76.222", "ripe: -r 130.66.76.222",
                                "abuse: -h mail.example.net"}));
  // The report window's status line follows the registry search's questions.
  std::vector<std::string> said = {"Searching abuse contacts for 130.66.76.222...",
                                   "Searching whois contacts for 130.66.76.222..."};
  for (const std::string& text : Progress("130.66.76.222", {"arin: ", "ripe: "})) {
    said.push_back(text);
  }
  EXPECT_EQ(report_status_.texts, said);
  EXPECT_EQ(investigation_->LastAbuseAnswer(), ToDisplayLineEnds(WhoisFixture("abuse-net.txt")));
  EXPECT_EQ(investigation_->LastWhoisAnswer(),
            ToDisplayLineEnds(WhoisFixture("ripe-abuse-mailbox.txt")));

  // The same address again: the answers held are reused; nothing is asked at level 0.
  ClearAsked();
  EXPECT_EQ(investigation_->SearchContacts("130.66.76.222", 0), found);
  EXPECT_EQ(Asked(), Questions{});

  // At level 2 only the detailed question is asked, every time.
  const std::string harder = investigation_->SearchContacts("130.66.76.222", 2);
  EXPECT_EQ(Asked(), (Questions{"arin: + 130.66.76.222", "ripe: -a 130.66.76.222"}));
  EXPECT_EQ(harder.rfind(found, 0), 0u) << harder;
  investigation_->SearchContacts("130.66.76.222", 3);
  EXPECT_EQ(Asked().size(), 4u);
}

// The abuse-contact service's branch (reverse lookup, then its question) runs beside the
// registries: the reverse lookup is still waiting when the registry search reaches RIPE.
// Asked one after the other, the lookup would wait its whole second in vain.
TEST_F(RegistrySearchTest, SearchContactsAsksTheAbuseServiceBesideTheRegistries) {
  Start(12);
  if (!registries_) return;
  Reg().abuse.DefaultAnswer("abuse@loop.example (for mail.example.net)\n");
  Reg().arin.DefaultAnswer(WhoisFixture("arin-refer-ripe.txt"));
  Reg().ripe.DefaultAnswer(WhoisFixture("ripe-abuse-mailbox.txt"));
  std::atomic<bool> saw_ripe{false};
  investigation_->SetReverseResolver([this, &saw_ripe](const std::string&) -> std::string {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!saw_ripe && std::chrono::steady_clock::now() < until) {
      for (const std::string& q : registries_->journal.Entries())
        saw_ripe = saw_ripe || q.rfind("ripe: ", 0) == 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return "mail.example.net";
  });
  EXPECT_EQ(investigation_->SearchContacts("130.66.76.222", 0),
            "abuse@loop.example,abuse@business.telecomitalia.it");
  EXPECT_TRUE(saw_ripe);

  // Both branches fail: each error is shown, the registries' last (after the detailed
  // question, asked because nothing was found), and it is the search's.
  Reg().abuse.Fail("-h mail.example.net", WhoisTestServer::Reply::kReset);
  config_.RipeWhoisHost = "127.4.12.99";  // nobody listens
  status_.texts.clear();
  EXPECT_EQ(investigation_->SearchContacts("130.66.76.223", 0), "");
  EXPECT_EQ(investigation_->LastSearchError(), "127.4.12.99:43 refused the connection.");
  EXPECT_TRUE(std::any_of(status_.texts.begin(), status_.texts.end(), [](const std::string& t) {
    return t.find(":43 reset the connection.") != std::string::npos;
  }));
  EXPECT_EQ(status_.Last(), investigation_->LastSearchError());

  // Only the service fails: its error is the search's, as when it was asked alone.
  config_.RipeWhoisHost = Reg().ripe.Address();
  EXPECT_EQ(investigation_->SearchContacts("130.66.76.224", 0), "abuse@business.telecomitalia.it");
  EXPECT_NE(investigation_->LastSearchError().find(":43 reset the connection."), std::string::npos);
}

// Within one lookup the first registry is asked about an address once: relay discovery's
// answer serves the registry search. Outside a lookup every question is asked.
TEST_F(RegistrySearchTest, OneLookupAsksTheFirstRegistryOnce) {
  Start(13);
  if (!registries_) return;
  Reg().arin.DefaultAnswer(WhoisFixture("arin-refer-ripe.txt"));
  Reg().ripe.DefaultAnswer(WhoisFixture("ripe-abuse-mailbox.txt"));
  {
    const Investigation::SameLookup lookup(*investigation_);
    EXPECT_FALSE(investigation_->IsIanaAddress("130.66.76.222"));
    EXPECT_EQ(investigation_->SearchContacts("130.66.76.222", 0),
              "abuse@business.telecomitalia.it");
    // A failed question is not remembered: it is asked again.
    Reg().arin.Fail("192.0.2.9", WhoisTestServer::Reply::kReset);
    EXPECT_FALSE(investigation_->AskIanaHolds("192.0.2.9"));
    EXPECT_FALSE(investigation_->AskIanaHolds("192.0.2.9"));
  }
  EXPECT_EQ(Asked(), (Questions{"arin: 130.66.76.222", "ripe: -r 130.66.76.222", "arin: 192.0.2.9",
                                "arin: 192.0.2.9"}));
  ClearAsked();
  EXPECT_FALSE(investigation_->IsIanaAddress("130.66.76.222"));
  EXPECT_FALSE(investigation_->IsIanaAddress("130.66.76.222"));
  EXPECT_EQ(Asked(), (Questions{"arin: 130.66.76.222", "arin: 130.66.76.222"}));
}

TEST_F(RegistrySearchTest, SearchContactsAsksTheDetailedQuestionWhenNothingWasFound) {
  Start(8);
  if (!registries_) return;
  Reg().abuse.DefaultAnswer("");
  Reg().arin.DefaultAnswer(WhoisFixture("afrinic.txt"));
  Reg().arin.Answer("+ 105.158.1.1", WhoisFixture("arin-abuse.txt"));

  EXPECT_EQ(investigation_->SearchContacts("105.158.1.1", 0),
            "abuse@microsoft.com,iphostmaster@microsoft.com,ioc@microsoft.com,"
            "v-raghuy@microsoft.com");
  EXPECT_EQ(Asked(), (Questions{"arin: 105.158.1.1", "arin: + 105.158.1.1"}));

  // Repeated: the plain answers (which held nothing) are reused, the detailed one is not.
  ClearAsked();
  investigation_->SearchContacts("105.158.1.1", 0);
  EXPECT_EQ(Asked(), Questions{"arin: + 105.158.1.1"});
}

TEST_F(RegistrySearchTest, AnswersHeldForAnotherAddressAreNeverReused) {
  Start(9);
  if (!registries_) return;
  Reg().abuse.DefaultAnswer("");
  Reg().arin.DefaultAnswer(WhoisFixture("arin-abuse.txt"));
  // The answers held are those of an earlier search for another address.
  Reg().arin.Answer("192.0.2.49", "OrgAbuseEmail: abuse@other-network.example\n");
  EXPECT_NE(investigation_->SearchContacts("192.0.2.49", 0).find("other-network"),
            std::string::npos);
  ClearAsked();
  const std::string found = investigation_->SearchContacts("192.0.2.50", 0);
  EXPECT_EQ(found.find("other-network"), std::string::npos) << found;
  EXPECT_EQ(Asked(), (Questions{"arin: 192.0.2.50"}));
}

TEST_F(RegistrySearchTest, IPv6AddressesFollowTheReferralsAsTheyAre) {
  Start(40);
  if (!registries_) return;
  const std::string relay = "2a01:4f8:c17:3ab::20";
  reverse_names_[relay] = "static.20.hosting.example";
  Reg().abuse.DefaultAnswer(WhoisFixture("abuse-net.txt"));
  Reg().arin.DefaultAnswer(WhoisFixture("arin-refer-ripe-ipv6.txt"));
  Reg().ripe.DefaultAnswer(WhoisFixture("ripe-abuse-ipv6.txt"));

  // The abuse-contact service is asked by the address's reverse name, the registries by the
  // address itself.
  EXPECT_EQ(investigation_->SearchContacts(relay, 0),
            "abuse@example.net,security@example.net,postmaster@example.net,"
            "abuse@hosting.example,noc@hosting.example");
  EXPECT_EQ(Asked(), (Questions{"arin: " + relay, "ripe: -r " + relay,
                                "abuse: -h static.20.hosting.example"}));

  // Any spelling is asked in its canonical form, with the detail flags in front.
  ClearAsked();
  EXPECT_EQ(investigation_->SearchRegistries("2A01:4F8:C17:3AB:0:0:0:20", RegistryMode::kDetailed),
            ToDisplayLineEnds(WhoisFixture("ripe-abuse-ipv6.txt")));
  EXPECT_EQ(Asked(), (Questions{"arin: + " + relay, "ripe: -a " + relay}));

  // APNIC's IPv6 answer for JPNIC space names no JPNIC-NET-JP block: it is the result.
  ClearAsked();
  const std::string jp = "2001:240:10c:1::ca20:9d1d";
  Reg().arin.Answer(jp, WhoisFixture("arin-refer-apnic-ipv6.txt"));
  Reg().apnic.Answer(jp, WhoisFixture("apnic-jpnic-delegated-ipv6.txt"));
  EXPECT_EQ(investigation_->SearchRegistries(jp, RegistryMode::kPlain),
            ToDisplayLineEnds(WhoisFixture("apnic-jpnic-delegated-ipv6.txt")));
  EXPECT_EQ(Asked(), (Questions{"arin: " + jp, "apnic: " + jp}));
  EXPECT_EQ(status_.Last(), Progress(jp, {"arin: ", "apnic: "})[1]);

  // Without a reverse name the service is not asked, as for IPv4.
  ClearAsked();
  investigation_->AbuseContactLookup(" 2001:470::1 ");
  EXPECT_EQ(Asked(), Questions{});
}

TEST_F(RegistrySearchTest, ReservedIPv6SpaceIsKnownWithoutAQuestion) {
  Start(42);
  if (!registries_) return;
  Reg().arin.DefaultAnswer(WhoisFixture("arin-iana-reserved.txt"));
  for (const char* reserved : {"2001:db8::25", "fd00::1", "fe80::1", "::1", "ff02::1"}) {
    SCOPED_TRACE(reserved);
    EXPECT_TRUE(investigation_->IsIanaAddress(reserved));
  }
  EXPECT_EQ(Asked(), Questions{});
  // A mapped address is asked as its IPv4 address; other IPv6 space as it is.
  EXPECT_TRUE(investigation_->IsIanaAddress("::ffff:10.1.2.3"));
  Reg().arin.Answer("2a01:4f8::1", WhoisFixture("arin-refer-ripe-ipv6.txt"));
  EXPECT_FALSE(investigation_->IsIanaAddress("2a01:4f8::1"));
  EXPECT_EQ(Asked(), (Questions{"arin: 10.1.2.3", "arin: 2a01:4f8::1"}));
}

}  // namespace
}  // namespace tattlo
