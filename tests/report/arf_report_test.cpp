// Abuse reports in ARF (ReportFormat=ARF), sent by tattlo-cli to aiosmtpd and read back by
// Python's email package: the three parts in order with their types, every field of the
// machine-readable part, and the copy.
#include <gtest/gtest.h>

#include <sstream>

#include "report/report_copy.h"
#include "report/report_fixture.h"
#include "support/aiosmtpd_peer.h"
#include "support/run_process.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::FieldText;
using testing::FixtureText;
using testing::Lf;
using testing::ReportFixture;
using testing::Unhex;

constexpr char kNoWhois[] = "127.0.10.250";
constexpr char kSmtpHost[] = "127.0.10.82";

// What ReadParts collects from one message: the top type and its report-type, each part's type in
// order, the text part, the copy as a whole message or as headers only, the machine-readable
// fields in their order, and the defect names.
struct ReportParts {
  std::string type, report_type;
  std::vector<std::string> parts;
  std::string text, message, headers;
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::string> defects;
};

// Runs the Python reader on one saved message and parses its output as whitespace-separated
// records, each led by a kind word. "top" brings two words, "field" brings a name and a hex value,
// and every other kind brings one word. Hex values go through Unhex so that spaces and line ends
// inside them survive the word-by-word reading. An unknown kind takes no words, so the words after
// it are read as kinds too.
ReportParts ReadParts(const std::string& path) {
  const testing::ProcessResult result = testing::RunProcess(
      testing::kSystemPython, {testing::MailTestDir() + "read_report_parts.py", path});
  // EXPECT rather than ASSERT. A failed reader still returns whatever it parsed, and the checks of
  // the caller then fail on the empty members.
  EXPECT_EQ(result.exit_code, 0) << result.err;
  ReportParts back;
  std::istringstream lines(result.out);
  for (std::string kind; lines >> kind;) {
    std::string a, b;
    if (kind == "top") {
      lines >> back.type >> back.report_type;
    } else if (kind == "part") {
      lines >> a;
      back.parts.push_back(a);
    } else if (kind == "text") {
      lines >> a;
      back.text = Unhex(a);
    } else if (kind == "field") {
      lines >> a >> b;
      back.fields.emplace_back(a, Unhex(b));
    } else if (kind == "message") {
      lines >> a;
      back.message = Unhex(a);
    } else if (kind == "headers") {
      lines >> a;
      back.headers = Unhex(a);
    } else if (kind == "defect") {
      lines >> a;
      back.defects.push_back(a);
    }
  }
  return back;
}

