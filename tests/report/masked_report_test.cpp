// Reports whose template masks the reporter's addresses, read back from a real SMTP server
// (aiosmtpd) through Python's email package, and handed to a stand-in mail program.
#include <gtest/gtest.h>

#include <string>

#include "report/message_copy.h"
#include "report/report_sender.h"
#include "report_fixture.h"
#include "support/aiosmtpd_peer.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::kFixtureRelay;
using testing::ReportFixture;

constexpr char kNoWhois[] = "127.0.10.250";
constexpr char kOwnAddresses[] = "OwnAddresses=Old Mailbox <old@home.example>, user@isp.example";
constexpr char kMaskingTemplate[] = "[VirusReport.txt]\nMaskOwnAddresses=1\n";

// A spam to the user's mailbox through the user's two servers, as pasted (LF line ends):
// the reporter's addresses in the envelope headers, the relay's Received header, To, Cc, an
// encoded display name and the body, with Latin-1 text around them.
constexpr char kSpam[] =
    "Return-Path: <winner@lottery.example>\n"
    "Delivered-To: user@isp.example\n"
    "Received: from mx.isp.example (mx.isp.example [185.234.72.25])\n"
    "\tby pop.isp.example (Postfix) with ESMTP id 4B2C91A0\n"
    "\tfor <user>; Tue, 8 Dec 2026 09:14:03 +0100 (CET)\n"
    "Received: from relay7.bulk.example (relay7.bulk.example [91.215.85.77])\n"
    "\tby mx.isp.example (8.17.1/8.17.1) with ESMTP id 0B88E2bq010203\n"
    "\tfor <User@isp.example>; Tue, 8 Dec 2026 09:14:01 +0100\n"
    "Received: from sender.lottery.example (unknown [45.95.147.200])\n"
    "\tby relay7.bulk.example with smtp; Tue, 08 Dec 2026 08:13:50 +0000\n"
    "From: \"Lottery Board\" <winner@lottery.example>\n"
    "To: =?ISO-8859-1?Q?J=F6rg?= <user@isp.example>\n"
    "Cc: old@home.example, reporter@example.org, xuser@isp.example\n"
    "Subject: Gewinn f\xfcr user@isp.example\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=iso-8859-1\n"
    "Content-Transfer-Encoding: 8bit\n"
    "\n"
    "Gr\xfc\xdf Gott user@isp.example, Sie haben gewonnen!\n"
    "Abmelden: http://t.lottery.example/u?e=user%40isp.example&id=7\n";

// The same with the reporter's addresses masked, and nothing else changed.
constexpr char kMaskedSpam[] =
    "Return-Path: <winner@lottery.example>\n"
    "Delivered-To: x@isp.example\n"
    "Received: from mx.isp.example (mx.isp.example [185.234.72.25])\n"
    "\tby pop.isp.example (Postfix) with ESMTP id 4B2C91A0\n"
    "\tfor <x>; Tue, 8 Dec 2026 09:14:03 +0100 (CET)\n"
    "Received: from relay7.bulk.example (relay7.bulk.example [91.215.85.77])\n"
    "\tby mx.isp.example (8.17.1/8.17.1) with ESMTP id 0B88E2bq010203\n"
    "\tfor <x@isp.example>; Tue, 8 Dec 2026 09:14:01 +0100\n"
    "Received: from sender.lottery.example (unknown [45.95.147.200])\n"
    "\tby relay7.bulk.example with smtp; Tue, 08 Dec 2026 08:13:50 +0000\n"
    "From: \"Lottery Board\" <winner@lottery.example>\n"
    "To: =?ISO-8859-1?Q?J=F6rg?= <x@isp.example>\n"
    "Cc: x@home.example, x@example.org, xuser@isp.example\n"
    "Subject: Gewinn f\xfcr x@isp.example\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=iso-8859-1\n"
    "Content-Transfer-Encoding: 8bit\n"
    "\n"
    "Gr\xfc\xdf Gott x@isp.example, Sie haben gewonnen!\n"
    "Abmelden: http://t.lottery.example/u?e=x%40isp.example&id=7\n";

