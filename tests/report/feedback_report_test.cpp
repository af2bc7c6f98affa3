// The fields of an abuse report's machine-readable part, read from messages.
#include "report/feedback_report.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace tattlo {
namespace {

// Two Received: lines. The relay handed to the reader is the sender named in the lower one, which
// also gives the date and the "for" address. The body repeats one link, wraps links in
// parentheses, an href and trailing punctuation, and holds two strings that are not links.
constexpr char kMessage[] =
    "Return-Path: <winner7@lottery.example>\r\n"
    "Delivered-To: user@isp.example\r\n"
    "Received: from mx.isp.example (mx.isp.example [198.51.100.25])\r\n"
    "\tby pop.isp.example (Postfix) with ESMTP id 4B2C;\r\n"
    "\tTue, 8 Dec 2026 09:14:03 +0100 (CET)\r\n"
    "Received: from relay.bulk.example (relay.bulk.example [45.1.2.3])\r\n"
    "\tby mx.isp.example (8.17.1/8.17.1) with ESMTP id 0B88E2bq\r\n"
    "\tfor <User@isp.example>; Tue, 8 Dec 2026 09:14:01 +0100\r\n"
    "From: \"Lottery Board\" <winner@Lottery.Example>\r\n"
    "To: user@isp.example\r\n"
    "Subject: You have won\r\n"
    "\r\n"
    "Claim at http://claim.lottery.example/win?id=7. Or (https://mirror.example/x)\r\n"
    "<a href=\"http://claim.lottery.example/win?id=7\">again</a> ftp://files.example/a.zip,\r\n"
    "not a link: http:// nor mailto:winner@lottery.example\r\n";

TEST(FeedbackReportTest, ReadsTheFactsOfAMessage) {
  const FeedbackFacts facts = ReadFeedbackFacts(kMessage, IpAddress::Parse("45.1.2.3"));
  EXPECT_EQ(facts.arrival_date, "Tue, 8 Dec 2026 09:14:01 +0100");
  EXPECT_EQ(facts.original_mail_from, "winner7@lottery.example");
  EXPECT_EQ(facts.original_rcpt_to, "User@isp.example");
  EXPECT_EQ(facts.reported_domain, "lottery.example");
  EXPECT_EQ(facts.reported_uris,
            (std::vector<std::string>{"http://claim.lottery.example/win?id=7",
                                      "https://mirror.example/x", "ftp://files.example/a.zip"}));

  // Fields come in a fixed order: the three fixed ones, Source-IP, Arrival-Date, Reported-Domain,
  // the two addresses in angle brackets, then one Reported-URI per link.
  EXPECT_EQ(FeedbackReportFields(FeedbackType::kAbuse, IpAddress::Parse("45.1.2.3"), facts),
            "Feedback-Type: abuse\r\n"
            "User-Agent: Tattlo/" TATTLO_VERSION
            "\r\n"
            "Version: 1\r\n"
            "Source-IP: 45.1.2.3\r\n"
            "Arrival-Date: Tue, 8 Dec 2026 09:14:01 +0100\r\n"
            "Reported-Domain: lottery.example\r\n"
            "Original-Mail-From: <winner7@lottery.example>\r\n"
            "Original-Rcpt-To: <User@isp.example>\r\n"
            "Reported-URI: http://claim.lottery.example/win?id=7\r\n"
            "Reported-URI: https://mirror.example/x\r\n"
            "Reported-URI: ftp://files.example/a.zip\r\n");
}

// What a message does not tell is left out; what cannot stand in a header line too.
TEST(FeedbackReportTest, LeavesOutWhatTheMessageDoesNotTell) {
  // With no relay, no Received: line is used, so the date is gone and the recipient is the
  // lower-case user@ taken from another header. X-Original-To serves when no Received: line
  // exists. A relay that no line names, or whose line has a date without a time, yields Source-IP
  // alone. "Return-Path: <>" yields no sender. In the multipart case only the plain part's link
  // and then the HTML part's link are expected; links in the preamble, the epilogue and the image
  // part are not.
  struct Case {
    const char* label;
    std::string message;
    const char* relay;
    std::string fields;  // after the three fixed fields
  } cases[] = {
      {"no relay: no Source-IP and no arrival date", kMessage, nullptr,
       "Reported-Domain: lottery.example\r\n"
       "Original-Mail-From: <winner7@lottery.example>\r\n"
       "Original-Rcpt-To: <user@isp.example>\r\n"
       "Reported-URI: http://claim.lottery.example/win?id=7\r\n"
       "Reported-URI: https://mirror.example/x\r\n"
       "Reported-URI: ftp://files.example/a.zip\r\n"},
      {"no Received: line, LF line ends, X-Original-To",
       "X-Original-To: me@isp.example\nFrom: spam@bad.example\n\nhello\n", "192.0.2.1",
       "Source-IP: 192.0.2.1\r\nReported-Domain: bad.example\r\n"
       "Original-Rcpt-To: <me@isp.example>\r\n"},
      {"relay named by no Received: line, null sender",
       "Return-Path: <>\r\nReceived: from a (a [192.0.2.9]) by b; Mon, 7 Dec 2026 10:00:00 "
       "+0000\r\n\r\nbody\r\n",
       "192.0.2.1", "Source-IP: 192.0.2.1\r\n"},
      {"8-bit and broken values are left out",
       "Return-Path: <caf\xc3\xa9@bad.example>\r\nFrom: <x@bad_domain.example>\r\n\r\n"
       "http://b\xc3\xa4"
       "d.example/ http://ok.example/p\r\n",
       nullptr, "Reported-URI: http://ok.example/p\r\n"},
      {"quoted-printable soft line breaks and escapes",
       "Content-Transfer-Encoding: quoted-printable\r\n\r\nGo to http://long.example/a=\r\nb?x=3D1 "
       "now\r\n",
       nullptr, "Reported-URI: http://long.example/ab?x=1\r\n"},
      {"multipart: a base64 HTML part, an image passed over",
       "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\npreamble http://no.example/\r\n"
       "--b1\r\nContent-Type: text/plain\r\n\r\nsee http://plain.example/?id=12\r\n"
       "--b1\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "PGEgaHJlZj0iaHR0cDovL2h0bWwuZXhhbXBsZS8iPng8L2E+\r\n"
       "--b1\r\nContent-Type: image/png\r\n\r\nhttp://image.example/\r\n--b1--\r\n"
       "epilogue http://no.example/\r\n",
       nullptr,
       "Reported-URI: http://plain.example/?id=12\r\nReported-URI: http://html.example/\r\n"},
      {"a date without a time is no date",
       "Received: from a (a [192.0.2.1]) by b; yesterday\r\n\r\n", "192.0.2.1",
       "Source-IP: 192.0.2.1\r\n"},
  };
  // The cases use the virus type, so the fixed fields name it.
  const std::string fixed =
      "Feedback-Type: virus\r\nUser-Agent: Tattlo/" TATTLO_VERSION "\r\nVersion: 1\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A null relay becomes nullopt, so neither the reader nor the writer sees a relay.
    const std::optional<IpAddress> relay =
        c.relay != nullptr ? IpAddress::Parse(c.relay) : std::nullopt;
    EXPECT_EQ(
        FeedbackReportFields(FeedbackType::kVirus, relay, ReadFeedbackFacts(c.message, relay)),
        fixed + c.fields);
  }
}

