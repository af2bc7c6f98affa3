// The IMAP client against a real Dovecot (support/dovecot_server.h) and, for the failures a
// real server does not show on demand, a small misbehaving one (support/imap_fake_server.py).
#include "mail/imap_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/tls_session.h"
#include "support/aiosmtpd_peer.h"
#include "support/dovecot_server.h"
#include "support/server_process.h"
#include "text/sha256.h"

namespace tattlo {
namespace {

using testing::DovecotCapabilities;
using testing::DovecotServer;
using testing::PeekedMessage;

// The certificate of the test server does not carry the second loopback number, which the
// certificate cases below use. The fake server listens on its own number and port.
constexpr char kAddress[] = "127.0.133.1";
constexpr char kWrongNameAddress[] = "127.0.133.101";
constexpr char kFakeAddress[] = "127.0.133.11";
constexpr int kFakePort = 10144;

// extra is inserted before the blank line that ends the header, so it must carry its own CR LF.
std::string Spam(int n, const std::string& extra = "") {
  return "From: spammer" + std::to_string(n) + "@example.net\r\nTo: me@example.org\r\n" +
         "Subject: offer " + std::to_string(n) + "\r\n" + extra + "\r\nBuy now " +
         std::to_string(n) + ".\r\n";
}

// Implicit TLS on the IMAPS port, trusting only the test server's authority, with a 10-second read
// timeout.
ImapSettings SettingsFor(const DovecotServer& server) {
  ImapSettings settings;
  settings.host = kAddress;
  settings.port = DovecotServer::kImapsPort;
  settings.security = "tls";
  settings.user = DovecotServer::kUser;
  settings.password = DovecotServer::kPassword;
  settings.ca_file = server.Authority();
  settings.read_timeout_ms = 10000;
  return settings;
}

// The messages of one folder, by UID.
std::map<unsigned, PeekedMessage> In(const std::vector<PeekedMessage>& all,
                                     const std::string& folder) {
  // Messages are keyed by UID, and a later message with the same UID overwrites an earlier one.
  // Folder names are compared in their stored form (see the modified UTF-7 name below).
  std::map<unsigned, PeekedMessage> out;
  for (const PeekedMessage& message : all) {
    if (message.folder == folder) out[message.uid] = message;
  }
  return out;
}

class ImapClientTest : public ::testing::Test {
 protected:
  void Start(DovecotCapabilities capabilities = DovecotCapabilities::kAll) {
    // The server is started with the chosen extensions; an empty Error() means it came up.
    server_ = std::make_unique<DovecotServer>(kAddress, kWrongNameAddress, capabilities);
    ASSERT_EQ(server_->Error(), "") << "Dovecot must run for these tests";
  }
  // The TLS module is loaded before any client in the test connects.
  void SetUp() override { TlsSession::LoadModule(); }

