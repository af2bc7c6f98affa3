// SMTP over TLS against aiosmtpd (STARTTLS and implicit TLS) with certificates made for
// the test, and against scripted servers for the failures real servers rarely show.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "config/password.h"
#include "mail/smtp_client.h"
#include "mail/smtp_options.h"
#include "net/net_errors.h"
#include "net/tls_session.h"
#include "support/aiosmtpd_peer.h"
#include "support/loopback_server.h"
#include "support/run_process.h"
#include "support/scripted_smtp_server.h"
#include "support/test_certificates.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::AiosmtpdTls;
using testing::LoopbackPeer;
using testing::LoopbackServer;
using testing::ReadBackMessage;
using testing::TestCertificates;

// Handed to every client by Configure as its locale.
const LocaleInfo kUtf8{"en", "US", "UTF-8"};

class SmtpTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One set of certificates for every server of the suite.
    std::vector<std::string> ips;
    // There are twenty loopback addresses, all written into the test certificates. Every server in
    // this suite listens on one of them, and the cases of each test use different addresses.
    for (int i = 1; i <= 20; ++i) ips.push_back("127.14.0." + std::to_string(i));
    // The certificates are created once and shared by all tests, then freed in TearDownTestSuite.
    // The name given here is the DNS name that the name-checking test expects to match.
    certificates_ = new TestCertificates(ips, "smtp.tattlo.test");
  }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }
  void SetUp() override {
    // If making the certificates failed, each test is skipped with that error instead of failing
    // on missing files.
    if (!certificates_->Error().empty()) GTEST_SKIP() << certificates_->Error();
  }

  // Configure sets every client field the tests depend on. Callers may then override fields, such
  // as CAFile or ReadTimeOut, before calling Submit.
  static void Configure(SmtpClient& client, const std::string& host, int port,
                        SmtpSecurity security, std::vector<std::string>* lines) {
    client.Host = host;
    client.Port = port;
    client.HeloName = "client.test";
    client.MailAgent = "Tattlo Mail";
    client.Locale = kUtf8;
    client.Security = security;
    client.CAFile = certificates_->Authority();
    client.SetAuthenticationType(AuthenticationType::atLogin);
    client.Username = "reporter";
    client.Password = "secret";
    // The timeout is in milliseconds, as the 300-millisecond case below shows, so this is 20
    // seconds.
    client.ReadTimeOut = 20000;
    // The status callback appends each status text in the order it arrives. The callers declare
    // lines before client, so the vector outlives the client that writes to it.
    client.OnStatus = [lines](TcpConnection&, ConnectionStatus, const std::string& text) {
      lines->push_back(text);
    };
  }

  // Connect, send, disconnect as the report sender does; the error text, if any.
  static std::string Submit(SmtpClient& client) {
    MailMessage message;
    message.From = {"Abuse Reporter", "reporter@example.org"};
    message.ReceiptRecipient = message.From;
    message.Subject = "Spam report from 192.0.2.7";
    message.Recipients.ParseAddresses("abuse@one.example");
    // The line starting with a dot and the "Received:" line must come back unchanged as body text.
    // They test dot handling and header confusion on the way through.
    message.Body = {"Report follows.", ".leading dot", "Received: from bad.example"};
    std::string error;
    // Errors from SendMessage are caught inside, so Disconnect still runs after a failed send.
    // Errors from Connect or Disconnect land in the outer catch. If both the send and the
    // disconnect fail, the disconnect's text replaces the send's.
    try {
      client.Connect();
      try {
        client.SendMessage(message);
      } catch (const std::exception& e) {
        error = e.what();
      }
      client.Disconnect();
    } catch (const std::exception& e) {
      error = e.what();
    }
    return error;
  }

  // Every server certificate is used with the suite's single key.
  static AiosmtpdTls Tls(AiosmtpdTls::Mode mode, const std::string& cert) {
    return {mode, cert, certificates_->Key()};
  }

  static TestCertificates* certificates_;
};

TestCertificates* SmtpTlsTest::certificates_ = nullptr;