// A field is written only when its value has the field's syntax; a date is written in its
// standard form.
TEST(FeedbackReportTest, AFieldIsWrittenOnlyInItsOwnSyntax) {
  // fact points at the single FeedbackFacts member a case sets. Every other member stays empty, so
  // each line is tested on its own.
  struct Case {
    std::string FeedbackFacts::*fact;
    std::string value;
    std::string line;  // the field line written; empty: left out
  };
  // 17 characters of prefix plus 1000 letters is too long for one header line, so the link is
  // dropped.
  const std::string long_link = "http://x.example/" + std::string(1000, 'a');
  // Dates are rewritten into standard form: capitalised names, a day without its zero, year 26 as
  // 2026, and GMT as +0000. Hour 25, trailing text, unknown day or month names, day 32 and the
  // zone CET are dropped. Domains lose on empty labels, underscores, a leading hyphen or
  // 64-character labels. Addresses need exactly one @ and a valid local part, so a comma-joined
  // pair is dropped.
  const Case cases[] = {
      {&FeedbackFacts::arrival_date, "evil 1:2 trash", ""},
      {&FeedbackFacts::arrival_date, "Tue, 8 Dec 2026 09:14:01 +0100",
       "Arrival-Date: Tue, 8 Dec 2026 09:14:01 +0100"},
      {&FeedbackFacts::arrival_date, "tue,08 dec 26 09:14 GMT",
       "Arrival-Date: Tue, 8 Dec 2026 09:14 +0000"},
      {&FeedbackFacts::arrival_date, "8 Dec 2026 09:14:01 -0500",
       "Arrival-Date: 8 Dec 2026 09:14:01 -0500"},
      {&FeedbackFacts::arrival_date, "Tue, 8 Dec 2026 25:14:01 +0100", ""},
      {&FeedbackFacts::arrival_date, "Tue, 8 Dec 2026 09:14:01 +0100 trailing", ""},
      {&FeedbackFacts::arrival_date, "Xyz, 8 Dec 2026 09:14:01 +0100", ""},
      {&FeedbackFacts::arrival_date, "Tue, 32 Dec 2026 09:14:01 +0100", ""},
      {&FeedbackFacts::arrival_date, "Tue, 8 Dez 2026 09:14:01 +0100", ""},
      {&FeedbackFacts::arrival_date, "Tue, 8 Dec 2026 09:14:01 CET", ""},
      {&FeedbackFacts::reported_domain, "-.-", ""},
      {&FeedbackFacts::reported_domain, "lottery.example", "Reported-Domain: lottery.example"},
      {&FeedbackFacts::reported_domain, "xn--bcher-kva.example",
       "Reported-Domain: xn--bcher-kva.example"},
      {&FeedbackFacts::reported_domain, "a..example", ""},
      {&FeedbackFacts::reported_domain, "bad_domain.example", ""},
      {&FeedbackFacts::reported_domain, std::string(64, 'a') + ".example", ""},
      {&FeedbackFacts::original_mail_from, "a b c@d", ""},
      {&FeedbackFacts::original_mail_from, "winner@lottery.example",
       "Original-Mail-From: <winner@lottery.example>"},
      {&FeedbackFacts::original_mail_from, "\"a b\"@lottery.example",
       "Original-Mail-From: <\"a b\"@lottery.example>"},
      {&FeedbackFacts::original_mail_from, "bounce+x=y@[192.0.2.1]",
       "Original-Mail-From: <bounce+x=y@[192.0.2.1]>"},
      {&FeedbackFacts::original_mail_from, "a@b@lottery.example", ""},
      {&FeedbackFacts::original_mail_from, ".a@lottery.example", ""},
      {&FeedbackFacts::original_mail_from, "@lottery.example", ""},
      {&FeedbackFacts::original_mail_from, "a\"b@lottery.example", ""},
      {&FeedbackFacts::original_rcpt_to, "user@isp.example",
       "Original-Rcpt-To: <user@isp.example>"},
      {&FeedbackFacts::original_rcpt_to, "user@-isp.example", ""},
      {&FeedbackFacts::original_rcpt_to, "user@isp.example>, <other@isp.example", ""},
  };
  const std::string fixed =
      "Feedback-Type: abuse\r\nUser-Agent: Tattlo/" TATTLO_VERSION "\r\nVersion: 1\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    FeedbackFacts facts;
    // Sets only the member the case names. The relay is nullopt, so there is no Source-IP.
    facts.*c.fact = c.value;
    EXPECT_EQ(FeedbackReportFields(FeedbackType::kAbuse, std::nullopt, facts),
              fixed + (c.line.empty() ? "" : c.line + "\r\n"));
  }
  // Links: URI characters only, escapes whole, and short enough for a line.
  FeedbackFacts facts;
  // A space, the escape %zz, the overlong link, an unclosed bracket and brackets in the path are
  // dropped. A valid escape with a query and fragment, and a bracketed IPv6 host, pass.
  facts.reported_uris = {"http://ok.example/p",
                         "http://a b.example/",
                         "http://x.example/%zz",
                         long_link,
                         "https://ok.example/%41?q=1#top",
                         "http://[::1:bad/x",
                         "http://[2001:db8::1]/p",
                         "http://x.example/[a]"};
  EXPECT_EQ(FeedbackReportFields(FeedbackType::kAbuse, std::nullopt, facts),
            fixed +
                "Reported-URI: http://ok.example/p\r\n"
                "Reported-URI: https://ok.example/%41?q=1#top\r\n"
                "Reported-URI: http://[2001:db8::1]/p\r\n");
}

