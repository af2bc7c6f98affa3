// The copy of the message a report carries: cut at the template's limit, inline or
// attached as message/rfc822 or as text, read back by Python's email package from aiosmtpd;
// the default report as it was before reports carried a Message-ID; and the copy file of
// the mail hand-over. The reports go through tattlo-cli, as bulk runs and the window's send
// go through the same sender.
#include "report/report_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "report_fixture.h"
#include "support/aiosmtpd_peer.h"
#include "text/file_utils.h"

namespace tattlo {
namespace {

using testing::AiosmtpdServer;
using testing::FieldText;
using testing::FixtureText;
using testing::kFixtureRelay;
using testing::Lf;
using testing::ReportFixture;

constexpr char kNoWhois[] = "127.0.10.250";
constexpr char kSmtpHost[] = "127.0.10.80";

// CutCopy takes the message as a shared pointer to const text, so each test builds one here from a
// plain string.
std::shared_ptr<const std::string> Shared(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// With `head` of 33 bytes and `body` of 17, each case sets a limit and the text CutCopy keeps; a
// cut falls back to the last whole line end within the limit and never goes into the headers.
TEST(CutCopyTest, CutsAtALineEndAfterTheHeaders) {
  const std::string head = "Subject: x\r\nFrom: a@b.example\r\n\r\n";
  const std::string body = "one\r\ntwo\r\nthree\r\n";
  const std::string lf = "Subject: x\nFrom: a@b.example\n\none\ntwo\n";
  struct Case {
    const char* name;
    std::string message;
    size_t max;
    // When `cut` is true, the copy is `kept` followed by the cut line; when it is false, `kept`
    // only documents that the message is left whole.
    std::string kept;  // the copy before its cut line; the message when it goes whole
    // False where no cut is expected: no limit, a limit at or above the size, or no body after the
    // empty line.
    bool cut;
  };
  // For example, "cut within the body" allows head + 9 bytes, which reaches only the CR after
  // "two", so the copy keeps head + "one\r\n". "Limit between CR and LF" allows "one\r", which
  // holds no full line end, so only the headers remain.
  const Case cases[] = {
      {"no limit", head + body, 0, head + body, false},
      {"at the limit", head + body, (head + body).size(), head + body, false},
      {"cut within the body", head + body, head.size() + 9, head + "one\r\n", true},
      {"cut at a line end", head + body, head.size() + 10, head + "one\r\ntwo\r\n", true},
      {"limit between CR and LF", head + body, head.size() + 4, head, true},
      {"the headers go whole", head + body, 5, head, true},
      {"LF line ends", lf, lf.size() - 1, "Subject: x\nFrom: a@b.example\n\none\n", true},
      {"a last line without a break", head + "one\r\ntwo", head.size() + 6, head + "one\r\n", true},
      {"headers only", "Subject: x\r\nFrom: a@b.example\r\n", 5,
       "Subject: x\r\nFrom: a@b.example\r\n", false},
      {"nothing after the empty line", head, 5, head, false},
      {"no headers", "\r\none\r\ntwo\r\n", 7, "\r\none\r\n", true},
  };
  // SCOPED_TRACE names the failing case, since every case runs in one test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReportCopy copy = CutCopy(Shared(c.message), c.max);
    // An uncut copy must be the message itself, byte for byte, with no cut line and a count of
    // zero.
    if (!c.cut) {
      EXPECT_EQ(*copy.text, c.message);
      EXPECT_EQ(copy.cut_bytes, 0u);
      continue;
    }
    // The bytes left out are what follows `kept`. For "cut within the body" that is
    // "two\r\nthree\r\n", which is 12 bytes.
    const size_t left_out = c.message.size() - c.kept.size();
    // The cut line ends with the same kind of line break as the kept text, CR LF or bare LF. This
    // is why the "LF line ends" case expects "\n".
    const std::string line_break = c.kept.ends_with("\r\n") ? "\r\n" : "\n";
    // The expected copy is the kept lines, then CutLine with the number of bytes left out, then
    // that line break.
    EXPECT_EQ(*copy.text, c.kept + CutLine(left_out) + line_break);
    // cut_bytes reports the same count that the cut line states.
    EXPECT_EQ(copy.cut_bytes, left_out);
  }
}

// The text with its line breaks made blanks, as a wrapped note reads.
std::string Unwrapped(std::string text) {
  // Only LF becomes a blank. Callers first read the body through the mail reader, which gives LF
  // line ends, so a sentence wrapped over lines can be found as one line.
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// A report of the message in the file `name` (in the fixture's current folder), sent by
// tattlo-cli; the one message the server received.
testing::Received SendByCli(ReportFixture& f, AiosmtpdServer& server, const std::string& name,
                            std::vector<std::string> options = {}) {
  // The subject's %IP% is filled with the relay, so the tests check the subject for "Abuse from "
  // followed by the relay or "unknown".
  std::vector<std::string> args = {"send", "--to", "abuse@one.example", "--subject",
                                   "Abuse from %IP%"};
  // Extra options go before the message path, which must stay the last argument.
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(f.current.File(name));
  // Counting the messages first lets the test confirm that exactly one new message arrived, even
  // though the server is shared across cases.
  const auto before = server.Messages().size();
  // The child runs in the fixture's current folder, under its program folder.
  const testing::ProcessResult result = RunCliIn(f, args);
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  const auto messages = server.Messages();
  EXPECT_EQ(messages.size(), before + 1);
  // An empty Received is returned when nothing arrived, so back() is never called on an empty
  // list. The failed expectations above already report the error.
  return messages.empty() ? testing::Received{} : messages.back();
}

// The Message-ID line of the data; empty when there is none.
std::string MessageIdLine(const std::string& data) {
  std::string found;
  // Only the header block is searched: the loop stops at the first empty line, so a "Message-ID:"
  // line inside the quoted copy does not count.
  for (const std::string& line : SplitLines(data)) {
    if (line.starts_with("Message-ID:")) {
      // A second Message-ID header is itself a failure, and the later line replaces the earlier
      // one in the result.
      EXPECT_TRUE(found.empty()) << "a second " << line;
      found = line;
    }
    if (line.empty()) break;
  }
  return found;
}

// "Message-ID: <", 32 lower-case hex digits, "@example.org>". (No std::regex: GCC 12 warns
// of its internals under the sanitizers, and warnings are errors.)
bool IsReportMessageId(std::string_view line) {
  // Both fixed parts are 13 characters long, so a valid line is 58 characters in all.
  constexpr std::string_view kStart = "Message-ID: <";
  constexpr std::string_view kEnd = "@example.org>";
  if (line.size() != kStart.size() + 32 + kEnd.size() || !line.starts_with(kStart) ||
      !line.ends_with(kEnd)) {
    return false;
  }
  // Everything between the fixed parts must be lower-case hex digits; upper-case A to F fails.
  return std::all_of(line.begin() + kStart.size(), line.end() - kEnd.size(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(ReportCopyTest, TheDefaultReportIsAsBeforeApartFromItsMessageId) {
  // The test is skipped, not failed, when the local SMTP peer cannot listen on this host and port.
  AiosmtpdServer server(kSmtpHost, 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  // kNoWhois is given as every whois server of the fixture, and the report is sent with
  // Security=none.
  ReportFixture f(kSmtpHost, "Security=none", kNoWhois);
  f.current.Write("plain.eml", FixtureText("relay/isp-chain.eml"));
  f.current.Write("eight.eml", FixtureText("report/eight-bit.eml"));
  f.current.Write("evidence.txt", "attached bytes\n");
  struct Case {
    const char* golden;
    const char* message;
    std::vector<std::string> options;
  };
  // One case is inline with a Cc. The other is an 8-bit message with a file attached, so the
  // golden files cover both the plain and the multipart layout.
  const Case cases[] = {
      {"default-inline.eml", "plain.eml", {"--cc", "desk@three.example"}},
      {"default-eight-bit-attached.eml", "eight.eml", {"--attach", f.current.File("evidence.txt")}},
  };
  // The set gathers each report's Message-ID line. Its size at the end shows that no two reports
  // shared an ID.
  std::set<std::string> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const testing::Received sent = SendByCli(f, server, c.message, c.options);
    const std::string id_line = MessageIdLine(sent.data);
    EXPECT_TRUE(IsReportMessageId(id_line)) << id_line;
    ids.insert(id_line);
    Lines lines;
    for (const std::string& line : SplitLines(sent.data)) {
      // The Message-ID line varies per send, so it is dropped before comparing with the golden
      // file.
      if (line == id_line) continue;
      // The Date header is replaced by the fixed text that the golden files hold in its place.
      lines.push_back(line.starts_with("Date: ") ? "Date: (sent)" : line);
    }
    // The golden file is compared line by line, so line-end style does not matter.
    EXPECT_EQ(lines, SplitLines(FixtureText(std::string("report/") + c.golden)));
  }
  EXPECT_EQ(ids.size(), std::size(cases));
}

TEST(ReportCopyTest, EachFormReadsBackAsThePastedMessage) {
  AiosmtpdServer server(kSmtpHost, 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  const std::string relay = kFixtureRelay;
  const std::string no_received = "Subject: no headers\r\nFrom: a@b.example\r\n\r\nBuy now\r\n";
  std::string long_message = FixtureText("relay/isp-chain.eml");
  // The 200 extra lines make the message longer than the 2000-byte limit set below; the cut cases
  // confirm through cut_bytes that a cut really happened.
  for (int n = 0; n < 200; ++n) long_message += "line " + std::to_string(n) + " of the spam\n";
  // UTF-8 for the text part, which Python decodes; an attached copy keeps any bytes.
  const std::string utf8 = FixtureText("relay/isp-chain.eml") + "\nCaf\xC3\xA9 \xE2\x82\xAC\n";
  struct Case {
    const char* name;
    std::string options;  // lines of the template's section
    std::string message;
    std::string relay;
    const char* type;  // the attachment's type; nullptr inline
    const char* file_name;
  };
  const std::string isp = FixtureText("relay/isp-chain.eml");
  const std::string eight = FixtureText("report/eight-bit.eml");
  // The option strings are lines of the template's section and are combined per case, for example
  // text + cut.
  const std::string rfc822 = "CopyAs=attachment\n";
  const std::string text = "CopyAs=attachment\nCopyAttachmentType=text\n";
  const std::string cut = "MaxCopyBytes=2000\n";
  const Case cases[] = {
      {"inline", "", isp, relay, nullptr, ""},
      {"inline, 8-bit", "", utf8, relay, nullptr, ""},
      {"inline, no Received", "", no_received, "unknown", nullptr, ""},
      {"inline, cut", cut, long_message, relay, nullptr, ""},
      {"rfc822", rfc822, isp, relay, "message/rfc822", "message.eml"},
      {"rfc822, 8-bit", rfc822, eight, relay, "message/rfc822", "message.eml"},
      {"rfc822, no Received", rfc822, no_received, "unknown", "message/rfc822", "message.eml"},
      {"rfc822, cut", rfc822 + cut, long_message, relay, "message/rfc822", "message.eml"},
      {"text", text, isp, relay, "text/plain", "message.txt"},
      {"text, 8-bit", text, eight, relay, "text/plain", "message.txt"},
      {"text, no Received", text, no_received, "unknown", "text/plain", "message.txt"},
      {"text, cut", text + cut, long_message, relay, "text/plain", "message.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per case writes the case's options under the [VirusReport.txt] section of
    // the settings.
    ReportFixture f(kSmtpHost, "Security=none", kNoWhois, "\n[VirusReport.txt]\n" + c.options);
    f.current.Write("message.eml", c.message);
    const testing::Received sent = SendByCli(f, server, "message.eml");
    const testing::ReadBack back = testing::ReadBackMessage(sent.path);
    // defects.front() is only evaluated when the expectation fails, so an empty list is never
    // read.
    EXPECT_TRUE(back.defects.empty()) << back.defects.front();
    EXPECT_EQ(back.headers.at("Subject"), "Abuse from " + c.relay);
    EXPECT_EQ(back.headers.at("Disposition-Notification-To"),
              "Abuse Reporter <reporter@example.org>");
    const bool cut_here = c.options.find("MaxCopyBytes") != std::string::npos;
    // The expected copy comes from CutCopy applied to the message as the field holds it, with CR
    // LF lines, using the same 2000-byte limit or none.
    const ReportCopy expected = CutCopy(Shared(FieldText(c.message)), cut_here ? 2000 : 0);
    EXPECT_EQ(expected.cut_bytes > 0, cut_here);
    // An uncut copy is followed by a line break in the report, while a cut copy already ends with
    // the break after its cut line. Lf then matches the reader's LF line ends.
    const std::string copy = Lf(*expected.text + (cut_here ? "" : "\n"));
    const std::string template_text = "Dear abuse desk,\nthe relay " + c.relay + " sent this:\n";
    std::string form = "Form: plain report, the message ";
    // Below a template that has no place for it, the report says where a copy was cut.
    const std::string body_after = c.type == nullptr ? copy : "";
    ASSERT_TRUE(back.body.starts_with(template_text) && back.body.ends_with(body_after))
        << back.body;
    // `said` is whatever the sender added between the template and an inline copy. It must be
    // empty unless the copy was cut.
    const std::string said = back.body.substr(
        template_text.size(), back.body.size() - template_text.size() - body_after.size());
    if (cut_here) {
      // The note about the cut may wrap over lines, so it is searched in the unwrapped text.
      EXPECT_NE(Unwrapped(said).find("cut: the last " + std::to_string(expected.cut_bytes) +
                                     " bytes of its body are left out"),
                std::string::npos)
          << said;
    } else {
      EXPECT_EQ(said, "");
    }
    if (c.type == nullptr) {
      EXPECT_TRUE(back.attachments.empty());
      form += "inline";
    } else {
      ASSERT_EQ(back.attachments.size(), 1u);
      EXPECT_EQ(back.attachments[0].type, c.type);
      EXPECT_EQ(back.attachments[0].name, c.file_name);
      // The attachment, with its line ends made LF, must equal the same copy that an inline report
      // would carry.
      EXPECT_EQ(Lf(back.attachments[0].bytes), copy);
      form += std::string("attached as ") + c.type;
    }
    if (cut_here) {
      // Every cut copy, in every form, carries its cut line.
      EXPECT_NE(copy.find(CutLine(expected.cut_bytes) + "\n"), std::string::npos);
      // The mail log's form line must name the form and the cut, for example "Form: plain report,
      // the message inline, cut by N bytes".
      form += ", cut by " + std::to_string(expected.cut_bytes) + " bytes";
    }
    EXPECT_NE(f.Log().find("\r\n" + form + "\r\n"), std::string::npos) << f.Log();
  }
}

// A copy with a line longer than mail allows (a 5,002-byte link in the body, a 3,010-byte
// header line) goes in every form without a line over 998 bytes, and what the server took
// reads back as the copy: inline and as message.txt quoted-printable, as message.eml its
// headers and a Base64 copy of every byte, in ARF its headers alone, the text saying why.
TEST(ReportCopyTest, EveryFormKeepsToTheLineLimit) {
  AiosmtpdServer server(kSmtpHost, 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  const std::string isp = FixtureText("relay/isp-chain.eml");
  // The link is 20 + 4982 = 5002 bytes on a single line of the body.
  const std::string long_body = isp + "http://long.example/" + std::string(4982, 'a') + "\n";
  // `second_line` is the offset just past the first line, so the 3,010-byte header (12 + 2998)
  // becomes the message's second header.
  const size_t second_line = isp.find('\n') + 1;
  const std::string long_header = isp.substr(0, second_line) +
                                  "X-Tracking: " + std::string(2998, 't') + "\n" +
                                  isp.substr(second_line);
  // The four layouts the report can take. Each one reads back differently, as the switch below
  // shows.
  enum Form { kInline, kText, kRfc822, kArf };
  struct Case {
    const char* name;
    std::string options;
    std::string message;
    Form form;
    // When cut_at is 0 the copy goes whole; otherwise it is MaxCopyBytes, and the cut case checks
    // that CutCopy cut at that limit.
    size_t cut_at;  // MaxCopyBytes; 0: whole
  };
  const Case cases[] = {
      {"inline, long body line", "", long_body, kInline, 0},
      {"inline, long header line", "", long_header, kInline, 0},
      {"text, long body line", "CopyAs=attachment\nCopyAttachmentType=text\n", long_body, kText, 0},
      {"rfc822, long body line", "CopyAs=attachment\n", long_body, kRfc822, 0},
      {"rfc822, long header line", "CopyAs=attachment\n", long_header, kRfc822, 0},
      {"rfc822, cut, long header line", "CopyAs=attachment\nMaxCopyBytes=4000\n", long_header,
       kRfc822, 4000},
      {"ARF, long body line", "ReportFormat=ARF\n", long_body, kArf, 0},
      {"ARF, long header line", "ReportFormat=ARF\n", long_header, kArf, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportFixture f(kSmtpHost, "Security=none", kNoWhois, "\n[VirusReport.txt]\n" + c.options);
    f.current.Write("message.eml", c.message);
    const testing::Received sent = SendByCli(f, server, "message.eml");
    // 998 bytes is the mail line limit. Only the first 80 bytes of an offending line are printed.
    for (const std::string& line : SplitLines(sent.data)) {
      EXPECT_LE(line.size(), 998u) << line.substr(0, 80);
    }
    const testing::ReadBack back = testing::ReadBackMessage(sent.path);
    EXPECT_TRUE(back.defects.empty()) << back.defects.front();
    const ReportCopy expected = CutCopy(Shared(FieldText(c.message)), c.cut_at);
    EXPECT_EQ(expected.cut_bytes > 0, c.cut_at > 0);
    const std::string copy = Lf(*expected.text + (c.cut_at > 0 ? "" : "\n"));
    // `headers` is the copy's header block up to and including the CR LF that ends the last
    // header, without the empty line.
    const std::string headers = Lf(expected.text->substr(0, expected.text->find("\r\n\r\n") + 2));
    const std::string said = Unwrapped(back.body);
    switch (c.form) {
      case kInline:
        EXPECT_TRUE(back.body.ends_with(copy)) << back.body.substr(0, 300);
        break;
      case kText:
        ASSERT_EQ(back.attachments.size(), 1u);
        EXPECT_EQ(back.attachments[0].name, "message.txt");
        EXPECT_EQ(Lf(back.attachments[0].bytes), copy);
        break;
      case kRfc822:
        // A copy with an over-long line goes as an octet-stream message.eml, preceded by its
        // headers as text/rfc822-headers. The body's note says so.
        EXPECT_NE(said.find("The message is attached as message.eml (application/octet-stream), "
                            "byte for byte"),
                  std::string::npos)
            << back.body;
        ASSERT_EQ(back.attachments.size(), 2u);
        EXPECT_EQ(back.attachments[0].type, "text/rfc822-headers");
        EXPECT_EQ(Lf(back.attachments[0].bytes), headers);
        EXPECT_EQ(back.attachments[1].type, "application/octet-stream");
        EXPECT_EQ(back.attachments[1].name, "message.eml");
        // The Base64 part decodes to exactly the copy's bytes, CR LF included, so no Lf conversion
        // is applied.
        EXPECT_EQ(back.attachments[1].bytes, *expected.text);
        break;
      case kArf:
        // The template's note named the complete message: this line takes that back.
        EXPECT_NE(said.find("In place of the complete message said above, this report's last "
                            "part holds only its headers: the message has a line longer than "
                            "998 bytes"),
                  std::string::npos)
            << back.body;
        ASSERT_EQ(back.attachments.size(), 2u);
        EXPECT_EQ(back.attachments[0].type, "message/feedback-report");
        EXPECT_EQ(back.attachments[1].type, "text/rfc822-headers");
        EXPECT_EQ(Lf(back.attachments[1].bytes), headers);
        break;
    }
  }
}

// The shipped templates, and a user's copy of the older one, speak of the form the report
// has: where the copy is, where it was cut, and a separator only above a copy that follows.
TEST(ReportCopyTest, TheTemplatesClosingWordsFollowTheForm) {
  AiosmtpdServer server(kSmtpHost, 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  // The shipped SpamReport.txt from the data folder is used as the template, not the fixture's
  // two-line one.
  const std::string shipped = testing::ReadFile(std::string(TATTLO_DATA_DIR) + "/SpamReport.txt");
  // The older template promises a copy "follows this note" and ends with the separator, even
  // though it has no %COPY% place.
  const std::string older =
      "Hello,\n\nThe unsolicited bulk message below was handed to my mail servers by %IP%.\n\n"
      "The complete message, with all its headers, follows this note.\n\nThank you.\n\n"
      "----- Original message -----\n";
  std::string long_message = FixtureText("relay/isp-chain.eml");
  for (int n = 0; n < 200; ++n) long_message += "line " + std::to_string(n) + " of the spam\n";
  const std::string cut = "MaxCopyBytes=2000\n";
  const std::string arf = "ReportFormat=ARF\n";
  const std::string attached = "CopyAs=attachment\n";
  const struct {
    const char* name;
    const std::string& template_text;
    std::string options;
    // copy_below is true only where the copy follows the body inline after the separator.
    const char* says;  // "N" stands for the bytes cut off
    bool copy_below;
  } cases[] = {
      {"inline", shipped, "", "The complete message, with all its headers, follows this note.",
       true},
      {"inline, cut", shipped, cut,
       "The message, with all its headers, follows this note, cut: the last N bytes of its "
       "body are left out, where a line in the copy says so.",
       true},
      {"attached message", shipped, attached,
       "The complete message, with all its headers, is attached as message.eml.", false},
      {"attached text", shipped, attached + "CopyAttachmentType=text\n",
       "The complete message, with all its headers, is attached as message.txt.", false},
      {"attached, cut", shipped, attached + cut,
       "The message, with all its headers, is attached as message.eml, cut: the last N bytes "
       "of its body are left out, where a line in the copy says so.",
       false},
      {"ARF", shipped, arf,
       "This report is in the Abuse Reporting Format (RFC 5965). The complete message, with "
       "all its headers, is its third part.",
       false},
      {"ARF, headers only", shipped, arf + "ARFHeadersOnly=1\n",
       "This report is in the Abuse Reporting Format (RFC 5965). Its third part holds the "
       "message's headers; the body is left out.",
       false},
      {"ARF, cut", shipped, arf + cut,
       "This report is in the Abuse Reporting Format (RFC 5965). The message, with all its "
       "headers, is its third part, cut: the last N bytes of its body are left out, where a "
       "line in the copy says so.",
       false},
      {"older template, attached", older, attached,
       "The complete message, with all its headers, is attached as message.eml.", false},
  };
  const std::string separator = "----- Original message -----";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReportFixture f(kSmtpHost, "Security=none", kNoWhois, "\n[VirusReport.txt]\n" + c.options);
    // The case's template replaces the fixture's default template before the send.
    f.program.Write("VirusReport.txt", c.template_text);
    const bool cut_here = c.options.find("MaxCopyBytes") != std::string::npos;
    // Only the cut cases use the long message, so only they are cut.
    f.current.Write("message.eml", cut_here ? long_message : FixtureText("relay/isp-chain.eml"));
    const testing::ReadBack back =
        testing::ReadBackMessage(SendByCli(f, server, "message.eml").path);
    EXPECT_TRUE(back.defects.empty()) << back.defects.front();
    std::string says = c.says;
    // The "N" between blanks is replaced by the count that CutCopy reports for the long message at
    // 2000 bytes, which is the same cut the sender makes.
    if (const size_t n = says.find(" N "); n != std::string::npos) {
      const ReportCopy copy = CutCopy(Shared(FieldText(long_message)), 2000);
      says.replace(n + 1, 1, std::to_string(copy.cut_bytes));
    }
    const std::string body = back.body;
    // Blanks around the expected sentence keep it from matching only part of a longer one.
    EXPECT_NE(Unwrapped(body).find(" " + says + " "), std::string::npos) << body;
    // No %COPY% placeholder may be left in the sent text.
    EXPECT_EQ(body.find("%COPY%"), std::string::npos) << body;
    // The template's %IP% must be filled with the fixture relay.
    EXPECT_NE(body.find(std::string("by ") + kFixtureRelay), std::string::npos) << body;
    if (c.copy_below) {
      // An inline copy comes after "Thank you.", an empty line, and the separator. The copy starts
      // at the fixture message's Return-Path header.
      EXPECT_NE(body.find("Thank you.\n\n" + separator + "\nReturn-Path: "), std::string::npos)
          << body;
    } else {
      // Without a copy below, the body ends at "Thank you." with no separator. Even the older
      // template's "follows this note" line must be gone.
      EXPECT_EQ(body.find(separator), std::string::npos) << body;
      EXPECT_TRUE(body.ends_with("Thank you.\n")) << body;
      EXPECT_EQ(body.find("follows this note"), std::string::npos) << body;
    }
  }
}

TEST(ReportCopyTest, ReadReceiptsCanBeLeftOut) {
  AiosmtpdServer server(kSmtpHost, 25);
  if (!server.Running()) GTEST_SKIP() << server.Error();
  // RequestReadReceipt=0 in the template's section turns off the receipt request.
  ReportFixture f(kSmtpHost, "Security=none", kNoWhois,
                  "\n[VirusReport.txt]\nRequestReadReceipt=0\n");
  f.current.Write("message.eml", FixtureText("relay/isp-chain.eml"));
  const testing::Received sent = SendByCli(f, server, "message.eml");
  const testing::ReadBack back = testing::ReadBackMessage(sent.path);
  // The read-receipt header must be absent, while the sender and the Message-ID are kept.
  EXPECT_EQ(back.headers.count("Disposition-Notification-To"), 0u);
  EXPECT_EQ(back.headers.at("From"), "Abuse Reporter <reporter@example.org>");
  EXPECT_FALSE(MessageIdLine(sent.data).empty());
}

// The mail program gets the template as the body and the copy as a file that only the user
// can read, in a folder of its own, gone when the sender ends.
TEST(ReportCopyTest, TheHandOverAttachesThePrivateCopyFile) {
  // UseMAPI=1 sends the report through the hand-over program, not over SMTP, and the copy goes as
  // a text attachment.
  ReportFixture f("127.0.10.81", "UseMAPI=1", kNoWhois,
                  "\n[VirusReport.txt]\nCopyAs=attachment\nCopyAttachmentType=text\n");
  testing::TempDir runtime;
  // XDG_RUNTIME_DIR points at a temporary folder, so the private folder for the copy is made there
  // and can be checked by its path.
  testing::ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.Path());
  const std::string out = f.program.Path();
  // The capture script records the octal mode and path of each --attach file and of its folder,
  // keeps a copy of the file, and writes the --body argument to "body".
  f.program.Write("capture",
                  "#!/bin/sh\n"
                  "while [ $# -gt 0 ]; do\n"
                  "  case \"$1\" in\n"
                  "    --attach) shift; stat -c '%a %n' \"$1\" \"$(dirname \"$1\")\" >> \"" +
                      out + "modes\"; cp \"$1\" \"" + out +
                      "copy\";;\n"
                      "    --body) shift; printf '%s' \"$1\" > \"" +
                      out +
                      "body\";;\n"
                      "  esac\n"
                      "  shift\n"
                      "done\n");
  chmod(f.program.File("capture").c_str(), 0755);
  // This environment variable replaces the fixture's own hand-over script with the capture script.
  testing::ScopedEnv handover(kHandoverVariable, f.program.File("capture"));
  const std::string message = FixtureText("report/eight-bit.eml");
  f.current.Write("message.eml", message);
  const testing::ProcessResult result =
      RunCliIn(f, {"send", "--to", "abuse@one.example", f.current.File("message.eml")});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;

  // The hand-over body is the template alone, with its %ip% filled in, because the copy goes as a
  // file.
  EXPECT_EQ(f.program.Read("body"),
            std::string("Dear abuse desk,\r\nthe relay ") + kFixtureRelay + " sent this:\r\n");
  // The file holds the field text followed by one CR LF.
  EXPECT_EQ(f.program.Read("copy"), FieldText(message) + "\r\n");
  const Lines modes = SplitLines(f.program.Read("modes"));
  // A single --attach produced two lines from stat: first the file, then its folder.
  ASSERT_EQ(modes.size(), 2u);
  const std::string prefix = "600 " + runtime.Path() + "tattlo-";
  // The file has mode 600, is named message.txt, and sits in a folder under the runtime directory
  // whose name starts with "tattlo-".
  EXPECT_TRUE(modes[0].starts_with(prefix) && modes[0].ends_with("/message.txt")) << modes[0];
  // The folder path is taken from the first line, between the "600 " prefix and the last slash.
  const std::string folder = modes[0].substr(4, modes[0].rfind('/') - 4);
  // The folder has mode 700, so only the user can open it.
  EXPECT_EQ(modes[1], "700 " + folder);
  struct stat info {};
  // After tattlo-cli has ended, stat on the folder fails, which shows the folder was removed.
  EXPECT_NE(::stat(folder.c_str(), &info), 0) << folder << " is left";
  // The mail log records the form as an attachment of type text/plain.
  EXPECT_NE(f.Log().find("\r\nForm: plain report, the message attached as text/plain\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tattlo