std::string Template(const std::string& relay) {
  return "Dear abuse desk,\nthe relay " + relay + " sent this:\n";
}

void FillFields(ReportFixture& f, const std::string& message) {
  f.view.recipients = "abuse@bulk.example";
  f.view.subject = "Abuse from %IP%";
  f.view.message = message;
}

// Python's email reads the report's text by its charset, ISO-8859-1 in the tests' locale,
// and gives it as UTF-8.
std::string Utf8FromLatin1(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xc0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3f));
    }
  }
  return out;
}

// The body of a received message as the server stored it, line ends as LF.
std::string RawBody(const testing::Received& received) {
  const size_t start = received.data.find("\r\n\r\n");
  if (start == std::string::npos) return "(no body)";
  std::string body = received.data.substr(start + 4);
  for (size_t at; (at = body.find("\r\n")) != std::string::npos;) body.replace(at, 2, "\n");
  return body;
}

TEST(MaskedReportTest, TheCopyGoesMaskedAndTheWindowKeepsTheMessage) {
  AiosmtpdServer server("127.0.10.171", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  ReportFixture f("127.0.10.171", kOwnAddresses, kNoWhois, kMaskingTemplate);
  FillFields(f, kSpam);
  f.form->SendReport();
  ASSERT_EQ(f.sender->LastOutcome(), SendOutcome::kAccepted);
  // The relay is found in the message as pasted; the window keeps it unchanged.
  EXPECT_EQ(f.session->LastRelay(), kFixtureRelay);
  EXPECT_EQ(f.view.message, kSpam);
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  const std::string expected = Template(kFixtureRelay) + kTextCopyMasked + "\n" + kMaskedSpam;
  EXPECT_EQ(RawBody(messages[0]), expected);
  EXPECT_EQ(testing::ReadBackMessage(messages[0].path).body, Utf8FromLatin1(expected));
  // What went out is what the log says went out.
  EXPECT_NE(f.Log().find(std::string(kTextCopyMasked) + "\r\n" + ListTextOf(kMaskedSpam)),
            std::string::npos)
      << f.Log();
  EXPECT_NE(f.Log().find(
                "\r\nForm: plain report, the message inline, the reporter's addresses masked\r\n"),
            std::string::npos);
}

// Attached, as message/rfc822 or as text, the copy is masked the same way; the body is the
// template and the line, and the log's form says so.
TEST(MaskedReportTest, AnAttachedCopyIsMaskedToo) {
  AiosmtpdServer server("127.0.10.173", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  struct Case {
    std::string options;
    const char* type;
  } const cases[] = {
      {"CopyAs=attachment\n", "message/rfc822"},
      {"CopyAs=attachment\nCopyAttachmentType=text\n", "text/plain"},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ReportFixture f("127.0.10.173", kOwnAddresses, kNoWhois, kMaskingTemplate + c.options);
    FillFields(f, kSpam);
    f.form->SendReport();
    ASSERT_EQ(f.sender->LastOutcome(), SendOutcome::kAccepted);
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), ++sent);
    const testing::ReadBack back = testing::ReadBackMessage(messages.back().path);
    EXPECT_EQ(back.body, Template(kFixtureRelay) + kTextCopyMasked + "\n");
    ASSERT_EQ(back.attachments.size(), 1u);
    EXPECT_EQ(back.attachments[0].type, c.type);
    std::string bytes = back.attachments[0].bytes;
    for (size_t at; (at = bytes.find("\r\n")) != std::string::npos;) bytes.replace(at, 2, "\n");
    EXPECT_EQ(bytes, kMaskedSpam);
    EXPECT_NE(f.Log().find(std::string("\r\nForm: plain report, the message attached as ") +
                           c.type + ", the reporter's addresses masked\r\n"),
              std::string::npos)
        << f.Log();
    EXPECT_EQ(f.view.message, kSpam);
  }
}