// A report names the first links of a message, each once, and counts the others; the text
// says how many were left out.
TEST(FeedbackReportTest, ManyLinksGiveAFewFieldsAndACount) {
  std::string body;
  for (int n = 0; n < 100; ++n) {
    // Each link three times; 100 distinct ones, and one that is no URI.
    for (int again = 0; again < 3; ++again)
      body += "http://spam.example/" + std::to_string(n) + " ";
    // The %zz link appears 100 times yet never counts. uris_left_out is 100 - 30 = 70, the
    // distinct valid links past the first 30, with repeats counted once.
    body += "http://bad.example/%zz\r\n";
  }
  const FeedbackFacts facts =
      ReadFeedbackFacts("From: a@spam.example\r\n\r\n" + body, std::nullopt);
  ASSERT_EQ(facts.reported_uris.size(), kMaxReportedUris);
  EXPECT_EQ(facts.reported_uris.front(), "http://spam.example/0");
  EXPECT_EQ(facts.reported_uris.back(),
            "http://spam.example/" + std::to_string(kMaxReportedUris - 1));
  EXPECT_EQ(facts.uris_left_out, 100 - kMaxReportedUris);
  EXPECT_EQ(UrisLeftOutLine(facts),
            "The report names the first 30 links of the message; 70 "
            "more are left out.");
  const std::string fields = FeedbackReportFields(FeedbackType::kAbuse, std::nullopt, facts);
  size_t uri_fields = 0;
  // Counts occurrences. at moves one past each match so the next search starts after it.
  for (size_t at = 0; (at = fields.find("Reported-URI: ", at)) != std::string::npos; ++at) {
    ++uri_fields;
  }
  EXPECT_EQ(uri_fields, kMaxReportedUris);

  // With a single link nothing is left out, and the count line is empty rather than saying zero.
  const FeedbackFacts few =
      ReadFeedbackFacts("From: a@spam.example\r\n\r\nhttp://one.example/\r\n", std::nullopt);
  EXPECT_EQ(few.uris_left_out, 0u);
  EXPECT_EQ(UrisLeftOutLine(few), "");
}

