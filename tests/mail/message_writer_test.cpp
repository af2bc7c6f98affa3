// The header block and the message text as the writer produces them, line by line.
#include "mail/message_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "mail/mail_errors.h"
#include "mail/mail_message.h"
#include "support/aiosmtpd_peer.h"
#include "support/temp_dir.h"
#include "text/errors.h"

namespace tattlo {
namespace {

// A locale whose charset is Latin-1, used wherever the charset is not the point and where a
// subject holds Latin-1 bytes.
const LocaleInfo kLatin1Locale{"de", "DE", "ISO-8859-1"};

// Keeps each line, without its line end, and each status text, in the order the writer gives them.
class RecordingSink : public MessageSink {
 public:
  void WriteLine(std::string_view line) override { lines.emplace_back(line); }
  void Status(const std::string& text) override { statuses.push_back(text); }
  std::vector<std::string> lines;
  std::vector<std::string> statuses;
};

std::vector<std::string> HeaderNames(const HeaderList& headers) {
  std::vector<std::string> names;
  for (const std::string& line : headers.Entries()) {
    // Entries starting with a blank or a tab continue a folded header and are skipped; the others
    // give the text before their ':'.
    if (line[0] != ' ' && line[0] != '\t') names.push_back(line.substr(0, line.find(':')));
  }
  return names;
}

// The base message. ReceiptRecipient equals From, which yields Disposition-Notification-To, and
// the lone "." body line exercises dot-stuffing.
MailMessage ReportMessage() {
  MailMessage message;
  message.From = {"Tattlo", "reporter@example.org"};
  message.ReceiptRecipient = message.From;
  message.Subject = "Virus report";
  message.Recipients.ParseAddresses("abuse@one.example,abuse@two.example");
  message.Body = {"Hello", "", "."};
  return message;
}

// The text with LF line ends.
std::string Lf(std::string text) {
  // Erasing one character where each CRLF starts drops its CR. For example, "a\r\nb" becomes
  // "a\nb".
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// The lines the writer gives as one message text, their dot-stuffing taken off as the
// server takes it off.
std::string MessageText(const RecordingSink& sink) {
  std::string text;
  for (const std::string& line : sink.lines) {
    // Only one leading dot is removed, as the receiving server does, and each line gets its CRLF
    // back.
    text += (line.starts_with('.') ? line.substr(1) : line) + "\r\n";
  }
  return text;
}

// Every line within the limit once the server takes its dot-stuffing off, and, for a server
// without 8BITMIME, no byte above 127.
void ExpectLinesMailCarries(const RecordingSink& sink, bool eight_bit) {
  for (const std::string& line : sink.lines) {
    // The limit is measured after the stuffing dot is removed, since that dot is not part of the
    // text once received.
    const std::string_view unstuffed =
        line.starts_with('.') ? std::string_view(line).substr(1) : std::string_view(line);
    EXPECT_LE(unstuffed.size(), kMaxMailLine) << line.substr(0, 60);
    if (!eight_bit) {
      EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) {
        // The cast to unsigned char is needed because char may be signed, which would make bytes
        // above 127 negative.
        return static_cast<unsigned char>(c) < 128;
      })) << line;
    }
  }
}

TEST(BuildHeadersTest, WritesHeadersInWireOrderAndLeavesEmptyOnesOut) {
  testing::TempDir dir;
  dir.Write("spam.eml", "x");
  MailMessage message = ReportMessage();
  message.CCList.ParseAddresses("cc@three.example");
  message.BccList.ParseAddresses("hidden@four.example");
  message.AddAttachment(dir.File("spam.eml"));
  message.ExtraHeaders.SetValue("X-Mailer", "Tattlo Mail");
  const HeaderList headers = message.BuildHeaders(kLatin1Locale);
  EXPECT_EQ(HeaderNames(headers),
            (std::vector<std::string>{"From", "Subject", "To", "Cc", "Content-Type", "MIME-Version",
                                      "Disposition-Notification-To", "Date", "X-Mailer"}));
  // The display name is written in quotes before the address in angle brackets.
  EXPECT_EQ(headers.Value("From"), "\"Tattlo\" <reporter@example.org>");
  EXPECT_EQ(headers.Value("To"), "abuse@one.example, abuse@two.example");
  EXPECT_EQ(headers.Value("Content-Type"),
            "multipart/mixed; boundary=\"=_MoreStuf_2zzz1234sadvnqw3nerasdf\"");
  // Folded lines are checked too: the Bcc address appears in no header entry.
  for (const std::string& line : headers.Entries()) {
    EXPECT_EQ(line.find("hidden@four.example"), std::string::npos);
  }

  MailMessage plain = ReportMessage();
  plain.ReceiptRecipient = {};
  // With no attachment and no receipt recipient, four headers remain.
  EXPECT_EQ(HeaderNames(plain.BuildHeaders(kLatin1Locale)),
            (std::vector<std::string>{"From", "Subject", "To", "Date"}));
}