// Without the option, or with nothing of the reporter's in the message, the report is the
// template and the message as pasted, without the line about masking.
TEST(MaskedReportTest, NothingMaskedGivesTheReportAsItWas) {
  AiosmtpdServer server("127.0.10.172", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  const std::string other_spam = "Subject: hi\nTo: someone@isp.example\n\nBuy \xe4 now\n";
  struct Case {
    const char* name;
    std::string options, message;
  } const cases[] = {
      {"option off", "", kSpam},
      {"option explicitly off", "[VirusReport.txt]\nMaskOwnAddresses=0\n", kSpam},
      {"another template masks", "[SpamReport.txt]\nMaskOwnAddresses=1\n", kSpam},
      {"no own address in the message", kMaskingTemplate, other_spam},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportFixture f("127.0.10.172", kOwnAddresses, kNoWhois, c.options);
    FillFields(f, c.message);
    f.form->SendReport();
    ASSERT_EQ(f.sender->LastOutcome(), SendOutcome::kAccepted);
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), ++sent);
    const std::string relay = f.session->LastRelay().empty() ? "unknown" : f.session->LastRelay();
    EXPECT_EQ(RawBody(messages.back()), Template(relay) + c.message);
    EXPECT_EQ(testing::ReadBackMessage(messages.back().path).body,
              Utf8FromLatin1(Template(relay) + c.message));
  }
}

// The mail program gets the masked copy and the line too; a failed hand-over keeps the
// message as pasted, not the masked copy.
TEST(MaskedReportTest, TheMailProgramGetsTheMaskedCopy) {
  ReportFixture f("127.0.10.9", std::string("UseMAPI=1\n") + kOwnAddresses, kNoWhois,
                  kMaskingTemplate);
  FillFields(f, kSpam);
  f.form->SendReport();
  EXPECT_EQ(f.sender->LastOutcome(), SendOutcome::kAccepted);
  const std::string relay = kFixtureRelay;
  const std::string handed = f.program.Read("handover.log");
  EXPECT_NE(handed.find("--body\n--\nDear abuse desk,\r\nthe relay " + relay + " sent this:\r\n" +
                        kTextCopyMasked + "\r\n" + kMaskedSpam + "\n--\n"),
            std::string::npos)
      << handed;

  testing::ScopedEnv fail("HANDOVER_EXIT", "3");
  f.form->SendReport();
  EXPECT_EQ(f.sender->LastOutcome(), SendOutcome::kHandoverFailed);
  ASSERT_FALSE(f.sender->LastKeptFile().empty());
  EXPECT_EQ(testing::ReadFile(f.sender->LastKeptFile()), kSpam);
  EXPECT_EQ(f.view.message, kSpam);
}

// The masking line stands above the separator of an inline copy, wherever the template puts
// its note, so that the copy below the separator begins with the message's headers.
TEST(MaskedReportTest, TheMaskingLineStandsAboveTheSeparator) {
  AiosmtpdServer server("127.0.10.175", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  const std::string separator = "----- Original message -----";
  const struct {
    const char* name;
    std::string template_text;
  } cases[] = {
      {"the shipped template", testing::ReadFile(std::string(TATTLO_DATA_DIR) + "/SpamReport.txt")},
      {"the note below the separator",
       "Hello,\n\nspam from %IP%.\n\n" + separator + "\n%COPY%\n\n"},
      {"no note", "Hello,\n\nspam from %IP%.\n\n" + separator + "\n"},
  };
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReportFixture f("127.0.10.175", kOwnAddresses, kNoWhois, kMaskingTemplate);
    f.program.Write("VirusReport.txt", c.template_text);
    FillFields(f, kSpam);
    f.form->SendReport();
    ASSERT_EQ(f.sender->LastOutcome(), SendOutcome::kAccepted);
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), ++sent);
    const std::string body = testing::ReadBackMessage(messages.back().path).body;
    const size_t below = body.find(separator + "\n");
    ASSERT_NE(below, std::string::npos) << body;
    EXPECT_EQ(body.substr(below + separator.size() + 1), Utf8FromLatin1(kMaskedSpam)) << body;
    const size_t line = body.find(kTextCopyMasked);
    EXPECT_LT(line, below) << body;
    EXPECT_EQ(body.find(separator, below + 1), std::string::npos) << body;
  }
}