// Every line of the part is a header line of printable ASCII, for every saved message of
// the fixtures (real spam among them).
TEST(FeedbackReportTest, EveryFieldIsOnePrintableLine) {
  int messages = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::string(TATTLO_FIXTURES_DIR) + "/relay")) {
    if (entry.path().extension() != ".eml") continue;
    SCOPED_TRACE(entry.path().string());
    ++messages;
    const std::string fields = FeedbackReportFields(
        FeedbackType::kAbuse, std::nullopt,
        ReadFeedbackFacts(testing::ReadFile(entry.path().string()), std::nullopt));
    size_t start = 0;
    // Walks the fields one CRLF-ended line at a time. Each line must hold ": " and only printable
    // ASCII.
    for (size_t end; (end = fields.find("\r\n", start)) != std::string::npos; start = end + 2) {
      const std::string line = fields.substr(start, end - start);
      EXPECT_NE(line.find(": "), std::string::npos) << line;
      for (const char c : line) EXPECT_TRUE(c >= ' ' && c <= '~') << line;
    }
    // start equal to the size proves the text ends with a CRLF and has nothing after it.
    EXPECT_EQ(start, fields.size());
  }
  // Fails if the fixtures folder holds no .eml file, which would otherwise pass without checking
  // anything.
  EXPECT_GT(messages, 0);
}

}  // namespace
}  // namespace tattlo