  std::unique_ptr<DovecotServer> server_;
};

TEST_F(ImapClientTest, ListsTheJunkFolderFirstWithItsCount) {
  Start();
  server_->Create("Archive");
  server_->Append("Junk", {Spam(1), Spam(2)});
  ImapClient client(SettingsFor(*server_));
  client.Connect();
  const std::vector<ImapFolder> folders = client.List();
  ASSERT_GE(folders.size(), 3u);
  // Junk comes first even though it is not the only folder; it is recognised from its \Junk flag.
  EXPECT_EQ(folders[0].name, "Junk");
  EXPECT_TRUE(folders[0].junk);
  EXPECT_NE(std::find(folders[0].flags.begin(), folders[0].flags.end(), "\\Junk"),
            folders[0].flags.end());
  EXPECT_EQ(folders[0].delimiter, '/');
  for (size_t i = 1; i < folders.size(); ++i) EXPECT_FALSE(folders[i].junk) << folders[i].name;
  // MessageCount works without a Select first, for both a full folder and an empty one.
  EXPECT_EQ(client.MessageCount("Junk"), 2u);
  EXPECT_EQ(client.MessageCount("Archive"), 0u);
}

TEST_F(ImapClientTest, FetchesEveryByteInBatchesAndLeavesSeenUnset) {
  Start();
  // 8-bit header bytes, a NUL byte, a bare LF line: the bytes come back as stored.
  const std::vector<std::string> messages = {
      Spam(1), Spam(2, "X-Odd: caf\xc3\xa9 \xff\r\n"),
      std::string("Subject: nul\r\n\r\nA") + '\0' + "B\nC\r\n", Spam(4)};
  server_->Append("Junk", messages);
  // UID 5 is stored already \Seen, and UID 6 with the kept keyword, so SearchUnkept must return 1
  // to 5 and not 6.
  server_->Append("Junk", {Spam(5)}, "(\\Seen)");
  server_->Append("Junk", {Spam(6)}, "($TattloKept)");
  ImapClient client(SettingsFor(*server_));
  client.Connect();
  const ImapSelection selection = client.Select("Junk");
  EXPECT_FALSE(selection.read_only);
  EXPECT_NE(selection.uidvalidity, 0u);
  const std::vector<std::uint32_t> uids = client.SearchUnkept();
  EXPECT_EQ(uids, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  // Each pair holds a UID and its size; the size of UID 1 must equal the number of bytes appended.
  const auto sizes = client.FetchSizes(uids);
  ASSERT_EQ(sizes.size(), 5u);
  EXPECT_EQ(sizes[0].second, messages[0].size());
  const std::vector<ImapMessage> fetched = client.FetchBodies({1, 2, 3, 4}, 1 << 20);
  ASSERT_EQ(fetched.size(), 4u);
  // The 8-bit header bytes come back byte for byte. Message 3, with NUL and a bare LF, is checked
  // against the server's stored hash instead.
  EXPECT_EQ(*fetched[1].bytes, messages[1]);
  client.Disconnect();
  // The server stores a NUL and a bare LF in its own way: the bytes are those it holds.
  const auto stored = In(server_->Show(), "Junk");
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(fetched[i].uid, i + 1);
    EXPECT_EQ(Sha256Hex(*fetched[i].bytes), stored.at(i + 1).sha256) << "message " << i + 1;
  }
  // Only UID 5, stored as seen, may carry \Seen afterwards, so neither the size fetch nor the body
  // fetch marked anything read.
  for (const auto& [uid, message] : stored) {
    const bool seen = message.flags.find("\\Seen") != std::string::npos;
    EXPECT_EQ(seen, uid == 5) << "UID " << uid << ": " << message.flags;
  }
}

TEST_F(ImapClientTest, AMessageExpungedMeanwhileIsMissingFromTheBatch) {
  Start();
  server_->Append("Junk", {Spam(1), Spam(2), Spam(3)});
  ImapClient client(SettingsFor(*server_));
  client.Connect();
  client.Select("Junk");
  ASSERT_EQ(client.SearchUnkept().size(), 3u);
  // The expunge goes through the server's side channel after the search, so the client still asks
  // for UID 2. The batch then leaves it out instead of failing.
  server_->Expunge("Junk", 2);
  const std::vector<ImapMessage> fetched = client.FetchBodies({1, 2, 3}, 1 << 20);
  ASSERT_EQ(fetched.size(), 2u);
  EXPECT_EQ(fetched[0].uid, 1u);
  EXPECT_EQ(fetched[1].uid, 3u);
}

// How the message leaves the Junk folder with each set of extensions: the second client
// sees it moved (nothing left behind, no \Deleted copy) or only flagged.
TEST_F(ImapClientTest, MovesAMessageWithWhatTheServerOffers) {
  struct Case {
    DovecotCapabilities capabilities;
    ImapMoveWay way;
  };
  // With every extension the client moves the message, and without MOVE it copies and expunges.
  // With the third set it leaves the message in place and only flags it.
  for (const Case& c : {Case{DovecotCapabilities::kAll, ImapMoveWay::kMove},
                        Case{DovecotCapabilities::kNoMove, ImapMoveWay::kCopyExpunge},
                        Case{DovecotCapabilities::kNoMoveUidplus, ImapMoveWay::kFlagged}}) {
    SCOPED_TRACE(static_cast<int>(c.way));
    // Drops the previous iteration's server before a new one starts on the same addresses and
    // ports; in the first iteration server_ is still empty.
    server_.reset();
    Start(c.capabilities);
    const std::vector<std::string> messages = {Spam(1), Spam(2), Spam(3)};
    server_->Append("Junk", messages);
    ImapClient client(SettingsFor(*server_));
    client.Connect();
    EXPECT_EQ(client.HasCapability("MOVE"), c.capabilities == DovecotCapabilities::kAll);
    client.Create("Junk/Reported");
    client.Create("Junk/Reported");  // there already: no error
    client.Select("Junk");
    EXPECT_EQ(client.Move(2, "Junk/Reported"), c.way);
    client.AddFlag(3, kKeptKeyword);
    // Neither the kept nor the reported one (moved, or flagged $Reported) is searched again.
    EXPECT_EQ(client.SearchUnkept(), std::vector<std::uint32_t>{1});
    EXPECT_EQ(client.Flags(3), std::vector<std::string>{kKeptKeyword});
    // Flags returns no value once the message has left the folder, but a list when it was only
    // flagged.
    EXPECT_EQ(client.Flags(2).has_value(), c.way == ImapMoveWay::kFlagged);
    client.Disconnect();

    const std::vector<PeekedMessage> all = server_->Show();
    const auto junk = In(all, "Junk");
    const auto reported = In(all, "Junk/Reported");
    EXPECT_EQ(junk.at(1).sha256, Sha256Hex(messages[0]));
    EXPECT_EQ(junk.at(3).flags, "$TattloKept");
    if (c.way == ImapMoveWay::kFlagged) {
      EXPECT_EQ(junk.size(), 3u);
      EXPECT_EQ(junk.at(2).flags, "$Reported");
      EXPECT_TRUE(reported.empty());
    } else {
      EXPECT_EQ(junk.size(), 2u);
      EXPECT_EQ(junk.count(2), 0u);
      ASSERT_EQ(reported.size(), 1u);
      EXPECT_EQ(reported.begin()->second.sha256, Sha256Hex(messages[1]));
      // The moved copy arrives without flags, carrying neither $Reported nor \Deleted.
      EXPECT_EQ(reported.begin()->second.flags, "");
    }
  }
}

// Folder names are UTF-8 in the program and modified UTF-7 on the wire.
TEST_F(ImapClientTest, FoldersOutsideAsciiAreNamedInUtf8) {
  Start();
  server_->Append("Junk", {Spam(1)});
  ImapClient client(SettingsFor(*server_));
  client.Connect();
  const std::string folder = "Sp\xC3\xA4m";
  client.Create(folder);
  client.Create(folder);  // there already: found by its name
  client.Select("Junk");
  EXPECT_EQ(client.Move(1, folder), ImapMoveWay::kMove);
  bool listed = false;
  for (const ImapFolder& f : client.List()) listed = listed || f.name == folder;
  EXPECT_TRUE(listed);
  EXPECT_EQ(client.MessageCount(folder), 1u);
  EXPECT_EQ(client.Select(folder).exists, 1u);
  client.Disconnect();
  const std::vector<PeekedMessage> all = server_->Show();
  // The server stores the folder under its modified UTF-7 name, while the client used the UTF-8
  // form throughout.
  EXPECT_EQ(In(all, "Sp&AOQ-m").size(), 1u);
}

TEST_F(ImapClientTest, AFolderTheUserCannotChangeIsReadOnly) {
  Start();
  server_->Deliver(DovecotServer::kReadOnlyFolder, Spam(1));
  ImapClient client(SettingsFor(*server_));
  client.Connect();
  EXPECT_TRUE(client.Select(DovecotServer::kReadOnlyFolder).read_only);
  // The second argument asks for read-only access even to a writable folder; a plain Select
  // afterwards is writable again.
  EXPECT_TRUE(client.Select("Junk", true).read_only);
  EXPECT_FALSE(client.Select("Junk").read_only);
}

TEST_F(ImapClientTest, AFiftyMegabyteMessageComesBackWhole) {
  Start();
  std::string big = "From: big@example.net\r\nSubject: large\r\n\r\n";
  const std::string line(76, 'x');
  while (big.size() < 50u * 1024 * 1024) big += line + "\r\n";
  server_->Append("Junk", {big});
  ImapClient client(SettingsFor(*server_));
  client.Connect();
  client.Select("Junk");
  const auto sizes = client.FetchSizes({1});
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].second, big.size());
  // The size reported by FetchSizes is passed as the limit, so the single message fits exactly.
  const std::vector<ImapMessage> fetched = client.FetchBodies({1}, sizes[0].second);
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].bytes->size(), big.size());
  // EXPECT_TRUE with == is used so that a failure does not print two 50 MiB strings.
  EXPECT_TRUE(*fetched[0].bytes == big);
}