TEST(BuildHeadersTest, SubjectIsEncodedInTheLocaleCharset) {
  MailMessage message = ReportMessage();
  message.Subject = "Spam von M\xFCller";
  // Only the word holding the 8-bit byte becomes an encoded word, Q-encoded and labelled with the
  // locale's charset; "Spam von " stays plain.
  EXPECT_EQ(message.BuildHeaders(kLatin1Locale).Value("Subject"),
            "Spam von =?ISO-8859-1?Q?M=FCller?=");
  message.Subject = "Spam von M\xC3\xBCller";
  // Under UTF-8 each of the character's two bytes becomes its own =XX.
  EXPECT_EQ(message.BuildHeaders({"de", "DE", "UTF-8"}).Value("Subject"),
            "Spam von =?UTF-8?Q?M=C3=BCller?=");
}

TEST(BuildHeadersTest, LineBreaksCannotAddHeaders) {
  MailMessage message = ReportMessage();
  message.Subject = "Report\r\nBcc: victim@example.net";
  message.From.Name = "Tattlo\r\nX-Injected: yes";
  const HeaderList headers = message.BuildHeaders(kLatin1Locale);
  for (const std::string& name : HeaderNames(headers)) {
    EXPECT_NE(name, "Bcc");
    EXPECT_NE(name, "X-Injected");
  }
  // The CRLF in the subject became a single blank, so the text stays in one header.
  EXPECT_EQ(headers.Value("Subject"), "Report Bcc: victim@example.net");

  struct Case {
    std::string label;
    void (*spoil)(MailMessage&);
  };
  // A line break in an address is refused with EEmailParseError, not turned into a blank as in the
  // subject and name. A CR or LF alone is enough.
  const std::vector<Case> refused = {
      {"From", [](MailMessage& m) { m.From.Address = "a@b.example\r\nBcc: v@x.example"; }},
      {"To",
       [](MailMessage& m) {
         m.Recipients.Add({"", "a@b.example\nBcc: v@x.example"});
       }},
      {"Cc",
       [](MailMessage& m) {
         m.CCList.Add({"", "a@b.example\r"});
       }},
      {"receipt", [](MailMessage& m) { m.ReceiptRecipient.Address = "a\n@b.example"; }},
      // No header line could hold it.
      {"too long",
       [](MailMessage& m) {
         m.Recipients.Add({"", std::string(250, 'a') + "@b.example"});
       }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.label);
    MailMessage spoiled = ReportMessage();
    c.spoil(spoiled);
    EXPECT_THROW(spoiled.BuildHeaders(kLatin1Locale), EEmailParseError);
  }
}

TEST(BuildHeadersTest, ClearEmptiesEverything) {
  testing::TempDir dir;
  MailMessage message = ReportMessage();
  // The file "a" was never written; adding it is not checked against the disk.
  message.AddAttachment(dir.File("a"));
  message.BuildHeaders(kLatin1Locale);
  message.ExtraHeaders.SetValue("X-Mailer", "x");
  message.Date = 5;
  message.Clear();
  EXPECT_TRUE(message.From.Address.empty());
  EXPECT_TRUE(message.Recipients.Empty());
  EXPECT_TRUE(message.Body.empty());
  EXPECT_TRUE(message.MessageParts.empty());
  EXPECT_TRUE(message.ExtraHeaders.Empty());
  EXPECT_TRUE(message.ContentType.empty());
  // Date goes back to 0. ContentType, set by BuildHeaders above, is empty again.
  EXPECT_EQ(message.Date, 0);
}