// An ARF report's fields are read from the copy with decodings of their own: a link whose
// address a quoted-printable soft break splits, a Base64 part whose lines end in a blank, a
// sub-address in the relay's "for" clause. Python's email reads the sent report whole, the
// fields and the attached copy decoded, and finds no own address.
TEST(MaskedReportTest, TheArfFieldsShowNoOwnAddress) {
  AiosmtpdServer server("127.0.10.174", 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  const std::string spam =
      "Return-Path: <winner@lottery.example>\n"
      "Delivered-To: user+shop@isp.example\n"
      "Received: from mx.isp.example (mx.isp.example [185.234.72.25])\n"
      "\tby pop.isp.example (Postfix) with ESMTP id 4B2C91A0\n"
      "\tfor <user+shop>; Tue, 8 Dec 2026 09:14:03 +0100 (CET)\n"
      "Received: from relay7.bulk.example (relay7.bulk.example [91.215.85.77])\n"
      "\tby mx.isp.example (8.17.1/8.17.1) with ESMTP id 0B88E2bq010203\n"
      "\tfor <User+Shop@Isp.Example>; Tue, 8 Dec 2026 09:14:01 +0100\n"
      "Received: from sender.lottery.example (unknown [45.95.147.200])\n"
      "\tby relay7.bulk.example with smtp; Tue, 08 Dec 2026 08:13:50 +0000\n"
      "From: \"Lottery Board\" <winner@lottery.example>\n"
      "To: User+Shop@Isp.Example\n"
      "Subject: You won\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/alternative; boundary=\"alt\"\n"
      "\n"
      "--alt\n"
      "Content-Type: text/html; charset=us-ascii\n"
      "Content-Transfer-Encoding: quoted-printable\n"
      "\n"
      "<a href=3D\"http://t.lottery.example/u?e=3Duse=\nr=40isp.example\">stop</a>\n"
      "--alt\n"
      "Content-Type: text/plain; charset=us-ascii\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "Q2xhaW0geW91ciBwcml6ZTogaHR0cDovL3QubG90dGVyeS5leGFtcGxlL2M/ZT11 \n"
      "c2VyQGlzcC5leGFtcGxlCg== \n"
      "--alt--\n";
  ReportFixture f("127.0.10.174", kOwnAddresses, kNoWhois,
                  std::string(kMaskingTemplate) + "ReportFormat=ARF\n");
  FillFields(f, spam);
  f.form->SendReport();
  ASSERT_EQ(f.sender->LastOutcome(), SendOutcome::kAccepted);
  EXPECT_EQ(f.session->LastRelay(), kFixtureRelay);
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  // The report's own From: names the sender address, masked in the copy only.
  const std::vector<std::string> readable =
      testing::ReadableOwnAddresses(messages[0].path, {"user@isp.example", "old@home.example"});
  EXPECT_TRUE(readable.empty()) << readable.front() << "\n" << messages[0].data;
  // The fields are there, masked.
  for (const char* field : {"Original-Rcpt-To: <x@Isp.Example>\r\n",
                            "Reported-URI: http://t.lottery.example/u?e=x@isp.example\r\n",
                            "Reported-URI: http://t.lottery.example/c?e=x@isp.example\r\n"}) {
    EXPECT_NE(messages[0].data.find(field), std::string::npos) << field << messages[0].data;
  }
}

}  // namespace
}  // namespace tattlo