// If a server could not be started, the test is skipped with the server's own error rather than
// failing.
#define START_SERVER(server) \
  if (!(server).Running()) GTEST_SKIP() << (server).Error()

// This test sends one authenticated report over each of the three TLS modes. It checks that
// nothing ran unencrypted, that the stored message carries the login user and recipient, and that
// the body reads back intact.
TEST_F(SmtpTlsTest, ReportReadsBackIntactOverEveryKindOfTls) {
  struct Case {
    std::string label, host;
    int port;
    AiosmtpdTls::Mode mode;
    SmtpSecurity security;
  };
  const std::vector<Case> cases = {
      {"STARTTLS offered, taken by default", "127.14.0.1", 25, AiosmtpdTls::kStartTls,
       SmtpSecurity::kStartTlsIfOffered},
      {"STARTTLS required by both", "127.14.0.2", 587, AiosmtpdTls::kRequireStartTls,
       SmtpSecurity::kStartTls},
      {"implicit TLS", "127.14.0.3", 465, AiosmtpdTls::kImplicit, SmtpSecurity::kTls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Authentication is required, so the message is stored only if LOGIN succeeded inside TLS.
    AiosmtpdServer server(c.host, c.port, /*auth_required=*/true,
                          Tls(c.mode, certificates_->Good()));
    START_SERVER(server);
    std::vector<std::string> lines;
    SmtpClient client;
    Configure(client, c.host, c.port, c.security, &lines);
    // ASSERT ends the whole test at the first case whose submission fails.
    ASSERT_EQ(Submit(client), "");
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("without encryption"), std::string::npos) << line;
    }

    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].user, "reporter");
    EXPECT_EQ(messages[0].rcpt_to, std::vector<std::string>{"abuse@one.example"});
    const auto back = ReadBackMessage(messages[0].path);
    EXPECT_EQ(back.headers.at("Subject"), "Spam report from 192.0.2.7");
    // Each body line comes back ending in a newline. The leading dot survives, so the client's
    // dot-stuffing was undone on the server side.
    EXPECT_EQ(back.body, "Report follows.\n.leading dot\nReceived: from bad.example\n");

    // "Starting TLS." then "TLS established (TLS 1.3, <cipher>).", before any mail text.
    std::vector<std::string> tls_lines;
    for (const std::string& line : lines) {
      if (line.find("TLS") != std::string::npos) tls_lines.push_back(line);
    }
    // Any status line containing "TLS" counts. Exactly two such lines means no other status text
    // may mention TLS.
    ASSERT_EQ(tls_lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(tls_lines[0], "Starting TLS.");
    // The session must have negotiated TLS 1.3. The names of TLS 1.3 cipher suites begin with
    // "TLS_".
    EXPECT_TRUE(tls_lines[1].starts_with("TLS established (TLS 1.3, TLS_")) << tls_lines[1];
    EXPECT_TRUE(tls_lines[1].ends_with(").")) << tls_lines[1];
  }
}