TEST(MessageWriterTest, DotStuffing) {
  struct Case {
    std::string line, expected;
  };
  // DotStuffed adds one dot only when the first character is '.'. An empty line, a dot later in
  // the line, or a dot after a blank stays as it is.
  const std::vector<Case> cases = {
      {".", ".."}, {".hidden", "..hidden"}, {"..", "..."}, {"text.", "text."}, {" .", " ."},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(DotStuffed(c.line), c.expected);
  }
}

TEST(MessageWriterTest, PlainBodyFollowsTheHeadersDotStuffed) {
  MailMessage message = ReportMessage();
  // One Body entry holding CRLFs is split into separate lines and each is stuffed. Its "." can
  // then not end the data, and the MAIL FROM line stays body text.
  message.Body = {"Hello", ".", ".x", "", "smuggled\r\n.\r\nMAIL FROM:<x@y.example>", "end"};
  RecordingSink sink;
  WriteMessageTo(message, kLatin1Locale, sink);
  // A message without attachments reports one "Encoding text" status.
  EXPECT_EQ(sink.statuses, std::vector<std::string>{"Encoding text"});
  // The first empty line is the end of the headers. The body's own empty line comes later.
  const auto blank = std::find(sink.lines.begin(), sink.lines.end(), "");
  ASSERT_NE(blank, sink.lines.end());
  EXPECT_EQ(std::vector<std::string>(blank + 1, sink.lines.end()),
            (std::vector<std::string>{"Hello", "..", "..x", "", "smuggled", "..",
                                      "MAIL FROM:<x@y.example>", "end"}));
}