// The connection's security and the certificate checks of the SMTP client.
TEST_F(ImapClientTest, ConnectsOnlyAsTheSecuritySettingAllows) {
  Start();
  struct Case {
    const char* name;
    std::string host;
    int port;
    std::string security;
    std::string password;
    bool authority;
    // An empty error means the connection succeeds; otherwise it holds a part of the error's text.
    std::string error;  // empty: connects; else a part of the error's text
  };
  const std::vector<Case> cases = {
      {"implicit TLS", kAddress, DovecotServer::kImapsPort, "tls", DovecotServer::kPassword, true,
       ""},
      {"STARTTLS", kAddress, DovecotServer::kImapPort, "starttls", DovecotServer::kPassword, true,
       ""},
      {"plain text, chosen", kAddress, DovecotServer::kImapPort, "none", DovecotServer::kPassword,
       true, ""},
      {"a name the certificate does not carry", kWrongNameAddress, DovecotServer::kImapsPort, "tls",
       DovecotServer::kPassword, true,
       "TLS with the IMAP server 127.0.133.101:10993 failed after the connection: Certificate"},
      {"STARTTLS to the wrong name", kWrongNameAddress, DovecotServer::kImapPort, "starttls",
       DovecotServer::kPassword, true,
       "TLS with the IMAP server 127.0.133.101:10143 failed after STARTTLS: Certificate"},
      {"an unknown authority", kAddress, DovecotServer::kImapsPort, "tls", DovecotServer::kPassword,
       false, "TLS with the IMAP server 127.0.133.1:10993"},
      {"nothing listening", kAddress, 10999, "tls", DovecotServer::kPassword, true,
       "Cannot connect to the IMAP server 127.0.133.1:10999"},
      {"a wrong password", kAddress, DovecotServer::kImapsPort, "tls", "wrong", true,
       "refused the login of tester"},
      {"no password at all", kAddress, DovecotServer::kImapsPort, "tls", "", true,
       "No password is known for the login tester"},
      // The two ports mixed up: the error says which to choose.
      {"TLS on the port for STARTTLS", kAddress, DovecotServer::kImapPort, "tls",
       DovecotServer::kPassword, true, "choose STARTTLS there"},
      {"STARTTLS on the port for TLS", kAddress, DovecotServer::kImapsPort, "starttls",
       DovecotServer::kPassword, true, "says nothing until TLS begins: choose TLS there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImapSettings settings = SettingsFor(*server_);
    settings.host = c.host;
    settings.port = c.port;
    settings.security = c.security;
    settings.password = c.password;
    // Long enough for the server's pause after a wrong password, short for a silent one.
    settings.read_timeout_ms = 5000;
    // Without the test authority the system's authorities are asked, and know it not.
    if (!c.authority) settings.ca_file.clear();
    ImapClient client(settings);
    if (c.error.empty()) {
      EXPECT_NO_THROW(client.Connect());
      EXPECT_TRUE(client.Connected());
      // A working connection must also answer commands: the folder list comes back with Junk
      // first.
      EXPECT_EQ(client.List()[0].name, "Junk");
    } else {
      try {
        client.Connect();
        ADD_FAILURE() << "connected";
      } catch (const TattloError& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
      // A failed Connect must leave the client disconnected, whether it failed at TCP, TLS or
      // login.
      EXPECT_FALSE(client.Connected());
    }
  }
}

// Failures a real server shows rarely: each raises an error that names the server and the
// command, and none hangs.
TEST(ImapClientFaultTest, EachFailureNamesTheServerAndTheCommand) {
  TlsSession::LoadModule();
  struct Case {
    const char* fault;
    std::string command;  // part of the error's text
    // Tells whether the error must be EImapConnectionError, the kind raised when the connection
    // itself was lost or broken.
    bool connection_lost;
  };
  const std::vector<Case> cases = {
      {"no-starttls", "does not offer STARTTLS", false},
      {"no-select", "refused SELECT Junk: Mailbox does not exist", false},
      {"bad-search", "UID SEARCH: Error in IMAP command", false},
      {"drop-fetch", "during UID FETCH (BODY.PEEK[]): it closed the connection", true},
      {"drop-move", "during UID MOVE 7 Junk/Reported", true},
      {"drop-expunge", "during UID EXPUNGE 7", true},
      {"silent-fetch", "during UID FETCH (RFC822.SIZE): it sent nothing for 1 seconds", true},
      {"long-line", "during UID SEARCH: its answer is longer", true},
      {"garbage-fetch", "during UID FETCH (RFC822.SIZE): its answer could not be read", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    testing::ServerProcess server({testing::kSystemPython,
                                   testing::MailTestDir() + "imap_fake_server.py", kFakeAddress,
                                   std::to_string(kFakePort), c.fault});
    // Waits up to 10 seconds for the fake server's "ready" line, so the client never connects
    // before the server listens.
    ASSERT_EQ(server.ReadLine(std::chrono::seconds(10)), "ready");
    ImapSettings settings;
    settings.host = kFakeAddress;
    settings.port = kFakePort;
    // Only the missing-STARTTLS fault needs STARTTLS asked for; the other faults run in plain text
    // so that they show after the login.
    settings.security = std::string(c.fault) == "no-starttls" ? "starttls" : "none";
    settings.user = "u";
    settings.password = "p";
    // One second keeps the silent-fetch case short, and it matches "1 seconds" in the expected
    // text.
    settings.read_timeout_ms = 1000;
    ImapClient client(settings);
    // The steps run in order, and the first one that hits the fault throws, so the later steps
    // never run. UID 7 is the UID the fake server offers.
    try {
      client.Connect();
      client.Select("Junk");
      const std::vector<std::uint32_t> uids = client.SearchUnkept();
      client.FetchSizes(uids);
      client.FetchBodies(uids, 1 << 20);
      client.Move(7, "Junk/Reported");
      ADD_FAILURE() << "no error";
    } catch (const EImapError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("127.0.133.11:10144"), std::string::npos) << text;
      EXPECT_NE(text.find(c.command), std::string::npos) << text;
      EXPECT_EQ(dynamic_cast<const EImapConnectionError*>(&e) != nullptr, c.connection_lost)
          << text;
    }
    // Only a lost connection must leave the client disconnected; after a refused command the state
    // is not checked.
    if (c.connection_lost) {
      EXPECT_FALSE(client.Connected());
    }
  }
}

}  // namespace
}  // namespace tattlo

namespace tattlo {
namespace {

// A server without AUTHENTICATE PLAIN gets LOGIN.
TEST(ImapClientFaultTest, LogsInWithLoginWhereNoPlainIsOffered) {
  testing::ServerProcess server({testing::kSystemPython,
                                 testing::MailTestDir() + "imap_fake_server.py", kFakeAddress,
                                 std::to_string(kFakePort), "login-only"});
  ASSERT_EQ(server.ReadLine(std::chrono::seconds(10)), "ready");
  ImapSettings settings;
  settings.host = kFakeAddress;
  settings.port = kFakePort;
  settings.security = "none";
  settings.user = "u";
  settings.password = "p";
  ImapClient client(settings);
  client.Connect();
  client.Select("Junk");
  EXPECT_EQ(client.SearchUnkept(), std::vector<std::uint32_t>{7});
  // A second client with a wrong password must fail with the login-specific error, which names the
  // user and the LOGIN method.
  settings.password = "q";
  ImapClient refused(settings);
  try {
    refused.Connect();
    ADD_FAILURE() << "logged in";
  } catch (const EImapLoginRefused& e) {
    EXPECT_NE(std::string(e.what()).find("refused the login of u (LOGIN): wrong"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace tattlo