// Each case presents a certificate that must be rejected. The error text has the form "Certificate
// of <host> could not be verified: <reason>.".
TEST_F(SmtpTlsTest, CertificatesThatDoNotHoldAreRefusedBeforeAnyLogin) {
  struct Case {
    std::string label, host;
    AiosmtpdTls::Mode mode;
    SmtpSecurity security;
    std::string cert, ca_file, reason;
  };
  const std::vector<Case> cases = {
      {"another host's certificate", "127.14.0.4", AiosmtpdTls::kStartTls,
       SmtpSecurity::kStartTlsIfOffered, certificates_->OtherName(), certificates_->Authority(),
       "IP address mismatch"},
      {"expired", "127.14.0.5", AiosmtpdTls::kImplicit, SmtpSecurity::kTls,
       certificates_->Expired(), certificates_->Authority(), "certificate has expired"},
      {"unknown authority", "127.14.0.6", AiosmtpdTls::kStartTls, SmtpSecurity::kStartTls,
       certificates_->Unknown(), certificates_->Authority(),
       "unable to get local issuer certificate"},
      {"test authority unknown to the system", "127.14.0.7", AiosmtpdTls::kImplicit,
       SmtpSecurity::kTls, certificates_->Good(), "", "unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // All cases use port 25, and their different addresses keep the servers apart.
    AiosmtpdServer server(c.host, 25, /*auth_required=*/true, Tls(c.mode, c.cert));
    START_SERVER(server);
    std::vector<std::string> lines;
    SmtpClient client;
    Configure(client, c.host, 25, c.security, &lines);
    // In the last case CAFile is empty. The Good certificate then fails exactly as the Unknown one
    // does, because the test authority is not trusted.
    client.CAFile = c.ca_file;
    EXPECT_EQ(Submit(client),
              "Certificate of " + c.host + " could not be verified: " + c.reason + ".");
    // After a refusal the client is no longer connected, and the server has stored nothing.
    EXPECT_FALSE(client.Connected());
    EXPECT_TRUE(server.Messages().empty());
  }
}

// The trusted authorities are read once for the sessions that follow one another (a bulk
// run's), and afresh once the file has changed: a replaced CA file is never ignored.
TEST_F(SmtpTlsTest, TheAuthoritiesAreReadOnceUntilTheFileChanges) {
  AiosmtpdServer server("127.14.0.11", 25, /*auth_required=*/true,
                        Tls(AiosmtpdTls::kStartTls, certificates_->Good()));
  START_SERVER(server);
  testing::TempDir dir;
  const std::string ca_file = dir.File("authorities.pem");
  dir.Write("authorities.pem", testing::ReadFile(certificates_->Authority()));
  // inotify counts how often the CA file is opened, which is how often the client reads it.
  // IN_NONBLOCK makes read return -1 once the queue is empty, which ends the counting loop.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, ca_file.c_str(), IN_OPEN), 0);
  // Calling opens drains every queued event and counts the IN_OPEN events. Each call therefore
  // sees only the opens that happened since the previous call.
  auto opens = [watch] {
    int count = 0;
    alignas(inotify_event) char events[4096];
    for (long got; (got = read(watch, events, sizeof events)) > 0;) {
      for (long at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        count += (event->mask & IN_OPEN) != 0;
        // Each event is a fixed header followed by len bytes of name, so the next event starts
        // after both.
        at += static_cast<long>(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  };
  std::vector<std::string> lines;
  SmtpClient client;
  Configure(client, "127.14.0.11", 25, SmtpSecurity::kStartTls, &lines);
  client.CAFile = ca_file;
  // The watch was added after the file was written, so only the client's opens are counted. Three
  // sessions with one open means the authorities were read once and reused.
  for (int session = 0; session < 3; ++session) EXPECT_EQ(Submit(client), "");
  EXPECT_EQ(opens(), 1);
  // Another authority in the file (a server certificate is no authority): refused.
  dir.Write("authorities.pem", testing::ReadFile(certificates_->Unknown()));
  // The watch is added again on the path so that it covers whatever file now sits there, even if
  // Write replaced it.
  ASSERT_GE(inotify_add_watch(watch, ca_file.c_str(), IN_OPEN), 0);
  // This call discards the events caused by the rewrite itself, so the next count covers only the
  // client.
  opens();
  EXPECT_EQ(Submit(client),
            "Certificate of 127.14.0.11 could not be verified: unable to get local issuer "
            "certificate.");
  // The changed file is opened exactly once more, and its new contents cause the refusal.
  EXPECT_EQ(opens(), 1);
  close(watch);
  // Three messages arrived, all from the first loop. The refused session delivered nothing.
  EXPECT_EQ(server.Messages().size(), 3u);
}

// A server that offers LOGIN but no STARTTLS: what reaches it depends on the setting.
TEST_F(SmtpTlsTest, PasswordNeverCrossesPlainTextUnlessSecurityIsNone) {
  struct Case {
    std::string label;
    SmtpSecurity security;
    std::string error;  // empty: sent
  };
  const std::vector<Case> cases = {
      {"starttls-if-offered", SmtpSecurity::kStartTlsIfOffered,
       "The password was not sent: the SMTP server 127.14.0.8 does not offer STARTTLS, so the "
       "login would cross the network as plain text. Set MailOptions.Security=none to allow "
       "that."},
      {"starttls", SmtpSecurity::kStartTls,
       "The SMTP server 127.14.0.8 does not offer STARTTLS, which the setting "
       "MailOptions.Security=starttls requires."},
      {"none", SmtpSecurity::kNone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::ScriptedSmtpServer server("127.14.0.8", {});
    std::vector<std::string> lines;
    SmtpClient client;
    Configure(client, "127.14.0.8", server.Port(), c.security, &lines);
    EXPECT_EQ(Submit(client), c.error);
    const auto transcript = server.Transcript();
    bool sent_auth = false;
    for (const std::string& command : transcript.commands) {
      // Any command beginning with AUTH counts as the credentials having been sent.
      sent_auth = sent_auth || command.starts_with("AUTH");
    }
    EXPECT_EQ(sent_auth, c.error.empty()) << ::testing::PrintToString(transcript.commands);
    // DATA is completed only in the case that succeeds.
    EXPECT_EQ(transcript.data_ended, c.error.empty());
    ASSERT_FALSE(transcript.commands.empty());
    // Even when the client refuses to log in, the session still ends with QUIT, because Submit
    // disconnects after a failed send.
    EXPECT_EQ(transcript.commands.back(), "QUIT");
  }
}

// Servers that answer STARTTLS with 220 and then fail the handshake in one way or another:
// the send fails with the reason, nothing goes on in plain text.
TEST_F(SmtpTlsTest, FailedHandshakesEndTheSession) {
  enum class After { kGarbage, kClose, kReset, kSilence };
  struct Case {
    std::string label;
    After after;
    std::string ca_file;
    std::string error;
  };
  // The three cases that fail during the handshake share this prefix. The silent server instead
  // ends in a read timeout, and the missing CA file is reported ahead of any timeout.
  const std::string prefix = "TLS handshake with 127.14.0.9 failed: ";
  const std::vector<Case> cases = {
      {"plain text instead of TLS", After::kGarbage, certificates_->Authority(),
       prefix + "wrong version number."},
      {"closed", After::kClose, certificates_->Authority(),
       prefix + "the server closed the connection."},
      {"reset", After::kReset, certificates_->Authority(),
       prefix + "the connection was reset by the other side."},
      {"silent", After::kSilence, certificates_->Authority(),
       "Read timed out: the server sent nothing for 300 milliseconds."},
      {"CA file missing", After::kSilence, "/nonexistent/ca.pem",
       "The CA file /nonexistent/ca.pem could not be read: No such file or directory."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> after_starttls;
    // Port 0 lets the server pick its port, which the client reads back through server.Port().
    LoopbackServer server("127.14.0.9", 0, [&c](LoopbackPeer& peer) {
      peer.Send("220 scripted.test ESMTP\r\n");
      // This discards the client's EHLO line.
      peer.ReadLine();
      peer.Send("250-scripted.test\r\n250-AUTH LOGIN\r\n250 STARTTLS\r\n");
      // A client that does not ask for STARTTLS gets no further answer. The case then fails on the
      // error text.
      if (peer.ReadLine() != "STARTTLS\r\n") return;
      peer.Send("220 Ready to start TLS\r\n");
      switch (c.after) {
        case After::kGarbage:
          peer.Send("This is not TLS at all, and it goes on for a while.\r\n");
          // The server keeps reading, so the client fails while parsing the non-TLS bytes rather
          // than on a closed connection.
          peer.ReadAll();
          break;
        case After::kClose:
          peer.ReadUntil("\x16");  // a close with the hello unread would be a reset
          peer.Close();
          break;
        case After::kReset:
          peer.ReadUntil("\x16");  // the first byte of the client's hello
          peer.Reset();
          break;
        case After::kSilence:
          // The connection stays open and nothing is ever sent, so only the read timeout can end
          // the wait.
          peer.HoldOpen();
          break;
      }
    });
    std::vector<std::string> lines;
    SmtpClient client;
    Configure(client, "127.14.0.9", server.Port(), SmtpSecurity::kStartTls, &lines);
    client.CAFile = c.ca_file;
    // A 300 ms timeout keeps the silent case short, and the expected error text quotes this
    // number.
    client.ReadTimeOut = 300;
    const std::string error = Submit(client);
    // The rest of a hello the server closed on may still turn its close into a reset.
    if (c.after == After::kClose && error == prefix + "the connection was reset by the other side.")
      continue;
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(client.Connected());
    // Whatever the failure, the last status the client reports is its disconnection.
    EXPECT_EQ(lines.back(), "Disconnected.");
  }
}

// A host given by name is checked against the certificate's DNS names (and sent as the
// server name); the connection here goes to the address, the name is what TLS checks.
TEST_F(SmtpTlsTest, NamesAreCheckedAgainstTheCertificatesDnsNames) {
  // No authentication is required here, because only the TLS name check is exercised.
  AiosmtpdServer server("127.14.0.10", 465, false,
                        Tls(AiosmtpdTls::kImplicit, certificates_->Good()));
  START_SERVER(server);
  struct Case {
    std::string name, error;
  };
  const std::vector<Case> cases = {
      {"smtp.tattlo.test", ""},
      {"SMTP.Tattlo.Test", ""},
      {"other.tattlo.test",
       "Certificate of other.tattlo.test could not be verified: hostname mismatch."},
      {"tattlo.test", "Certificate of tattlo.test could not be verified: hostname mismatch."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A bare TcpClient connects to the address, and StartTls receives the name separately. This
    // makes the name check independent of any DNS lookup.
    TcpClient connection;
    connection.Host = "127.14.0.10";
    connection.Port = 465;
    connection.ReadTimeOut = 20000;
    connection.Connect();
    std::string error;
    try {
      connection.StartTls(c.name, certificates_->Authority());
      // On implicit TLS the server's 220 greeting is the first thing read over the established
      // session.
      EXPECT_EQ(connection.GetResponse(220), 220);
      EXPECT_TRUE(connection.TlsActive());
    } catch (const ETlsError& e) {
      error = e.what();
    }
    // "SMTP.Tattlo.Test" passes, so names are compared without regard to case. The parent name
    // "tattlo.test" does not match.
    EXPECT_EQ(error, c.error);
    connection.Disconnect();
  }
}

TEST_F(SmtpTlsTest, CliMailGoesOverStartTlsFromTheSettings) {
  // The test is skipped unless the CLI binary named at build time exists and is executable.
  if (access(TATTLO_CLI_PATH, X_OK) != 0) GTEST_SKIP() << "tattlo-cli is not built";
  AiosmtpdServer server("127.14.0.20", 587, /*auth_required=*/true,
                        Tls(AiosmtpdTls::kRequireStartTls, certificates_->Good()));
  START_SERVER(server);
  testing::TempDir app, user;
  testing::ScopedEnv xdg("XDG_CONFIG_HOME", user.Path());
  app.Write(
      "Tattlo.ini",
      "[MailOptions]\nHostAddress=127.14.0.20\nPort=587\nSecurity=starttls\n"
      "CAFile=" +
          certificates_->Authority() + "\nAuthentication=1\nEMailLoginID=reporter\nEMailPassword=" +
          EncryptText("secret", kPasswordKey) + "\nDefaultFromEMailAddress=reporter@example.org\n");
  // The CLI is run with the settings directory and a recipient, and "Report.\n" is supplied as the
  // process's input.
  const auto result = testing::RunCli(
      {"--app-dir", app.Path(), "mail", "--to", "abuse@one.example", "-"}, "Report.\n", app.Path());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The CLI writes both TLS status lines to stderr, one after the other.
  EXPECT_NE(result.err.find("Starting TLS.\nTLS established (TLS 1.3, "), std::string::npos)
      << result.err;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].user, "reporter");
}

}  // namespace
}  // namespace tattlo