TEST(ArfReportTest, ReportsInTheAbuseReportingFormat) {
  // Every case needs the SMTP peer; without it the test is skipped rather than failed.
  AiosmtpdServer server(kSmtpHost, 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  const std::string isp = FixtureText("relay/isp-chain.eml");
  const std::string no_received =
      "Subject: no headers\r\nFrom: a@b.example\r\n\r\nBuy now at http://shop.example/buy.\r\n";
  const std::string eight = FixtureText("report/eight-bit.eml");
  // One report to send and what must come back. An empty fields list skips the field check, as the
  // 8-bit case does.
  struct Case {
    const char* name;
    std::string options;  // lines of the template's section besides ReportFormat=ARF
    std::string message;
    std::string relay;  // "unknown" when the message names none
    std::vector<std::pair<std::string, std::string>> fields;
    bool headers_only;
  };
  const std::string version = "Tattlo/" TATTLO_VERSION;
  // The first two cases share one message and differ only in feedback type and copy form. The
  // third has no Received: line, so it expects no Source-IP or Arrival-Date; its domain comes from
  // From: and its link from the body.
  const Case cases[] = {
      {"abuse, the whole message",
       "",
       isp,
       "91.215.85.77",
       {{"Feedback-Type", "abuse"},
        {"User-Agent", version},
        {"Version", "1"},
        {"Source-IP", "91.215.85.77"},
        {"Arrival-Date", "Tue, 8 Dec 2026 09:14:01 +0100"},
        {"Reported-Domain", "lottery.example"},
        {"Original-Mail-From", "<winner@lottery.example>"},
        {"Original-Rcpt-To", "<user@isp.example>"}},
       false},
      {"virus, headers only",
       "FeedbackType=virus\nARFHeadersOnly=1\n",
       isp,
       "91.215.85.77",
       {{"Feedback-Type", "virus"},
        {"User-Agent", version},
        {"Version", "1"},
        {"Source-IP", "91.215.85.77"},
        {"Arrival-Date", "Tue, 8 Dec 2026 09:14:01 +0100"},
        {"Reported-Domain", "lottery.example"},
        {"Original-Mail-From", "<winner@lottery.example>"},
        {"Original-Rcpt-To", "<user@isp.example>"}},
       true},
      {"no relay, no Received: line",
       "",
       no_received,
       "unknown",
       {{"Feedback-Type", "abuse"},
        {"User-Agent", version},
        {"Version", "1"},
        {"Reported-Domain", "b.example"},
        {"Reported-URI", "http://shop.example/buy"}},
       false},
      {"8-bit content", "", eight, "91.215.85.77", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds a fresh fixture whose VirusReport.txt section selects ARF, with the case's
    // extra lines appended.
    ReportFixture f(kSmtpHost, "Security=none", kNoWhois,
                    "\n[VirusReport.txt]\nReportFormat=ARF\n" + c.options);
    f.current.Write("message.eml", c.message);
    // Counting first lets the check below demand exactly one new message on the shared server,
    // whatever earlier cases left there.
    const auto before = server.Messages().size();
    const testing::ProcessResult result =
        RunCliIn(f, {"send", "--to", "abuse@one.example", "--subject", "Abuse from %IP%",
                     f.current.File("message.eml")});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), before + 1);
    const ReportParts back = ReadParts(messages.back().path);
    // The text after << is built only when the check fails, so front() is reached only when
    // defects holds something.
    EXPECT_TRUE(back.defects.empty()) << back.defects.front();
    EXPECT_EQ(back.type, "multipart/report");
    EXPECT_EQ(back.report_type, "feedback-report");
    // ARFHeadersOnly=1 turns the third part from a full message/rfc822 copy into
    // text/rfc822-headers.
    const std::string copy_type = c.headers_only ? "text/rfc822-headers" : "message/rfc822";
    EXPECT_EQ(back.parts,
              (std::vector<std::string>{"text/plain", "message/feedback-report", copy_type}));
    // The reader gives LF line ends, and the text part must end right after the relay line.
    EXPECT_EQ(back.text, "Dear abuse desk,\nthe relay " + c.relay + " sent this:\n");
    if (!c.fields.empty()) {
      EXPECT_EQ(back.fields, c.fields);
    }
    // For headers only, the slice ends after the first CRLF of the blank line. For example, "A:
    // 1\r\n\r\nbody" gives "A: 1\r\n", which is then passed through Lf. A full copy gets one CRLF
    // appended before the same conversion.
    const std::string field = FieldText(c.message);
    if (c.headers_only) {
      EXPECT_EQ(back.headers, Lf(field.substr(0, field.find("\r\n\r\n") + 2)));
      // A headers-only report carries no message copy at all.
      EXPECT_TRUE(back.message.empty());
    } else {
      EXPECT_EQ(back.message, Lf(field + "\r\n"));
    }
    // The log line names the feedback type, virus when the options mention it and abuse otherwise,
    // and the copy's content type, and it must stand between CRLFs.
    EXPECT_NE(f.Log().find(std::string("\r\nForm: ARF report (feedback type ") +
                           (c.options.find("virus") != std::string::npos ? "virus" : "abuse") +
                           "), the message as " + copy_type + "\r\n"),
              std::string::npos)
        << f.Log();
  }
}

// A message of many links gives a report of a few: the first ones as fields, and a line in
// the text that says how many more the message holds.
TEST(ArfReportTest, ManyLinksAreCountedNotListed) {
  AiosmtpdServer server(kSmtpHost, 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  std::string message = "Subject: links\r\nFrom: a@spam.example\r\n\r\n";
  // 45 links numbered 0 to 44, one per line. The report keeps 30 and the text counts 45 - 30 = 15
  // left out.
  for (int n = 0; n < 45; ++n) message += "http://spam.example/" + std::to_string(n) + "\r\n";
  ReportFixture f(kSmtpHost, "Security=none", kNoWhois, "\n[VirusReport.txt]\nReportFormat=ARF\n");
  f.current.Write("message.eml", message);
  const auto before = server.Messages().size();
  const testing::ProcessResult result = RunCliIn(
      f,
      {"send", "--to", "abuse@one.example", "--subject", "Links", f.current.File("message.eml")});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), before + 1);
  const ReportParts back = ReadParts(messages.back().path);
  EXPECT_TRUE(back.defects.empty()) << back.defects.front();
  EXPECT_EQ(back.text,
            "Dear abuse desk,\nthe relay unknown sent this:\n"
            "The report names the first 30 links of the message; 15 more are left out.\n");
  std::vector<std::string> uris;
  // Only Reported-URI fields are gathered. A count of 30 whose last entry is link 29 shows that
  // the first links are kept in message order.
  for (const auto& [name, value] : back.fields) {
    if (name == "Reported-URI") uris.push_back(value);
  }
  ASSERT_EQ(uris.size(), 30u);
  EXPECT_EQ(uris.back(), "http://spam.example/29");
}

}  // namespace
}  // namespace tattlo