TEST(MessageWriterTest, AttachmentsAreBase64In57ByteLines) {
  struct Case {
    size_t size;
    std::vector<size_t> line_lengths;
  };
  // Base64 turns 57 bytes into 76 characters. 58 bytes give 76 + 4, the last byte padded with
  // "==". The line count is (size + 56) / 57, so 0 for an empty file and 1025 for 57 * 1024 + 1
  // bytes, where only the count is checked.
  const std::vector<Case> cases = {
      {0, {}}, {1, {4}}, {57, {76}}, {58, {76, 4}}, {114, {76, 76}}, {57 * 1024 + 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    testing::TempDir dir;
    dir.Write("data.bin", std::string(c.size, '\xAB'));
    MailMessage message = ReportMessage();
    message.AddAttachment(dir.File("data.bin"));
    RecordingSink sink;
    WriteMessageTo(message, kLatin1Locale, sink);
    EXPECT_EQ(sink.statuses, std::vector<std::string>{"Encoding attachment"});
    const auto part =
        std::find(sink.lines.begin(), sink.lines.end(), "Content-Type: application/octet-stream;");
    ASSERT_NE(part, sink.lines.end());
    EXPECT_EQ(std::vector<std::string>(part, part + 6),
              (std::vector<std::string>{
                  "Content-Type: application/octet-stream;", "        name=\"data.bin\"",
                  "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;",
                  "        filename=\"data.bin\"", ""}));
    std::vector<size_t> lengths;
    auto line = part + 6;
    // The base64 lines run up to the blank line before the closing boundary.
    for (; line != sink.lines.end() && !line->empty(); ++line) lengths.push_back(line->size());
    if (!c.line_lengths.empty()) {
      EXPECT_EQ(lengths, c.line_lengths);
    }
    EXPECT_EQ(lengths.size(), (c.size + 56) / 57);
    if (c.size == 58) {
      // The single 0xAB byte encodes as "qw==".
      EXPECT_EQ(*(line - 1), "qw==");
    }
    ASSERT_NE(line, sink.lines.end());
    EXPECT_EQ(sink.lines.back(), "--=_MoreStuf_2zzz1234sadvnqw3nerasdf--");
  }
}

TEST(MessageWriterTest, MultipartLayout) {
  testing::TempDir dir;
  dir.Write("a.txt", "abc");
  MailMessage message = ReportMessage();
  message.Body = {".", "x"};
  message.AddAttachment(dir.File("a.txt"));
  RecordingSink sink;
  WriteMessageTo(message, kLatin1Locale, sink);
  const auto blank = std::find(sink.lines.begin(), sink.lines.end(), "");
  // After the headers come a preamble line, the boundary, the 7bit text part with its stuffed dot,
  // a blank line, and the attachment's part headers with folded name lines. Then come the data
  // ("abc" gives "YWJj"), a blank line and the closing boundary.
  EXPECT_EQ(std::vector<std::string>(blank, sink.lines.end()),
            (std::vector<std::string>{"",
                                      "This is a multi-part message in MIME format",
                                      "",
                                      "--=_MoreStuf_2zzz1234sadvnqw3nerasdf",
                                      "Content-Type: text/plain",
                                      "Content-Transfer-Encoding: 7bit",
                                      "",
                                      "..",
                                      "x",
                                      "",
                                      "--=_MoreStuf_2zzz1234sadvnqw3nerasdf",
                                      "Content-Type: application/octet-stream;",
                                      "        name=\"a.txt\"",
                                      "Content-Transfer-Encoding: base64",
                                      "Content-Disposition: attachment;",
                                      "        filename=\"a.txt\"",
                                      "",
                                      "YWJj",
                                      "",
                                      "--=_MoreStuf_2zzz1234sadvnqw3nerasdf--"}));
}

TEST(MessageWriterTest, FileNameCannotBreakThePartHeader) {
  testing::TempDir dir;
  const std::string name = "odd\"name\nContent-Type: text-html.txt";
  dir.Write(name, "abc");
  MailMessage message = ReportMessage();
  message.AddAttachment(dir.File(name));
  RecordingSink sink;
  WriteMessageTo(message, kLatin1Locale, sink);
  // The quote is escaped with a backslash and the line break becomes a blank inside the quoted
  // name.
  EXPECT_NE(std::find(sink.lines.begin(), sink.lines.end(),
                      "        name=\"odd\\\"name Content-Type: text-html.txt\""),
            sink.lines.end());
  // No line starts with the text that followed the line break, so it cannot read as a new part
  // header.
  EXPECT_EQ(std::find(sink.lines.begin(), sink.lines.end(), "Content-Type: text-html.txt\""),
            sink.lines.end());
}

// A file name with 8-bit bytes goes escaped with its charset, so that the header holds
// ASCII alone, and reads back as it was.
TEST(MessageWriterTest, AFileNameWithEightBitBytesIsEscaped) {
  testing::TempDir dir;
  const std::string name = "Caf\xC3\xA9 \"menu\".txt";
  dir.Write(name, "abc");
  MailMessage message = ReportMessage();
  message.AddAttachment(dir.File(name));
  RecordingSink sink;
  // WriteOptions{false} stands for a server without 8BITMIME. The name goes as filename* in the
  // form charset, two quotes and percent-escaped bytes, where the blank and the quotes are escaped
  // as well.
  WriteMessageTo(message, {"fr", "FR", "UTF-8"}, sink, WriteOptions{false});
  EXPECT_NE(std::find(sink.lines.begin(), sink.lines.end(),
                      "        filename*=UTF-8''Caf%C3%A9%20%22menu%22.txt"),
            sink.lines.end());
  ExpectLinesMailCarries(sink, false);
  dir.Write("out.eml", MessageText(sink));
  const testing::ReadBack back = testing::ReadBackMessage(dir.File("out.eml"));
  EXPECT_TRUE(back.defects.empty()) << back.defects.front();
  ASSERT_EQ(back.attachments.size(), 1u);
  EXPECT_EQ(back.attachments[0].name, name);
}

TEST(MessageWriterTest, MissingAttachmentStopsAfterItsPartHeader) {
  testing::TempDir dir;
  dir.Write("first.txt", "abc");
  MailMessage message = ReportMessage();
  message.AddAttachment(dir.File("first.txt"));
  message.AddAttachment(dir.File("missing.txt"));
  message.AddAttachment(dir.Path());  // a folder is no file either
  RecordingSink sink;
  try {
    // The throw comes at missing.txt, so the folder after it is never reached.
    WriteMessageTo(message, kLatin1Locale, sink);
    ADD_FAILURE() << "no error";
  } catch (const EFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + dir.File("missing.txt"));
  }
  // The first attachment was fully written before the error.
  EXPECT_NE(std::find(sink.lines.begin(), sink.lines.end(), "YWJj"), sink.lines.end());
  // The last line is the blank line ending the missing file's part headers; no data or boundary
  // follows it.
  EXPECT_EQ(sink.lines.back(), "");
  // Two statuses, one for each attachment reached, including the one that failed.
  EXPECT_EQ(sink.statuses.size(), 2u);

  MailMessage folder = ReportMessage();
  folder.AddAttachment(dir.Path());
  // A folder alone throws too. The sink is reused and its contents are not checked again.
  EXPECT_THROW(WriteMessageTo(folder, kLatin1Locale, sink), EFileError);
}

