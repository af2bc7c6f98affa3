// The SMTP session against scripted loopback servers: greeting, mechanisms, the mail
// transaction, refused commands and broken connections.
#include "mail/smtp_client.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mail/base64.h"
#include "mail/mail_errors.h"
#include "net/net_errors.h"
#include "net/socket_stack.h"
#include "support/aiosmtpd_peer.h"
#include "support/loopback_server.h"
#include "support/scripted_smtp_server.h"
#include "support/temp_dir.h"
#include "text/errors.h"

namespace tattlo {
namespace {

using testing::ScriptedSmtpServer;
using testing::SmtpScript;
using testing::SmtpTranscript;
using Commands = std::vector<std::string>;

// A fixed greeting name, so transcripts can be compared literally.
// GreetsWithTheLocalHostNameByDefault clears it.
constexpr char kHelo[] = "client.test";

// An SmtpClient preset to talk to one ScriptedSmtpServer: address and port come from the server,
// credentials are fixed, TLS is off, and every status text is collected in order in status.
struct Client : SmtpClient {
  explicit Client(const ScriptedSmtpServer& server) {
    Host = server.Address();
    Port = server.Port();
    HeloName = kHelo;
    MailAgent = "Tattlo Mail";
    Username = "reporter";
    Password = "secret";
    // The scripted servers speak plain text only; the login over TLS has tests of its own.
    Security = SmtpSecurity::kNone;
    Locale = {"en", "US", "UTF-8"};
    // The callback captures this, so a Client must stay where it was built. A copy would keep
    // writing status lines into the original's vector.
    OnStatus = [this](TcpConnection&, ConnectionStatus, const std::string& text) {
      status.push_back(text);
    };
  }
  std::vector<std::string> status;
};

MailMessage Report() {
  MailMessage message;
  message.From = {"Tattlo", "reporter@example.org"};
  message.Subject = "Virus report";
  message.Recipients.ParseAddresses("abuse@one.example");
  message.Body = {"Spam below.", ".", "end"};
  return message;
}

// Connect, send, disconnect as the report sender does; returns the error text, if any.
std::string Submit(Client& client, MailMessage message) {
  // Unlike the aiosmtpd Submit, this one sends only when Connect left the client connected. A send
  // error is caught so Disconnect still ends the session. An error from Connect or Disconnect is
  // caught by the outer handler.
  std::string error;
  try {
    client.Connect();
    if (client.Connected()) {
      try {
        client.SendMessage(message);
      } catch (const std::exception& e) {
        error = e.what();
      }
      client.Disconnect();
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  return error;
}

// A login asked for and not offered fails the send before MAIL FROM: a report never goes
// out unauthenticated when the user asked for a login.
TEST(SmtpSessionTest, AuthenticationFollowsWhatIsOfferedAndAsked) {
  // An empty error means the case expects success. schemes is what AuthSchemes() reports after the
  // EHLO reply.
  struct Case {
    std::string label;
    std::string ehlo;
    AuthenticationType type;
    Commands expected;
    std::vector<std::string> schemes;
    std::string error = "";
  };
  // AUTH LOGIN sends the user name and the password as separate Base64 lines, so the transcript
  // records these encoded forms as commands.
  const std::string user = Base64Encode("reporter");
  const std::string pass = Base64Encode("secret");
  const Commands plain = {"EHLO client.test", "MAIL FROM:<reporter@example.org>",
                          "RCPT TO:<abuse@one.example>", "DATA", "QUIT"};
  const Commands login = {"EHLO client.test",
                          "AUTH LOGIN",
                          user,
                          pass,
                          "MAIL FROM:<reporter@example.org>",
                          "RCPT TO:<abuse@one.example>",
                          "DATA",
                          "QUIT"};
  // When the login that was asked for cannot be done, the client goes straight from EHLO to QUIT,
  // with no MAIL FROM.
  const Commands refused = {"EHLO client.test", "QUIT"};
  const std::string advice =
      ". The setting MailOptions.Authentication=1 asks for one, so nothing was sent; turn the "
      "login off if the server takes mail without it.";
  // Mechanisms are read from both the "AUTH " and the older "AUTH=" lines, upper-cased, and listed
  // once each in the order first seen. In the mixed-forms case, "auth=login" yields LOGIN and
  // "AUTH PLAIN LOGIN" then adds only PLAIN. The refusal text changes with what was offered: no
  // AUTH at all and no STARTTLS, or other mechanisms only. When STARTTLS is offered, the STARTTLS
  // clause is left out.
  const std::vector<Case> cases = {
      {"LOGIN offered and asked",
       "250-s.test\r\n250 AUTH LOGIN PLAIN\r\n",
       AuthenticationType::atLogin,
       login,
       {"LOGIN", "PLAIN"}},
      {"LOGIN offered, not asked",
       "250-s.test\r\n250 AUTH LOGIN PLAIN\r\n",
       AuthenticationType::atNone,
       plain,
       {"LOGIN", "PLAIN"}},
      {"older equals form",
       "250-s.test\r\n250 AUTH=LOGIN\r\n",
       AuthenticationType::atLogin,
       login,
       {"LOGIN"}},
      {"both forms, lower case, once each",
       "250-s.test\r\n250-auth=login\r\n250-AUTH PLAIN LOGIN\r\n250 SIZE 1000\r\n",
       AuthenticationType::atLogin,
       login,
       {"LOGIN", "PLAIN"}},
      {"no AUTH at all",
       "250-s.test\r\n250 8BITMIME\r\n",
       AuthenticationType::atLogin,
       refused,
       {},
       "The SMTP server 127.0.5.10 offers no login: its answer to EHLO names no AUTH mechanism, "
       "and it offers no STARTTLS" +
           advice},
      {"only other mechanisms",
       "250-s.test\r\n250-STARTTLS\r\n250 AUTH CRAM-MD5 PLAIN\r\n",
       AuthenticationType::atLogin,
       refused,
       {"CRAM-MD5", "PLAIN"},
       "The SMTP server 127.0.5.10 offers no login: its answer to EHLO names AUTH CRAM-MD5 "
       "PLAIN, not LOGIN" +
           advice},
      {"no AUTH, not asked",
       "250-s.test\r\n250 8BITMIME\r\n",
       AuthenticationType::atNone,
       plain,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SmtpScript script;
    script.ehlo = c.ehlo;
    ScriptedSmtpServer server("127.0.5.10", script);
    Client client(server);
    client.SetAuthenticationType(c.type);
    EXPECT_EQ(Submit(client, Report()), c.error);
    EXPECT_EQ(client.AuthSchemes(), c.schemes);
    const SmtpTranscript transcript = server.Transcript();
    EXPECT_EQ(transcript.commands, c.expected);
    // The message end reaches the server exactly in the cases that expect no error.
    EXPECT_EQ(transcript.data_ended, c.error.empty());
    EXPECT_FALSE(client.Authenticated());  // cleared by the disconnect
  }
}

// A refused EHLO is followed by HELO on the same connection, and the transaction goes on as usual.
TEST(SmtpSessionTest, HeloWhenEhloIsRefusedOrOff) {
  {
    SmtpScript script;
    script.ehlo = "500 5.5.1 command unrecognized\r\n";
    ScriptedSmtpServer server("127.0.5.11", script);
    Client client(server);
    EXPECT_EQ(Submit(client, Report()), "");
    const Commands commands = server.Transcript().commands;
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[0], "EHLO client.test");
    EXPECT_EQ(commands[1], "HELO client.test");
    EXPECT_EQ(commands[2], "MAIL FROM:<reporter@example.org>");
  }
  {
    // Greeted with HELO, the server names no mechanism: a login asked for cannot be done.
    SmtpScript script;
    script.ehlo = "500 5.5.1 command unrecognized\r\n";
    ScriptedSmtpServer server("127.0.5.11", script);
    Client client(server);
    client.SetAuthenticationType(AuthenticationType::atLogin);
    EXPECT_TRUE(Submit(client, Report())
                    .starts_with("The SMTP server 127.0.5.11 offers no login: it did not take "
                                 "EHLO, so it names no login mechanism, and it offers no "
                                 "STARTTLS. "));
    EXPECT_EQ(server.Transcript().commands,
              (Commands{"EHLO client.test", "HELO client.test", "QUIT"}));
  }
  {
    // With EHLO turned off after a login was asked for, Authentication() drops back to atNone,
    // since HELO cannot carry a mechanism list. The send then succeeds without a login.
    ScriptedSmtpServer server("127.0.5.11", {});
    Client client(server);
    client.SetAuthenticationType(AuthenticationType::atLogin);
    client.SetUseEhlo(false);
    EXPECT_EQ(client.Authentication(), AuthenticationType::atNone);
    EXPECT_EQ(Submit(client, Report()), "");
    EXPECT_EQ(server.Transcript().commands[0], "HELO client.test");
  }
  // The two settings keep each other consistent, and the later call wins. Asking for a login after
  // turning EHLO off turns EHLO back on. Port starts at 25.
  SmtpClient coupled;
  coupled.SetUseEhlo(false);
  coupled.SetAuthenticationType(AuthenticationType::atLogin);
  EXPECT_TRUE(coupled.UseEhlo());
  EXPECT_EQ(coupled.Port, 25);
}

// Both scripted servers share one address and differ only in port. Switching client.Port before
// the second Submit starts a new session on the same client.
TEST(SmtpSessionTest, OneClientServesOneSessionAfterAnother) {
  SmtpScript offers_login;
  ScriptedSmtpServer first("127.0.5.22", offers_login);
  SmtpScript offers_nothing;
  offers_nothing.ehlo = "250 s.test\r\n";
  ScriptedSmtpServer second("127.0.5.22", offers_nothing);
  Client client(first);
  client.SetAuthenticationType(AuthenticationType::atLogin);
  client.Connect();
  // A second Connect while connected throws EAlreadyConnected and leaves the first connection
  // open.
  EXPECT_THROW(client.Connect(), EAlreadyConnected);
  EXPECT_TRUE(client.Connected());
  MailMessage message = Report();
  client.SendMessage(message);
  EXPECT_TRUE(client.Authenticated());
  client.Disconnect();
  EXPECT_EQ(first.Transcript().commands[1], "AUTH LOGIN");

  // The first session's mechanisms count for nothing in the second.
  client.Port = second.Port();
  // No earlier mechanisms are reused: the second server names none, so the login asked for fails,
  // AuthSchemes() is empty again, and only EHLO and QUIT reach that server.
  EXPECT_TRUE(Submit(client, Report()).starts_with("The SMTP server 127.0.5.22 offers no login"));
  EXPECT_TRUE(client.AuthSchemes().empty());
  EXPECT_EQ(second.Transcript().commands, (Commands{"EHLO client.test", "QUIT"}));
}

// Where the server offers PIPELINING, MAIL FROM, the RCPT TOs and DATA leave together and
// their replies are read in order: refusals count as they do one command at a time.
TEST(SmtpSessionTest, PipelinedTransactionsReadTheRepliesInOrder) {
  const std::string pipelining = "250-scripted.test\r\n250 PIPELINING\r\n";
  struct Case {
    // The label, the scripted replies keyed by command prefix, the error Submit should return, the
    // expected refused-recipient descriptions, and whether the message end reached the server.
    const char* label;
    std::vector<std::pair<std::string, std::string>> replies;
    std::string error;
    std::vector<std::string> refused;
    // A key such as "RCPT TO:<" matches both recipients, which is how the "all refused" cases
    // refuse every RCPT TO with one entry.
    bool data_ended;
  } cases[] = {
      {"all accepted", {}, "", {}, true},
      {"one refused",
       {{"RCPT TO:<bad@", "550 5.1.1 no such user\r\n"}},
       "",
       {"bad@two.example (550 5.1.1 no such user)"},
       true},
      {"all refused, DATA refused",
       {{"RCPT TO:<", "550 5.1.1 no such user\r\n"}, {"DATA", "554 5.5.1 no valid recipients\r\n"}},
       "5.1.1 no such user\r\n",
       {"abuse@one.example (550 5.1.1 no such user)", "bad@two.example (550 5.1.1 no such user)"},
       false},
      // A server that would take a message for nobody gets none.
      {"all refused, DATA taken",
       {{"RCPT TO:<", "550 5.1.1 no such user\r\n"}},
       "5.1.1 no such user\r\n",
       {"abuse@one.example (550 5.1.1 no such user)", "bad@two.example (550 5.1.1 no such user)"},
       false},
  };
  // The DATA-taken case shows that even when the server accepts DATA, the client sends no message
  // once every recipient was refused. The error is the refusal text without its code.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SmtpScript script;
    script.ehlo = pipelining;
    script.replies = c.replies;
    ScriptedSmtpServer server("127.0.5.42", script);
    Client client(server);
    MailMessage message = Report();
    message.Recipients.ParseAddresses("abuse@one.example, bad@two.example");
    EXPECT_EQ(Submit(client, message), c.error);
    std::vector<std::string> refused;
    // Each description is the address followed by the refusal's code and text in parentheses.
    for (const RefusedRecipient& r : client.RefusedRecipients()) refused.push_back(r.Description());
    EXPECT_EQ(refused, c.refused);
    const SmtpTranscript transcript = server.Transcript();
    // Only the first five commands are compared. They must be the same in every case because they
    // leave as one pipelined group before any reply is read, and what follows differs by case.
    EXPECT_EQ(
        std::vector<std::string>(transcript.commands.begin(), transcript.commands.begin() + 5),
        (Commands{"EHLO client.test", "MAIL FROM:<reporter@example.org>",
                  "RCPT TO:<abuse@one.example>", "RCPT TO:<bad@two.example>", "DATA"}));
    EXPECT_EQ(transcript.data_ended, c.data_ended);
    if (!c.data_ended) {
      // MessageEndWritten stays false whenever the message end never went out.
      EXPECT_FALSE(client.MessageEndWritten());
    }
  }
}

// A second transaction on one connection is reset first; the first needs no RSET.
TEST(SmtpSessionTest, AConnectionCarriesOneTransactionAfterAnother) {
  // Run both without and with PIPELINING, so the rule about RSET holds in both modes.
  for (const bool pipelining : {false, true}) {
    SCOPED_TRACE(pipelining ? "pipelining" : "one command at a time");
    SmtpScript script;
    if (pipelining) script.ehlo = "250-scripted.test\r\n250 PIPELINING\r\n";
    ScriptedSmtpServer server("127.0.5.43", script);
    Client client(server);
    client.Connect();
    for (int n = 0; n < 2; ++n) {
      MailMessage message = Report();
      client.SendMessage(message);
      EXPECT_TRUE(client.MessageEndWritten());
    }
    client.Disconnect();
    const Commands transaction = {"MAIL FROM:<reporter@example.org>", "RCPT TO:<abuse@one.example>",
                                  "DATA"};
    Commands expected = {"EHLO client.test"};
    expected.insert(expected.end(), transaction.begin(), transaction.end());
    // RSET comes only between the two transactions: not before the first, and not before QUIT.
    expected.push_back("RSET");
    expected.insert(expected.end(), transaction.begin(), transaction.end());
    expected.push_back("QUIT");
    EXPECT_EQ(server.Transcript().commands, expected);
  }
}

// With HeloName empty, the greeting falls back to the local name the socket stack reports.
// SocketStackUse gives the test access to that same stack for comparison.
TEST(SmtpSessionTest, GreetsWithTheLocalHostNameByDefault) {
  ScriptedSmtpServer server("127.0.5.12", {});
  Client client(server);
  client.HeloName.clear();
  EXPECT_EQ(Submit(client, Report()), "");
  SocketStackUse stack;
  EXPECT_EQ(server.Transcript().commands[0], "EHLO " + stack->LocalName());
}

TEST(SmtpSessionTest, EnvelopeHoldsToCcAndBccInOrderAndHeadersNoBcc) {
  ScriptedSmtpServer server("127.0.5.13", {});
  Client client(server);
  MailMessage message = Report();
  message.Recipients.ParseAddresses("a@one.example, b@two.example, a@one.example");
  message.CCList.ParseAddresses("c@three.example");
  message.BccList.ParseAddresses("hidden@four.example");
  EXPECT_EQ(Submit(client, message), "");
  const SmtpTranscript transcript = server.Transcript();
  EXPECT_EQ(transcript.commands, (Commands{"EHLO client.test", "MAIL FROM:<reporter@example.org>",
                                           "RCPT TO:<a@one.example>", "RCPT TO:<b@two.example>",
                                           "RCPT TO:<a@one.example>", "RCPT TO:<c@three.example>",
                                           "RCPT TO:<hidden@four.example>", "DATA", "QUIT"}));
  bool mailer = false;
  // No data line, header or body, may mention the Bcc address. One header line must carry
  // MailAgent as X-Mailer.
  for (const std::string& line : transcript.data) {
    EXPECT_EQ(line.find("hidden"), std::string::npos) << line;
    mailer = mailer || line == "X-Mailer: Tattlo Mail";
  }
  EXPECT_TRUE(mailer);
  // The body after the header block, dot-stuffed on the wire.
  const auto blank = std::find(transcript.data.begin(), transcript.data.end(), "");
  // The first empty line ends the header block. After it, the lone "." body line appears as "..",
  // because the transcript holds the lines as they were on the wire.
  EXPECT_EQ(Commands(blank + 1, transcript.data.end()), (Commands{"Spam below.", "..", "end"}));
}

// Any refusal ends the transaction at that command: the client sends QUIT next and never the
// message end. The returned error holds each reply line without its code, line breaks kept.
TEST(SmtpSessionTest, RefusedCommandsEndTheTransaction) {
  struct Case {
    std::string label;
    std::pair<std::string, std::string> reply;
    std::string error;
    Commands expected;
    // Only the authentication case asks for a login. The others leave it off, so no AUTH command
    // shifts their transcripts.
    AuthenticationType type = AuthenticationType::atNone;
  };
  const std::string user = Base64Encode("reporter");
  const std::vector<Case> cases = {
      {"recipient refused",
       {"RCPT TO:<abuse@one.example>", "550 5.1.1 No such user\r\n"},
       "5.1.1 No such user\r\n",
       {"EHLO client.test", "MAIL FROM:<reporter@example.org>", "RCPT TO:<abuse@one.example>",
        "QUIT"}},
      {"multi-line refusal",
       {"MAIL FROM", "553-5.7.1 Sender rejected\r\n553 5.7.1 see policy\r\n"},
       "5.7.1 Sender rejected\r\n5.7.1 see policy\r\n",
       {"EHLO client.test", "MAIL FROM:<reporter@example.org>", "QUIT"}},
      {"authentication refused",
       {user, "535 5.7.8 Authentication credentials invalid\r\n"},
       "5.7.8 Authentication credentials invalid\r\n",
       {"EHLO client.test", "AUTH LOGIN", user, "QUIT"},
       AuthenticationType::atLogin},
      {"DATA refused",
       {"DATA", "554 5.5.1 No valid recipients\r\n"},
       "5.5.1 No valid recipients\r\n",
       {"EHLO client.test", "MAIL FROM:<reporter@example.org>", "RCPT TO:<abuse@one.example>",
        "DATA", "QUIT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SmtpScript script;
    script.replies = {c.reply};
    ScriptedSmtpServer server("127.0.5.14", script);
    Client client(server);
    client.SetAuthenticationType(c.type);
    EXPECT_EQ(Submit(client, Report()), c.error);
    const SmtpTranscript transcript = server.Transcript();
    EXPECT_EQ(transcript.commands, c.expected);
    EXPECT_FALSE(transcript.data_ended);
  }
}

// A refused recipient is passed over and the others get the message; with none accepted,
// or when the server says it is closing, nothing is sent.
TEST(SmtpSessionTest, RefusedRecipientsArePassedOver) {
  // The label, the one scripted reply, the error Submit should return, the expected RCPT TO
  // commands (and DATA when sent), the expected refusal descriptions, and whether the message end
  // went out.
  struct Case {
    std::string label;
    std::pair<std::string, std::string> reply;
    std::string error;
    Commands rcpt;
    std::vector<std::string> refused;
    bool data;
  };
  // "RCPT TO:" matches all three recipients. A multi-line refusal is described as one line: the
  // first code, then each line's text joined by spaces. A 421 is not recorded as a refused
  // recipient. The client stops there, sends no further RCPT TO, and still says QUIT.
  const std::vector<Case> cases = {
      {"one of three refused",
       {"RCPT TO:<b@", "552 5.2.2 Mailbox full\r\n"},
       "",
       {"RCPT TO:<a@one.example>", "RCPT TO:<b@two.example>", "RCPT TO:<c@three.example>", "DATA"},
       {"b@two.example (552 5.2.2 Mailbox full)"},
       true},
      {"all refused",
       {"RCPT TO:", "550-5.1.1 No such user\r\n550 5.1.1 try another\r\n"},
       "5.1.1 No such user\r\n5.1.1 try another\r\n",
       {"RCPT TO:<a@one.example>", "RCPT TO:<b@two.example>", "RCPT TO:<c@three.example>"},
       {"a@one.example (550 5.1.1 No such user 5.1.1 try another)",
        "b@two.example (550 5.1.1 No such user 5.1.1 try another)",
        "c@three.example (550 5.1.1 No such user 5.1.1 try another)"},
       false},
      {"server closing",
       {"RCPT TO:<b@", "421 4.3.2 Shutting down\r\n"},
       "4.3.2 Shutting down\r\n",
       {"RCPT TO:<a@one.example>", "RCPT TO:<b@two.example>"},
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SmtpScript script;
    script.replies = {c.reply};
    ScriptedSmtpServer server("127.0.5.40", script);
    Client client(server);
    MailMessage message = Report();
    message.Recipients.ParseAddresses("a@one.example, b@two.example, c@three.example");
    EXPECT_EQ(Submit(client, message), c.error);
    const SmtpTranscript transcript = server.Transcript();
    Commands expected = {"EHLO client.test", "MAIL FROM:<reporter@example.org>"};
    expected.insert(expected.end(), c.rcpt.begin(), c.rcpt.end());
    expected.push_back("QUIT");
    EXPECT_EQ(transcript.commands, expected);
    EXPECT_EQ(transcript.data_ended, c.data);
    std::vector<std::string> refused, refused_lines;
    for (const RefusedRecipient& r : client.RefusedRecipients()) refused.push_back(r.Description());
    for (const std::string& line : client.status) {
      // "Recipient refused: " is 19 characters, so what remains of each status line must equal the
      // matching Description().
      if (line.starts_with("Recipient refused: ")) refused_lines.push_back(line.substr(19));
    }
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(refused_lines, c.refused);
  }
}

// With the default security a server without STARTTLS still gets the mail, and the status
// lines say that it went in plain text; a plain session asked for says nothing.
TEST(SmtpSessionTest, SentWithoutEncryptionIsSaid) {
  // The scripted server's default EHLO reply offers no STARTTLS, so with kStartTlsIfOffered the
  // mail goes out in plain text and this exact status line must appear.
  const std::string line =
      "Sent without encryption: the SMTP server 127.0.5.31 does not offer STARTTLS.";
  for (const SmtpSecurity security : {SmtpSecurity::kStartTlsIfOffered, SmtpSecurity::kNone}) {
    ScriptedSmtpServer server("127.0.5.31", {});
    Client client(server);
    client.Security = security;
    EXPECT_EQ(Submit(client, Report()), "");
    EXPECT_TRUE(server.Transcript().data_ended);
    const bool said =
        std::find(client.status.begin(), client.status.end(), line) != client.status.end();
    EXPECT_EQ(said, security == SmtpSecurity::kStartTlsIfOffered)
        << ::testing::PrintToString(client.status);
  }
}

// A reply that trickles in a byte at a time is never silent for long, but it has to be
// whole within ReplyTimeOut; each reply has that time of its own.
TEST(SmtpSessionTest, TrickledReplyIsGivenUpAtItsLimit) {
  testing::LoopbackServer server("127.0.5.32", 0, [](testing::LoopbackPeer& peer) {
    // 4 + 200 + 2 = 206 bytes at one every 50 ms take about 10 s in all. No single wait comes near
    // the 2000 ms ReadTimeOut, but the 600 ms ReplyTimeOut ends the reply after about 12 bytes.
    const std::string greeting = "220 " + std::string(200, 'x') + "\r\n";
    for (const char c : greeting) {
      // Send fails once the client has closed, and the server thread then stops instead of
      // trickling on.
      if (!peer.Send(std::string(1, c))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  SmtpClient client;
  client.Host = server.Address();
  client.Port = server.Port();
  client.ReadTimeOut = 2000;
  client.ReplyTimeOut = 600;
  try {
    client.Connect();
    ADD_FAILURE() << "no error";
  } catch (const EAnswerTimeout& e) {
    EXPECT_STREQ(e.what(),
                 "Read timed out: the server did not finish its answer within 600 milliseconds.");
  }
  // The timed-out connection is closed, not left half-open.
  EXPECT_FALSE(client.Connected());
  server.Stop();

  // Replies that each come in time may take longer than that together.
  testing::LoopbackServer slow("127.0.5.33", 0, [](testing::LoopbackPeer& peer) {
    peer.Send("220 slow\r\n");
    while (!peer.ReadLine().empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      if (!peer.Send("250 ok\r\n")) return;
    }
  });
  SmtpClient session;
  session.Host = slow.Address();
  session.Port = slow.Port();
  session.Security = SmtpSecurity::kNone;
  // Each NOOP reply comes 150 ms after the command, so five take about 750 ms together. That is
  // more than 600 ms in all, but each reply is within its own limit.
  session.ReplyTimeOut = 600;
  session.Connect();
  // SendCmd is given the expected code and returns the code received, here always 250.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(session.SendCmd("NOOP", 250), 250);
  session.Disconnect();
}

TEST(SmtpSessionTest, ReplyAfterTheMessage) {
  struct Case {
    std::string label, reply, error;
  };
  const std::vector<Case> cases = {
      {"multi-line 250", "250-2.0.0 Ok\r\n250-queued as 4711\r\n250 bye for now\r\n", ""},
      {"message refused", "554 5.7.1 Spam content\r\n", "5.7.1 Spam content\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SmtpScript script;
    script.data_end = c.reply;
    ScriptedSmtpServer server("127.0.5.15", script);
    Client client(server);
    EXPECT_EQ(Submit(client, Report()), c.error);
    EXPECT_EQ(server.Transcript().commands.back(), "QUIT");
  }
}

TEST(SmtpSessionTest, ServerThatClosesBeforeQuit) {
  SmtpScript script;
  script.close_after_data_end = true;
  ScriptedSmtpServer server("127.0.5.16", script);
  Client client(server);
  client.Connect();
  MailMessage message = Report();
  client.SendMessage(message);
  // Transcript() returns only after the server has closed. The poll then waits until the close
  // shows as readable on the client's socket, so Disconnect meets a connection already closed by
  // the peer.
  server.Transcript();  // the server has closed; wait until its close has reached us
  pollfd arrived{client.Socket()->Handle(), POLLIN, 0};
  ASSERT_EQ(poll(&arrived, 1, 5000), 1);
  // Both calls must succeed without throwing. The server never sees QUIT. "Disconnected." is
  // reported once, by the first call, and "Disconnecting." never, since there is no one left to
  // say goodbye to.
  EXPECT_NO_THROW(client.Disconnect());
  EXPECT_NO_THROW(client.Disconnect());
  EXPECT_EQ(server.Transcript().commands.back(), "DATA");
  EXPECT_EQ(std::count(client.status.begin(), client.status.end(), "Disconnected."), 1);
  EXPECT_EQ(std::count(client.status.begin(), client.status.end(), "Disconnecting."), 0);
}

TEST(SmtpSessionTest, AttachmentThatCannotBeOpenedLeavesTheMessageUnfinished) {
  testing::TempDir dir;
  ScriptedSmtpServer server("127.0.5.17", {});
  Client client(server);
  MailMessage message = Report();
  message.AddAttachment(dir.File("gone.eml"));
  // The missing file is found only after DATA was accepted, and the error names the path.
  EXPECT_EQ(Submit(client, message), "Cannot open file " + dir.File("gone.eml"));
  const SmtpTranscript transcript = server.Transcript();
  EXPECT_FALSE(transcript.data_ended);
  EXPECT_EQ(transcript.commands.back(), "DATA");
  // The message's lines were gathered for one write when the attachment failed: none of
  // them, and no goodbye in the middle of the data, reached the server.
  EXPECT_TRUE(transcript.data.empty());
  // The client closes the connection itself, with no QUIT, rather than ending the DATA.
  EXPECT_TRUE(transcript.closed_by_client);
  // "Encoding attachment" is reported once, for the attachment that could not be opened.
  EXPECT_EQ(std::count(client.status.begin(), client.status.end(), "Encoding attachment"), 1);
}

TEST(SmtpSessionTest, AddressesThatCouldBreakACommandAreRefusedBeforeSending) {
  struct Case {
    std::string label;
    // Each case spoils one address with a CR, LF or '>'. Captureless lambdas convert to this plain
    // function pointer.
    void (*spoil)(MailMessage&);
  };
  const std::vector<Case> cases = {
      {"sender", [](MailMessage& m) { m.From.Address = "a@b.example>\r\nRCPT TO:<x@y.example"; }},
      {"recipient",
       [](MailMessage& m) {
         m.Recipients.Add({"", "x@y.example\r\nDATA"});
       }},
      {"Bcc with bracket",
       [](MailMessage& m) {
         m.BccList.Add({"", "x@y.example> NOTIFY=X"});
       }},
      {"receipt", [](MailMessage& m) { m.ReceiptRecipient.Address = "x@y\n"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedSmtpServer server("127.0.5.18", {});
    Client client(server);
    MailMessage message = Report();
    c.spoil(message);
    client.Connect();
    // The address checks run before MAIL FROM, so nothing of the transaction reaches the server:
    // it sees only EHLO and QUIT.
    EXPECT_THROW(client.SendMessage(message), EEmailParseError);
    client.Disconnect();
    EXPECT_EQ(server.Transcript().commands, (Commands{"EHLO client.test", "QUIT"}));
  }
}

TEST(SmtpSessionTest, ConnectFailures) {
  struct Case {
    std::string label;
    SmtpScript script;
    std::string error;
    Commands expected;
  };
  // The scripts use default replies except for the parts each one sets.
  SmtpScript busy;
  busy.greeting = "554 5.3.2 too busy\r\n";
  SmtpScript garbage;
  garbage.greeting = "hello there\r\n";
  SmtpScript helo_refused;
  helo_refused.ehlo = "502 no\r\n";
  helo_refused.replies = {{"HELO", "501 5.5.4 bad name\r\n"}};
  SmtpScript long_line;
  long_line.greeting = "220 " + std::string(20000, 'x') + "\r\n";
  SmtpScript long_greeting;
  long_greeting.greeting.clear();
  for (int i = 0; i < 5000; ++i) long_greeting.greeting += "220-welcome, and more\r\n";
  SmtpScript long_ehlo;
  long_ehlo.ehlo.clear();
  for (int i = 0; i < 5000; ++i) long_ehlo.ehlo += "250-FEATURE\r\n";
  // The over-long line is 20,006 bytes and trips the line limit, and the client still sends QUIT.
  // The two endless replies trip the 1000-line limit, not the 512 KiB one: 5000 lines of 23 bytes
  // are 115,000 bytes, and 5000 of 13 are 65,000. After those the connection is dropped without
  // QUIT.
  const std::vector<Case> cases = {
      {"greeting not 220", busy, "5.3.2 too busy\r\n", {"QUIT"}},
      // Shown whole, not with the first four characters cut as if they were a code.
      {"greeting without a code", garbage, "hello there\r\n", {"QUIT"}},
      {"HELO refused",
       helo_refused,
       "5.5.4 bad name\r\n",
       {"EHLO client.test", "HELO client.test", "QUIT"}},
      {"over-long greeting", long_line, "Max line length exceeded.", {"QUIT"}},
      // The connection is closed at once: no goodbye to a server that does not listen.
      {"endless greeting",
       long_greeting,
       "Reply too long: the server sent more than 1000 lines or 512 KiB in one reply.",
       {}},
      {"endless EHLO reply",
       long_ehlo,
       "Reply too long: the server sent more than 1000 lines or 512 KiB in one reply.",
       {"EHLO client.test"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedSmtpServer server("127.0.5.19", c.script);
    Client client(server);
    try {
      client.Connect();
      ADD_FAILURE() << "connected";
    } catch (const ENetError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(server.Transcript().commands, c.expected);
  }
}

TEST(SmtpSessionTest, BrokenConnections) {
  {  // refused: nothing listens
    std::uint16_t port = 0;
    // Listen reports a free port in port and the socket is closed at once, so connecting to that
    // port is refused and the error keeps ECONNREFUSED.
    close(testing::loopback_detail::Listen("127.0.5.20", port, 1));
    SmtpClient client;
    client.Host = "127.0.5.20";
    client.Port = port;
    try {
      client.Connect();
      ADD_FAILURE() << "connected";
    } catch (const ESocketError& e) {
      EXPECT_EQ(e.Errno(), ECONNREFUSED);
    }
  }
  {  // reset in the middle of the transaction
    // The peer answers the greeting and EHLO, reads MAIL FROM, then resets. The send fails with a
    // network error, and Disconnect must still not throw.
    testing::LoopbackServer server("127.0.5.20", 0, [](testing::LoopbackPeer& peer) {
      peer.Send("220 ok\r\n");
      peer.ReadLine();
      peer.Send("250 ok\r\n");
      peer.ReadLine();  // MAIL FROM
      peer.Reset();
    });
    SmtpClient client;
    client.Host = server.Address();
    client.Port = server.Port();
    client.Connect();
    MailMessage message = Report();
    EXPECT_THROW(client.SendMessage(message), ENetError);
    EXPECT_NO_THROW(client.Disconnect());
    EXPECT_FALSE(client.Connected());
  }
  {  // silent after the greeting: only a read limit ends the wait
    // After the greeting nothing more comes, so the EHLO reply is awaited until the 200 ms
    // ReadTimeOut, and Connect throws EReadTimeout.
    testing::LoopbackServer server("127.0.5.20", 0, [](testing::LoopbackPeer& peer) {
      peer.Send("220 ok\r\n");
      peer.HoldOpen();
    });
    SmtpClient client;
    client.Host = server.Address();
    client.Port = server.Port();
    client.ReadTimeOut = 200;
    EXPECT_THROW(client.Connect(), EReadTimeout);
    EXPECT_FALSE(client.Connected());
    server.Stop();
  }
}

TEST(SmtpSessionTest, StatusLines) {
  ScriptedSmtpServer server("127.0.5.21", {});
  Client client(server);
  EXPECT_EQ(Submit(client, Report()), "");
  // The full sequence for a message without attachments: "Encoding text" comes once, between
  // connecting and disconnecting.
  EXPECT_EQ(client.status,
            (std::vector<std::string>{"Connecting to 127.0.5.21.", "Connected.", "Encoding text",
                                      "Disconnecting.", "Disconnected."}));
}

// 8-bit data goes as it is, declared with BODY=8BITMIME, only to a server that offers
// 8BITMIME; to any other its 8-bit text goes quoted-printable and an 8-bit mail message as
// its headers and a Base64 copy, which Python's parser reads back byte for byte.
TEST(SmtpSessionTest, EightBitDataGoesAsItIsOnlyWhereTheServerOffers8BitMime) {
  // A small stored mail message with 8-bit bytes in its header and body, attached below as
  // message/rfc822.
  const std::string copy =
      "Subject: Gr\xC3\xBC\xC3\x9F"
      "e\r\n\r\nCaf\xC3\xA9\r\n";
  // Each call builds a fresh message with an 8-bit body and the copy as its one message part.
  const auto eight_bit = [&] {
    MailMessage message = Report();
    message.Body = {
        "Gr\xC3\xBC\xC3\x9F"
        "e"};
    message.MessageParts.push_back(Attachment::FromText("message.eml", "message/rfc822",
                                                        std::make_shared<const std::string>(copy)));
    return message;
  };
  struct Case {
    const char* label;
    bool offered;
    MailMessage message;
    const char* mail_from;
  };
  const Case cases[] = {
      {"offered, 8-bit", true, eight_bit(), "MAIL FROM:<reporter@example.org> BODY=8BITMIME"},
      {"not offered, 8-bit", false, eight_bit(), "MAIL FROM:<reporter@example.org>"},
      {"offered, ASCII", true, Report(), "MAIL FROM:<reporter@example.org>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SmtpScript script;
    // The two EHLO replies differ only in the 8BITMIME line.
    script.ehlo = c.offered ? "250-scripted.test\r\n250-8BITMIME\r\n250 SIZE 1000000\r\n"
                            : "250-scripted.test\r\n250 SIZE 1000000\r\n";
    ScriptedSmtpServer server("127.0.5.188", script);
    Client client(server);
    EXPECT_EQ(Submit(client, c.message), "");
    EXPECT_EQ(client.EightBitMimeOffered(), c.offered);
    const SmtpTranscript transcript = server.Transcript();
    ASSERT_GE(transcript.commands.size(), 2u);
    // commands[1] is MAIL FROM. It carries BODY=8BITMIME only when the server offers 8BITMIME and
    // the message holds 8-bit data.
    EXPECT_EQ(transcript.commands[1], c.mail_from);
    std::string data;
    bool eight_bit_bytes = false;
    for (const std::string& line : transcript.data) {
      // Dropping one leading dot undoes dot-stuffing. The lines are joined with CR LF to rebuild
      // the message as sent.
      data += (line.starts_with('.') ? line.substr(1) : line) + "\r\n";
      for (const char ch : line) eight_bit_bytes |= static_cast<unsigned char>(ch) > 127;
    }
    // Raw 8-bit bytes appear on the wire only when 8BITMIME is offered and there is an 8-bit part.
    // Without 8BITMIME the same message goes out as 7-bit text.
    EXPECT_EQ(eight_bit_bytes, c.offered && !c.message.MessageParts.empty());
    // The ASCII case needs only the MAIL FROM check.
    if (c.message.MessageParts.empty()) continue;
    testing::TempDir dir;
    dir.Write("sent.eml", data);
    const testing::ReadBack back = testing::ReadBackMessage(dir.File("sent.eml"));
    EXPECT_TRUE(back.defects.empty()) << back.defects.front();
    EXPECT_TRUE(back.body.starts_with("Grüße\n")) << back.body;
    if (c.offered) {
      ASSERT_EQ(back.attachments.size(), 1u);
      EXPECT_EQ(back.attachments[0].type, "message/rfc822");
    } else {
      // Without 8BITMIME the attached message comes back as two parts: its headers as
      // text/rfc822-headers, and a Base64 copy that decodes to the original bytes.
      ASSERT_EQ(back.attachments.size(), 2u);
      EXPECT_EQ(back.attachments[0].type, "text/rfc822-headers");
      EXPECT_EQ(back.attachments[1].type, "application/octet-stream");
      EXPECT_EQ(back.attachments[1].bytes, copy);
    }
  }
}

}  // namespace
}  // namespace tattlo
