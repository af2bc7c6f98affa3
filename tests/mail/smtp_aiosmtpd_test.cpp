// Reports submitted to a real SMTP server (aiosmtpd) and read back with Python's email
// package: what a mail program shows must be what was given.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mail/smtp_client.h"
#include "net/net_errors.h"
#include "support/aiosmtpd_peer.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::ReadBack;
using testing::ReadBackMessage;
using testing::Received;

// Skips rather than fails when the aiosmtpd peer could not be started, with the peer's error as
// the reason. It expands to an unbraced if, so it must be used as a statement of its own.
#define START_SERVER(server) \
  if (!(server).Running()) GTEST_SKIP() << (server).Error()

// The same language and country in two charsets, so the cases show that header text given in
// either charset reads back as the same UTF-8.
const LocaleInfo kLatin1{"de", "DE", "ISO-8859-1"};
const LocaleInfo kUtf8{"de", "DE", "UTF-8"};

// Connects, sends and disconnects as the report sender does; the error text, if any.
std::string Submit(const std::string& host, MailMessage message, const LocaleInfo& locale,
                   AuthenticationType auth = AuthenticationType::atNone,
                   const std::string& password = "secret") {
  // A fresh client for each call, so no mechanisms, login or connection state carry over from one
  // submission to the next. On success the returned text is empty.
  SmtpClient client;
  client.Host = host;
  client.MailAgent = "Tattlo Mail";
  client.Locale = locale;
  client.SetAuthenticationType(auth);
  client.Security = SmtpSecurity::kNone;  // this server has no TLS
  client.Username = "reporter";
  client.Password = password;
  std::string error;
  try {
    client.Connect();
    // A failed send is caught here, so Disconnect still runs and the session ends with QUIT before
    // the error is returned. Failures of Connect or Disconnect reach the outer catch.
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

// ReceiptRecipient is a copy of From, so the test can require the Disposition-Notification-To
// header to read back equal to From. The To list holds a quoted name with a comma, which must stay
// one mailbox after encoding and folding.
MailMessage Report(const std::string& from_name, const std::string& subject) {
  MailMessage message;
  message.From = {from_name, "reporter@example.org"};
  message.ReceiptRecipient = message.From;
  message.Subject = subject;
  message.Recipients.ParseAddresses("\"Doe, John\" <john@one.example>, abuse@two.example");
  message.Body = {"Report follows."};
  return message;
}

// Returns the mailboxes the Python parser found in one header, in order, as "name|address". An
// unnamed mailbox gives "|address".
std::vector<std::string> Mailboxes(const ReadBack& back, const std::string& header) {
  std::vector<std::string> out;
  for (const ReadBack::Mailbox& m : back.mailboxes) {
    if (m.header == header) out.push_back(m.name + "|" + m.address);
  }
  return out;
}

TEST(AiosmtpdTest, HeadersDecodeToWhatWasGiven) {
  struct Case {
    std::string label;
    LocaleInfo locale;
    std::string from_name, subject;
    std::string shown_name, shown_subject;  // UTF-8, as the mail program shows them
  };
  // Twelve repeats of a short phrase with non-ASCII letters, once per charset, make a subject too
  // long for a single encoded line.
  std::string long_latin1, long_utf8;
  for (int i = 0; i < 12; ++i) {
    long_latin1 +=
        "M\xFCll \xDF"
        "ber ";
    long_utf8 +=
        "M\xC3\xBCll \xC3\x9F"
        "ber ";
  }
  const std::vector<Case> cases = {
      {"ISO-8859-1", kLatin1, "J\xFCrgen M\xFCller", "Spam von M\xFCller und Gr\xFC\xDF",
       "J\xC3\xBCrgen M\xC3\xBCller", "Spam von M\xC3\xBCller und Gr\xC3\xBC\xC3\x9F"},
      {"UTF-8", kUtf8, "J\xC3\xBCrgen, \xE2\x82\xAC", "Virus \xE2\x82\xAC report \xC3\xBC",
       "J\xC3\xBCrgen, \xE2\x82\xAC", "Virus \xE2\x82\xAC report \xC3\xBC"},
      {"long encoded subject", kLatin1, "Tattlo", long_latin1, "Tattlo",
       long_utf8.substr(0, long_utf8.size() - 1)},
      {"Japanese",
       {"ja", "JP", "UTF-8"},
       "\xE5\xA0\xB1\xE5\x91\x8A",
       "\xE8\xBF\xB7\xE6\x83\x91\xE3\x83\xA1\xE3\x83\xBC\xE3\x83\xAB report",
       "\xE5\xA0\xB1\xE5\x91\x8A",
       "\xE8\xBF\xB7\xE6\x83\x91\xE3\x83\xA1\xE3\x83\xBC\xE3\x83\xAB report"},
      {"plain quoted name", kUtf8, "Abuse \"Desk\"", "Virus report", "Abuse \"Desk\"",
       "Virus report"},
      {"line break in subject", kUtf8, "Tattlo", "Report\r\nBcc: victim@example.net", "Tattlo",
       "Report Bcc: victim@example.net"},
  };
  // Each test listens on its own loopback address, so the servers of different tests do not
  // compete for port 25.
  AiosmtpdServer server("127.0.5.100", 25);
  START_SERVER(server);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    // Submit returns an empty string only when connect, send and disconnect all succeeded.
    ASSERT_EQ(Submit("127.0.5.100", Report(c.from_name, c.subject), c.locale), "");
    const std::vector<Received> messages = server.Messages();
    // The server keeps every message it has received, so after case i there are i + 1 and this
    // case's message is at index i.
    ASSERT_EQ(messages.size(), i + 1);
    const ReadBack back = ReadBackMessage(messages[i].path);
    EXPECT_EQ(back.headers.at("Subject"), c.shown_subject);
    EXPECT_EQ(Mailboxes(back, "From"),
              std::vector<std::string>{c.shown_name + "|reporter@example.org"});
    // The receipt header is compared with From as read back, so both must decode to the same name
    // and address.
    EXPECT_EQ(Mailboxes(back, "Disposition-Notification-To"), Mailboxes(back, "From"));
    EXPECT_EQ(Mailboxes(back, "To"),
              (std::vector<std::string>{"Doe, John|john@one.example", "|abuse@two.example"}));
    EXPECT_EQ(back.headers.at("X-Mailer"), "Tattlo Mail");
    EXPECT_EQ(back.headers.count("Bcc"), 0u);
    // Any defect the Python parser reports, even one it repaired, fails the case.
    EXPECT_TRUE(back.defects.empty()) << back.defects[0];
  }
}

// Six addresses of 30 characters each, joined by ", ", make a 190-character To list, which must be
// folded across lines and still read back as six separate mailboxes.
TEST(AiosmtpdTest, LongRecipientListFoldsAndReadsBack) {
  AiosmtpdServer server("127.0.5.101", 25);
  START_SERVER(server);
  MailMessage message = Report("Tattlo", "Virus report");
  std::string list;
  std::vector<std::string> expected;
  for (int i = 0; i < 6; ++i) {
    const std::string address = "abuse-desk-number-" + std::to_string(i) + "@exampl.net";
    list += (i > 0 ? ", " : "") + address;
    expected.push_back("|" + address);
  }
  message.Recipients.ParseAddresses(list);
  message.CCList.ParseAddresses("cc@three.example");
  // The first To address appears again in Bcc, to show that the envelope keeps a duplicate rather
  // than merging it.
  message.BccList.ParseAddresses("hidden@four.example, abuse-desk-number-0@exampl.net");
  ASSERT_EQ(Submit("127.0.5.101", message, kUtf8), "");
  const std::vector<Received> messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  const ReadBack back = ReadBackMessage(messages[0].path);
  EXPECT_EQ(Mailboxes(back, "To"), expected);
  EXPECT_EQ(Mailboxes(back, "Cc"), std::vector<std::string>{"|cc@three.example"});
  // The envelope: To, Cc, Bcc in order, duplicates kept; Bcc nowhere in the text.
  std::vector<std::string> envelope;
  // Dropping the leading "|" turns each expected header mailbox into the bare address that RCPT TO
  // carries.
  for (const std::string& e : expected) envelope.push_back(e.substr(1));
  envelope.push_back("cc@three.example");
  envelope.push_back("hidden@four.example");
  envelope.push_back("abuse-desk-number-0@exampl.net");
  EXPECT_EQ(messages[0].rcpt_to, envelope);
  EXPECT_EQ(messages[0].mail_from, "reporter@example.org");
  // data is the raw text the server received, so the Bcc address must not appear anywhere in it,
  // not only outside the Bcc header.
  EXPECT_EQ(messages[0].data.find("hidden@four.example"), std::string::npos);
}

TEST(AiosmtpdTest, BodyReadsBackAfterDotUnstuffing) {
  AiosmtpdServer server("127.0.5.102", 25);
  START_SERVER(server);
  MailMessage message = Report("Tattlo", "Virus report");
  // A lone ".", a line of two dots and a line starting with a dot must be dot-stuffed by the
  // client and unstuffed by the server. A line on its own "." would otherwise end DATA early. The
  // line starting "From " and the blank and indented lines must come back unaltered.
  message.Body = {".", "..", ".hidden", "From the top", "", "  indented", "end"};
  ASSERT_EQ(Submit("127.0.5.102", message, kUtf8), "");
  const std::vector<Received> messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(ReadBackMessage(messages[0].path).body,
            ".\n..\n.hidden\nFrom the top\n\n  indented\nend\n");
}

TEST(AiosmtpdTest, AttachmentsReadBackByteForByte) {
  AiosmtpdServer server("127.0.5.103", 25);
  START_SERVER(server);
  testing::TempDir dir;
  std::mt19937 random(7);
  // 1 MiB of pseudo-random bytes. The fixed seed 7 makes the file the same on every run.
  std::string binary(1 << 20, '\0');
  for (char& c : binary) c = static_cast<char>(random());
  // The empty file tests a zero-length part. 57 bytes fill exactly one 76-character Base64 line
  // (57 / 3 × 4 = 76), and 58 spill one byte onto a second line.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty.txt", ""},
      {"fifty-seven.bin", std::string(57, '\x01')},
      {"fifty-eight.bin", std::string(58, '\xFF')},
      {"spam.eml", binary},
  };
  MailMessage message = Report("Tattlo", "Virus report");
  message.Body = {"The offending message is attached.", "."};
  for (const auto& [name, bytes] : files) {
    dir.Write(name, bytes);
    message.AddAttachment(dir.File(name));
  }
  ASSERT_EQ(Submit("127.0.5.103", message, kUtf8), "");
  const std::vector<Received> messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  const ReadBack back = ReadBackMessage(messages[0].path);
  ASSERT_EQ(back.attachments.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].first);
    EXPECT_EQ(back.attachments[i].name, files[i].first);
    // Compared with == inside EXPECT_TRUE, so that a failure does not print a megabyte of bytes.
    EXPECT_TRUE(back.attachments[i].bytes == files[i].second);
  }
  // The lone "." line of the body comes back as "." after unstuffing.
  EXPECT_EQ(back.body, "The offending message is attached.\n.\n");
  EXPECT_EQ(back.headers.at("MIME-Version"), "1.0");
  EXPECT_TRUE(back.defects.empty()) << back.defects[0];
}

TEST(AiosmtpdTest, LoginAuthentication) {
  AiosmtpdServer server("127.0.5.104", 25, /*auth_required=*/true);
  START_SERVER(server);
  const MailMessage message = Report("Tattlo", "Virus report");
  // The server stores only accepted messages, so only the first submission counts. The error text
  // returned is the server's reply without its three-digit code, with its CR LF kept.
  EXPECT_EQ(Submit("127.0.5.104", message, kUtf8, AuthenticationType::atLogin), "");
  EXPECT_EQ(Submit("127.0.5.104", message, kUtf8, AuthenticationType::atLogin, "wrong"),
            "5.7.8 Authentication credentials invalid\r\n");
  EXPECT_EQ(Submit("127.0.5.104", message, kUtf8, AuthenticationType::atNone),
            "5.7.0 Authentication required\r\n");
  const std::vector<Received> messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  // The stored message records the user that logged in, here the fixed Username set by Submit.
  EXPECT_EQ(messages[0].user, "reporter");
}

}  // namespace
}  // namespace tattlo