TEST(MessageWriterTest, JapaneseBodyIsConvertedWithoutAttachments) {
  MailMessage message = ReportMessage();
  message.Body = {".\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"};
  RecordingSink sink;
  WriteMessageTo(message, {"ja", "JP", "UTF-8"}, sink);
  // Under this locale the body comes out converted, as the expected bytes show, and the added
  // leading dot shows it is still stuffed.
  EXPECT_EQ(sink.lines.back(), "..\x1B$BF|K\\8l\x1B(B");
}

// A forwarded report that already holds our boundary line must not end the text part early.
TEST(MessageWriterTest, BoundaryIsNeverOneTheBodyHolds) {
  testing::TempDir dir;
  dir.Write("a.txt", "abc");
  MailMessage message = ReportMessage();
  const std::string fixed = std::string("--") + kBoundary;
  // The body holds the fixed boundary line, its closing form and kBoundary + "1" without dashes.
  // The writer skips "1" as well, so any occurrence counts, and takes "2".
  message.Body = {"forwarded:", fixed,        "Content-Type: text/html",
                  "",           fixed + "--", std::string(kBoundary) + "1"};
  message.AddAttachment(dir.File("a.txt"));
  RecordingSink sink;
  WriteMessageTo(message, kLatin1Locale, sink);
  EXPECT_EQ(message.Boundary, std::string(kBoundary) + "2");

  std::string text;
  for (const std::string& line : sink.lines) text += line + "\r\n";
  dir.Write("out.eml", text);
  const testing::ReadBack back = testing::ReadBackMessage(dir.File("out.eml"));
  // The parser reads all six body lines as text, so none of them ended the text part.
  EXPECT_EQ(back.body, "forwarded:\n" + fixed + "\nContent-Type: text/html\n\n" + fixed + "--\n" +
                           kBoundary + "1\n");
  ASSERT_EQ(back.attachments.size(), 1u);
  EXPECT_EQ(back.attachments[0].bytes, "abc");
  EXPECT_TRUE(back.defects.empty());

  // Without a collision the fixed boundary stays.
  message.Body = {"plain"};
  // The same message is written again, and Boundary is chosen anew on each write.
  WriteMessageTo(message, kLatin1Locale, sink);
  EXPECT_EQ(message.Boundary, kBoundary);
}

// Bytes above 127 carry the charset they are in, with or without attachments.
TEST(MessageWriterTest, EightBitTextIsLabelledWithTheLocaleCharset) {
  const LocaleInfo utf8{"en", "US", "UTF-8"};
  testing::TempDir dir;
  dir.Write("a.txt", "abc");
  struct Case {
    const char* label;
    LocaleInfo locale;
    bool attach;
    std::string body;
    std::string expected;
  };
  // In the Latin-1 case the parser decodes the bytes by their charset label, which is why the
  // expected text matches the UTF-8 cases.
  const Case cases[] = {
      {"utf-8 plain", utf8, false,
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "Grüße\n"},
      {"utf-8 multipart", utf8, true,
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "Grüße\n"},
      {"latin-1 plain", kLatin1Locale, false,
       "Gr\xFC\xDF"
       "e",
       "Grüße\n"},
      {"ascii stays unlabelled", utf8, false, "Hello", "Hello\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MailMessage message = ReportMessage();
    message.Body = {c.body};
    if (c.attach) message.AddAttachment(dir.File("a.txt"));
    RecordingSink sink;
    WriteMessageTo(message, c.locale, sink);
    std::string text;
    // Lines are joined without unstuffing, which works here because no body starts with a dot.
    for (const std::string& line : sink.lines) text += line + "\r\n";
    dir.Write("out.eml", text);
    const testing::ReadBack back = testing::ReadBackMessage(dir.File("out.eml"));
    EXPECT_EQ(back.body, c.expected);
    EXPECT_TRUE(back.defects.empty());
    const bool labelled = text.find("charset=") != std::string::npos;
    // A charset label appears only when the body holds bytes above 127.
    EXPECT_EQ(labelled, c.body != "Hello") << text;
  }
}

// Accented subjects and display names with the characters that structure a header
// (commas, semicolons, quotes, colons) come back whole from a real MIME parser, and no
// encoded word is ever cut by the folding.
TEST(MessageWriterTest, EncodedWordsSurviveFoldingAndReadBack) {
  const LocaleInfo utf8{"fr", "FR", "UTF-8"};
  struct Case {
    const char* label;
    std::string subject;
    std::string name;
    bool blanks_differ = false;
  };
  const Case cases[] = {
      {"commas",
       "R\xC3\xA9"
       "clamation: spam re\xC3\xA7u, d\xC3\xA9livr\xC3\xA9 \xC3\xA0 notre "
       "serveur, merci",
       "Fran\xC3\xA7ois, le responsable"},
      {"semicolons and quotes", "\"Re\xC3\xA7u\"; encore; \"d\xC3\xA9j\xC3\xA0 vu\" et \"cela\"",
       "\"\xC3\x89lodie\"; <chef> (abus) #1 50% & co"},
      {"an unbalanced quote before encoded words",
       [] {
         // The opening quote is never closed, and then 12 repeats follow, each with two quoted
         // parts and a comma.
         std::string text = "e; \"d; ";
         for (int i = 0; i < 12; ++i) text += "\xC3\xA9t\xC3\xA9,\"x\" \"re\xC3\xA7u\", ";
         return text + "fin";
       }(),
       "Ren\xC3\xA9"
       "e"},
      // Python's address parser keeps a blank between adjacent encoded words of a name
      // (mail programs join them), so only the blanks of this name read back otherwise.
      {"a name with a word too long for a line", "Report",
       "Spammer " + std::string(1200, 'n') + " Inc.", true},
      {"long run of accented words",
       [] {
         std::string text;
         // 40 comma-separated accented words, so the subject has to fold over several lines.
         for (int i = 0; i < 40; ++i) text += "\xC3\xA9t\xC3\xA9, ";
         return text + "fin";
       }(),
       "Ren\xC3\xA9"
       "e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MailMessage message = ReportMessage();
    message.Subject = c.subject;
    message.From.Name = c.name;
    RecordingSink sink;
    WriteMessageTo(message, utf8, sink);
    std::string text;
    for (const std::string& line : sink.lines) {
      // Only header lines are checked: the first empty line ends them.
      if (line.empty()) break;
      SCOPED_TRACE(line);
      EXPECT_LE(line.size(), 998u);
      // Every encoded word opened on a line is closed on it.
      size_t open = 0;
      // Each "=?" must be followed by two more '?' and then "?=" on the same line, which covers
      // charset, encoding and text.
      while ((open = line.find("=?", open)) != std::string::npos) {
        const size_t q1 = line.find('?', open + 2);
        const size_t q2 = q1 == std::string::npos ? q1 : line.find('?', q1 + 1);
        ASSERT_NE(q2, std::string::npos);
        const size_t close = line.find("?=", q2 + 1);
        ASSERT_NE(close, std::string::npos);
        open = close + 2;
      }
    }
    for (const std::string& line : sink.lines) text += line + "\r\n";
    testing::TempDir dir;
    dir.Write("out.eml", text);
    const testing::ReadBack back = testing::ReadBackMessage(dir.File("out.eml"));
    EXPECT_EQ(back.headers.at("Subject"), c.subject) << text;
    ASSERT_FALSE(back.mailboxes.empty());
    EXPECT_EQ(back.mailboxes[0].header, "From");
    // Only the name that is too long for a line is compared with its blanks removed.
    if (c.blanks_differ) {
      const auto without_blanks = [](std::string name) {
        std::erase(name, ' ');
        return name;
      };
      EXPECT_EQ(without_blanks(back.mailboxes[0].name), without_blanks(c.name));
    } else {
      EXPECT_EQ(back.mailboxes[0].name, c.name) << text;
    }
    EXPECT_TRUE(back.defects.empty()) << text;
  }
}

// Text that mail cannot carry as it is (a line over 998 bytes, a NUL byte, 8-bit bytes for a
// server without 8BITMIME) goes quoted-printable, in a single-part body, the text part of a
// multipart body and a text part held in memory alike; Python reads back every byte.
TEST(MessageWriterTest, TextMailCannotCarryGoesQuotedPrintable) {
  testing::TempDir dir;
  dir.Write("a.bin", "abc");
  // Dots, blanks and "=" at the places quoted-printable and dot-stuffing care about.
  const std::string long_line =
      ".start " + std::string(3000, 'x') + " =3D " + std::string(2000, '.') + " end ";
  // The NUL is appended as a char, since a string literal would stop at it.
  const std::string nul = std::string("before") + '\0' + "after";
  const std::string latin1 =
      "Gr\xFC\xDF"
      "e";
  const std::string utf8 = "Grüße";
  struct Case {
    const char* label;
    std::string body;
    bool multipart;         // a file attached
    std::string part;       // a text/plain part held in memory; empty: none
    bool eight_bit;         // the server offered 8BITMIME
    const char* transfer;   // the text's Content-Transfer-Encoding
    std::string read_body;  // Python's text of the body
  };
  // A NUL or a line over the limit forces quoted-printable even with 8BITMIME. Latin-1 text goes
  // 8bit only when 8BITMIME is offered. The transfer encoding is looked for anywhere in the text;
  // nullptr skips that check.
  const Case cases[] = {
      {"long line", long_line, false, "", true, "quoted-printable", long_line + "\n"},
      {"NUL byte", nul, false, "", true, "quoted-printable", nul + "\n"},
      {"8-bit, no 8BITMIME", latin1, false, "", false, "quoted-printable", utf8 + "\n"},
      {"8-bit with 8BITMIME", latin1, false, "", true, "8bit", utf8 + "\n"},
      {"plain text", "Hello", false, "", false, nullptr, "Hello\n"},
      {"long line, multipart", long_line, true, "", true, "quoted-printable", long_line + "\n"},
      {"8-bit, multipart, no 8BITMIME", latin1, true, "", false, "quoted-printable", utf8 + "\n"},
      {"long line in a part", "Hello", false, "one\r\n" + long_line + "\r\n", true, "7bit",
       "Hello\n"},
      {"NUL byte in a part", "Hello", false, nul, true, "7bit", "Hello\n"},
      {"8-bit part, no 8BITMIME", "Hello", false, latin1, false, "7bit", "Hello\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MailMessage message = ReportMessage();
    message.Body = {c.body};
    if (c.multipart) message.AddAttachment(dir.File("a.bin"));
    if (!c.part.empty()) {
      message.MessageParts.push_back(Attachment::FromText(
          "part.txt", "text/plain", std::make_shared<const std::string>(c.part)));
    }
    RecordingSink sink;
    // WriteOptions{c.eight_bit} tells the writer whether the server offered 8BITMIME.
    WriteMessageTo(message, kLatin1Locale, sink, WriteOptions{c.eight_bit});
    ExpectLinesMailCarries(sink, c.eight_bit);
    const std::string text = MessageText(sink);
    if (c.transfer != nullptr) {
      EXPECT_NE(text.find(std::string("Content-Transfer-Encoding: ") + c.transfer + "\r\n"),
                std::string::npos)
          << text.substr(0, 600);
    }
    dir.Write("out.eml", text);
    const testing::ReadBack back = testing::ReadBackMessage(dir.File("out.eml"));
    EXPECT_TRUE(back.defects.empty()) << back.defects.front();
    EXPECT_EQ(back.body, c.read_body);
    if (!c.part.empty()) {
      ASSERT_EQ(back.attachments.size(), 1u);
      EXPECT_EQ(back.attachments[0].name, "part.txt");
      // Both sides get LF line ends and the expected part a final newline, so only the text itself
      // is compared.
      std::string part = Lf(c.part);
      if (!part.ends_with('\n')) part += '\n';
      EXPECT_EQ(Lf(back.attachments[0].bytes), part);
    }
  }
}

// A mail message part that cannot go as one (it may not be encoded) goes as its headers and
// a Base64 copy of every byte, and the text says so; in a report, whose parts are fixed, as
// its headers alone.
TEST(MessageWriterTest, AMailMessageThatCannotGoAsOneGoesAsItsHeadersAndAFile) {
  // The X-Long header line is over 3000 bytes, above the 998-byte line limit, so the headers alone
  // already stop the copy going as message/rfc822.
  const std::string headers = "Subject: spam\r\nX-Long: " + std::string(3010, 'h') + "\r\n";
  const std::string long_body = headers + "\r\nBuy " + std::string(5002, 'b') + "\r\n";
  const std::string eight_bit =
      "Subject: spam\r\n\r\nGr\xFC\xDF"
      "e\r\n";
  struct Case {
    const char* label;
    std::string copy;
    bool eight_bit;
    bool report;
    const char* why;  // in the note; nullptr: the copy goes as it is
  };
  // The NUL case gives its length as 19 because the literal holds a NUL: 12 bytes for "Subject:
  // x\r\n", 2 for the blank line, and 5 for "a\0b\r\n". The last case is the one that goes as it
  // is.
  const Case cases[] = {
      {"long lines", long_body, true, false, "has a line longer than 998 bytes"},
      {"long lines, report", long_body, true, true, "has a line longer than 998 bytes"},
      {"NUL byte", std::string("Subject: x\r\n\r\na\0b\r\n", 19), true, false, "holds NUL bytes"},
      {"8-bit, no 8BITMIME", eight_bit, false, false, "holds 8-bit bytes"},
      {"8-bit, no 8BITMIME, report", eight_bit, false, true, "holds 8-bit bytes"},
      {"8-bit with 8BITMIME", eight_bit, true, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MailMessage message = ReportMessage();
    Attachment part = Attachment::FromText("message.eml", "message/rfc822",
                                           std::make_shared<const std::string>(c.copy));
    if (c.report) {
      // In a report, the copy's part is inline and the parts are fixed, so only the headers go and
      // no file copy is added.
      message.MultipartType = "report";
      part.ContentDisposition = "inline";
    }
    message.MessageParts.push_back(part);
    RecordingSink sink;
    WriteMessageTo(message, kLatin1Locale, sink, WriteOptions{c.eight_bit});
    ExpectLinesMailCarries(sink, c.eight_bit);
    testing::TempDir dir;
    dir.Write("out.eml", MessageText(sink));
    const testing::ReadBack back = testing::ReadBackMessage(dir.File("out.eml"));
    EXPECT_TRUE(back.defects.empty()) << back.defects.front();
    if (c.why == nullptr) {
      ASSERT_EQ(back.attachments.size(), 1u);
      EXPECT_EQ(back.attachments[0].type, "message/rfc822");
      EXPECT_EQ(back.body, "Hello\n\n.\n");
      continue;
    }
    // The note follows the text, wrapped.
    std::string said = back.body;
    std::replace(said.begin(), said.end(), '\n', ' ');
    // The body lines "Hello", "" and "." with line breaks made blanks read as "Hello  . ", and the
    // note follows.
    EXPECT_TRUE(said.starts_with("Hello  . ")) << back.body;
    EXPECT_NE(said.find(std::string("the message ") + c.why), std::string::npos) << back.body;
    ASSERT_EQ(back.attachments.size(), c.report ? 1u : 2u);
    EXPECT_EQ(back.attachments[0].type, "text/rfc822-headers");
    // The headers part holds the copy up to and including the CRLF before the blank line, which is
    // find("\r\n\r\n") + 2.
    EXPECT_EQ(Lf(back.attachments[0].bytes), Lf(c.copy.substr(0, c.copy.find("\r\n\r\n") + 2)));
    if (!c.report) {
      EXPECT_EQ(back.attachments[1].type, "application/octet-stream");
      EXPECT_EQ(back.attachments[1].name, "message.eml");
      // The octet-stream copy reads back byte for byte, NUL and long lines included.
      EXPECT_EQ(back.attachments[1].bytes, c.copy);
    }
  }
}

}  // namespace
}  // namespace tattlo
