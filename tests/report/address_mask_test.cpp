// The reporter's addresses masked in a message copy: one small message per case, compared
// whole, so that a byte changed outside the masked addresses shows.
#include "report/address_mask.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/aiosmtpd_peer.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

// The own address list used by every MaskCase that does not give its own.
const std::vector<std::string> kOwn = {"user@isp.example"};

// One masking case, named for gtest: the message, the text masking must give, and the own entries
// passed to MaskOwnAddresses.
struct MaskCase {
  const char* name;
  std::string message;
  std::string expected;  // the message itself when nothing is to be masked
  // Defaults to kOwn, so only cases with a fourth field pass other entries, which may carry
  // display names, capitals, duplicates or unusable text.
  std::vector<std::string> own = kOwn;
};

// A Received header of the user's own server for the relay's hop, folded as Postfix folds.
constexpr char kReceivedForUser[] =
    "Received: from relay.spam.example (relay.spam.example [192.0.2.7])\r\n"
    "\tby mx.isp.example (Postfix) with ESMTP id 4F2A1C0\r\n"
    "\tfor <user@isp.example>; Sun, 13 Dec 2026 10:00:00 +0000 (UTC)\r\n";
// The same header with only the address after "for" masked, line folds kept.
constexpr char kReceivedForMasked[] =
    "Received: from relay.spam.example (relay.spam.example [192.0.2.7])\r\n"
    "\tby mx.isp.example (Postfix) with ESMTP id 4F2A1C0\r\n"
    "\tfor <x@isp.example>; Sun, 13 Dec 2026 10:00:00 +0000 (UTC)\r\n";

// A multipart message with a Base64 HTML part whose link and text carry the address.
std::string Base64Part(const std::string& lines) {
  // The given lines become the body of the one HTML part, between its headers and the closing
  // boundary "b1".
  return "Content-Type: multipart/alternative; boundary=\"b1\"\n\n--b1\n"
         "Content-Type: text/html; charset=us-ascii\nContent-Transfer-Encoding: base64\n\n" +
         lines + "\n--b1--\n";
}

// In these cases each own address keeps its domain as written, letter case included, while its
// local part, with any +tag, becomes x. Texts therefore get shorter and nothing else moves. A case
// whose expected text equals its message checks that nothing is masked there. Encoded forms come
// back encoded, and the expected text shows what re-encoding may change: ?q? comes back as ?Q?, a
// Base64 run regains its padding, and a Base64 part is rewrapped at the same 40-character line
// width.
const MaskCase kCases[] = {
    {"HeaderKinds",
     "To: user@isp.example\nCc: \"User\" <user@isp.example>\nDelivered-To: user@isp.example\n"
     "X-Original-To: user@isp.example\nEnvelope-To: user@isp.example\n",
     "To: x@isp.example\nCc: \"User\" <x@isp.example>\nDelivered-To: x@isp.example\n"
     "X-Original-To: x@isp.example\nEnvelope-To: x@isp.example\n"},
    {"FoldedAddressList", "Cc: a@b.example, user@isp.example,\r\n\tother@isp.example\r\n",
     "Cc: a@b.example, x@isp.example,\r\n\tother@isp.example\r\n"},
    {"FoldedReceivedFor", kReceivedForUser, kReceivedForMasked},
    {"ReceivedForLocalPartAlone",
     "Received: by mx.isp.example (Postfix, from userid 1000)\n\tfor <user>; Sun, 13 Dec 2026\n"
     "Received: from spool by mx.isp.example for user; Sun, 13 Dec 2026\n"
     "Received: (from daemon) FOR\n <User>; Sun, 13 Dec 2026\n",
     "Received: by mx.isp.example (Postfix, from userid 1000)\n\tfor <x>; Sun, 13 Dec 2026\n"
     "Received: from spool by mx.isp.example for x; Sun, 13 Dec 2026\n"
     "Received: (from daemon) FOR\n <x>; Sun, 13 Dec 2026\n"},
    // The mailbox's inner name at the user's provider is the user's as well.
    {"ReceivedForInnerDomain",
     "Received: from mx.isp.example by mbox3.isp.internal for <user@mbox3.isp.internal>;\n",
     "Received: from mx.isp.example by mbox3.isp.internal for <x@mbox3.isp.internal>;\n"},
    // Only the Received headers name the mailbox with its local part alone.
    {"LocalPartAloneElsewhere",
     "Received: from a.example by mx.isp.example for <someone@isp.example>;\n"
     "Subject: for user only\n\nDear user, for user we have news.\n",
     "Received: from a.example by mx.isp.example for <someone@isp.example>;\n"
     "Subject: for user only\n\nDear user, for user we have news.\n"},
    // A sub-address is the user's mailbox; the others are other addresses.
    {"OtherAddressesThatContainTheOwn",
     "To: xuser@isp.example, user@isp.example.net, user@isp.examples, a.user@isp.example,\n"
     " user+tag@isp.example, user@sub.isp.example, user_@isp.example, user@isp.example-mail.net,\n"
     " userx+tag@isp.example, user-tag@isp.example\n",
     "To: xuser@isp.example, user@isp.example.net, user@isp.examples, a.user@isp.example,\n"
     " x@isp.example, user@sub.isp.example, user_@isp.example, user@isp.example-mail.net,\n"
     " userx+tag@isp.example, user-tag@isp.example\n"},
    {"LetterCase", "To: USER@ISP.Example\n\nuser@isp.EXAMPLE\n",
     "To: x@ISP.Example\n\nx@isp.EXAMPLE\n"},
    {"OwnAddressWrittenInCapitals",
     "To: user@isp.example\n",
     "To: x@isp.example\n",
     {"Reporter <User@ISP.example>"}},
    {"SeveralOnOneLine",
     "To: user@isp.example,user@isp.example;<User@isp.example> user@isp.example",
     "To: x@isp.example,x@isp.example;<x@isp.example> x@isp.example"},
    {"BodyAndSentenceEnd",
     "Subject: hi\n\nWe wrote to user@isp.example. Reply to (user@isp.example)!\n",
     "Subject: hi\n\nWe wrote to x@isp.example. Reply to (x@isp.example)!\n"},
    {"Links",
     "http://t.spam.example/u?e=user@isp.example&id=7\nhttp://t.spam.example/"
     "u?e=user%40isp.example\n"
     "mailto:user@isp.example\n",
     "http://t.spam.example/u?e=x@isp.example&id=7\nhttp://t.spam.example/u?e=x%40isp.example\n"
     "mailto:x@isp.example\n"},
    {"QuotedPrintableBody",
     "Content-Transfer-Encoding: quoted-printable\n\n<a "
     "href=3D\"http://t.spam.example/?e=3Duser=40isp.example\">\n",
     "Content-Transfer-Encoding: quoted-printable\n\n<a "
     "href=3D\"http://t.spam.example/?e=3Dx=40isp.example\">\n"},
    // Latin-1 text, guillemets and a no-break space right beside the address, UTF-8 quotes.
    {"EightBitAround",
     "Subject: Gr\xc3\xbc\xc3\x9f"
     "e\n\n\xe4\xf6 user@isp.example \xfc\xff\r\n\xabuser@isp.example\xbb\xa0user@isp.example\r\n"
     "\xe2\x80\x9euser@isp.example\xe2\x80\x9c\n",
     "Subject: Gr\xc3\xbc\xc3\x9f"
     "e\n\n\xe4\xf6 x@isp.example \xfc\xff\r\n\xabx@isp.example\xbb\xa0x@isp.example\r\n"
     "\xe2\x80\x9ex@isp.example\xe2\x80\x9c\n"},
    {"EncodedWords",
     "To: =?UTF-8?B?SsO2cmcgPHVzZXJAaXNwLmV4YW1wbGU+?= <user@isp.example>\n"
     "Subject: =?UTF-8?B?SGFsbG8gdXNlckBpc3AuZXhhbXBsZQ==?= "
     "=?ISO-8859-1?q?F=FCr_user=40isp=2Eexample?=\n"
     "Comments: =?UTF-8?B?bm8gYWRkcmVzcw==?= =?UTF-8?Q?n=C3=B6_address.?=\n",
     "To: =?UTF-8?B?SsO2cmcgPHhAaXNwLmV4YW1wbGU+?= <x@isp.example>\n"
     "Subject: =?UTF-8?B?SGFsbG8geEBpc3AuZXhhbXBsZQ==?= =?ISO-8859-1?Q?F=FCr_x=40isp=2Eexample?=\n"
     "Comments: =?UTF-8?B?bm8gYWRkcmVzcw==?= =?UTF-8?Q?n=C3=B6_address.?=\n"},
    // The "=" that closes a word does not open another one, in the first pass or a later; the
    // text after it is still read as a Base64 run.
    {"WordsSharingAnEqualsSign",
     "To: =?UTF-8?B?SGFsbG8gdXNlckBpc3AuZXhhbXBsZQ==?=?x?B?SGFsbG8gdXNlckBpc3AuZXhhbXBsZQ==?=\n",
     "To: =?UTF-8?B?SGFsbG8geEBpc3AuZXhhbXBsZQ==?=?x?B?SGFsbG8geEBpc3AuZXhhbXBsZQ==?=\n"},
    {"Base64BodyPart",
     Base64Part(
         "PGh0bWw+PGJvZHk+RGVhciBjdXN0b21lciwgY2xp\nY2sgPGEgaHJlZj0iaHR0cDovL3Quc3BhbS5leGFt\n"
         "cGxlLz9lPXVzZXJAaXNwLmV4YW1wbGUiPmhlcmU8\nL2E+IHRvIHN0b3AgbWFpbHMgdG8gdXNlckBpc3Au\n"
         "ZXhhbXBsZS48L2JvZHk+PC9odG1sPgo="),
     Base64Part(
         "PGh0bWw+PGJvZHk+RGVhciBjdXN0b21lciwgY2xp\nY2sgPGEgaHJlZj0iaHR0cDovL3Quc3BhbS5leGFt\n"
         "cGxlLz9lPXhAaXNwLmV4YW1wbGUiPmhlcmU8L2E+\nIHRvIHN0b3AgbWFpbHMgdG8geEBpc3AuZXhhbXBs\n"
         "ZS48L2JvZHk+PC9odG1sPgo=")},
    // "Hallo user@isp.example" as Base64 in a part that is not Base64, and with a padding
    // letter missing: whoever reads the report can decode it.
    {"Base64InText",
     "Content-Type: text/plain\n\nSGFsbG8gdXNlckBpc3AuZXhhbXBsZQ==\n"
     "--b\nContent-Transfer-Encoding: base64\n\nSGFsbG8gdXNlckBpc3AuZXhhbXBsZQ=\n",
     "Content-Type: text/plain\n\nSGFsbG8geEBpc3AuZXhhbXBsZQ==\n"
     "--b\nContent-Transfer-Encoding: base64\n\nSGFsbG8geEBpc3AuZXhhbXBsZQ==\n"},
    {"LoneCarriageReturns", "To: user@isp.example\rCc: user@isp.example\r\r",
     "To: x@isp.example\rCc: x@isp.example\r\r"},
    {"SeveralOwnAddresses",
     "From: boss@corp.example\nTo: user@isp.example, me@home.example, boss@corp.example\n",
     "From: x@corp.example\nTo: x@isp.example, x@home.example, x@corp.example\n",
     {"user@isp.example", "Me <me@home.example>", "boss@corp.example", "user@isp.example"}},
    // A domain set in one IDN form is found in the other.
    {"IdnFormsOfEachOther",
     "To: joerg@b\xc3\xbc"
     "cher.example, joerg@XN--BCHER-KVA.example\n",
     "To: x@b\xc3\xbc"
     "cher.example, x@XN--BCHER-KVA.example\n",
     {"joerg@xn--bcher-kva.example"}},
    {"UnusableOwnEntriesPassedOver",
     "To: user@isp.example, nodomain, @isp.example\n",
     "To: user@isp.example, nodomain, @isp.example\n",
     {"", "  ", "nodomain", "@isp.example", "user@", "a@b@c", "Name <>"}},
};

// gtest prints a parameter with this, so a failure names the case and not its whole message.
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class MaskTest : public ::testing::TestWithParam<MaskCase> {};

// Each case is run through MaskOwnAddresses and compared with its expected text byte for byte.
TEST_P(MaskTest, MasksOwnAddressesOnly) {
  const MaskCase& c = GetParam();
  // Cc with a display name keeps the name. Only the address itself changes.
  const MaskedCopy copy = MaskOwnAddresses(c.message, c.own);
  EXPECT_EQ(copy.text, c.expected);
  // The masked flag must be true exactly when the text changed, so a case whose expected text
  // equals its message also checks that the flag stays false.
  EXPECT_EQ(copy.masked, c.message != c.expected);
}

// A copy masked once is masked: a second pass changes nothing.
TEST_P(MaskTest, MaskingAgainChangesNothing) {
  const MaskCase& c = GetParam();
  // The expected text already holds x where each own address stood, and its runs are already
  // re-encoded. A second pass must find neither an own address nor a run it would write
  // differently.
  const MaskedCopy again = MaskOwnAddresses(c.expected, c.own);
  EXPECT_EQ(again.text, c.expected);
  // An unchanged text must also report that nothing was masked.
  EXPECT_FALSE(again.masked);
}

// The case names become the test names. gtest accepts only letters, digits and underscores there,
// which is why the names have no spaces.
INSTANTIATE_TEST_SUITE_P(Cases, MaskTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A whole spam without the own address, with relays, 8-bit text and an encoded part,
// comes back byte for byte.
TEST(MaskWholeMessageTest, MessageWithoutOwnAddressStaysByteForByte) {
  // The last line holds an address that contains the own one yet is another address, and the
  // Received header names another mailbox at the same provider. Neither may be touched.
  const std::string message =
      "Return-Path: <bounce@spam.example>\r\n"
      "Received: from relay.spam.example (relay.spam.example [192.0.2.7])\r\n"
      "\tby mx.isp.example (Postfix) with ESMTP id 4F2A1C0\r\n"
      "\tfor <other@isp.example>; Sun, 13 Dec 2026 10:00:00 +0000 (UTC)\r\n"
      "To: =?UTF-8?B?bm8gYWRkcmVzcw==?= <other@isp.example>\r\n"
      "Subject: =?ISO-8859-1?Q?G=FCnstig?=\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n"
      "SGFsbG8gdXNlckBpc3AuZXhhbXBsZS5uZXQ=\r\n\r\n"
      "\xe4\xf6\xfc user@isp.example.net\r\n";
  // Three own lists: the default, an empty one, and one that never occurs in the message. Each
  // must give back the same bytes with the flag false.
  for (const std::vector<std::string>& own :
       {kOwn, std::vector<std::string>{}, std::vector<std::string>{"nobody@nowhere.example"}}) {
    const MaskedCopy copy = MaskOwnAddresses(message, own);
    EXPECT_EQ(copy.text, message);
    EXPECT_FALSE(copy.masked);
  }
}

// Hostile forms of the own addresses, each in a small message: masked, a decoding reader
// (Python's email with every part decoded, then %-escapes, HTML references and Base64 runs
// undone) reads none of them, where it read them all in the message itself.
struct HostileCase {
  const char* name;
  std::string message;
};

// The second entry has a display name in UTF-8 and a domain with a non-ASCII letter, so its IDN
// forms count too.
const std::vector<std::string> kHostileOwn = {"user@isp.example",
                                              "J\xc3\xb6rg <joerg@b\xc3\xbc"
                                              "cher.example>"};

// These messages have no expected text. Each hides an own address in a form that a decoding reader
// can still read, and the test below checks the masked copy with that reader.
const HostileCase kHostile[] = {
    {"SubAddresses",
     "Received: from relay.spam.example (relay.spam.example [192.0.2.7])\n"
     "\tby mx.isp.example for <User+Shop@Isp.Example>; Sun, 13 Dec 2026 10:00:00 +0000\n"
     "Delivered-To: user+shop@isp.example\nSubject: hi\n\nHello user+news@isp.example!\n"},
    {"QuotedPrintableSoftBreakInsideTheAddress",
     "Content-Type: text/html; charset=us-ascii\nContent-Transfer-Encoding: quoted-printable\n\n"
     "<a href=3D\"http://t.spam.example/?e=3Duse=\nr=40isp.exam=\r\nple\">stop</a>\n"},
    {"HexEscapes",
     "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
     "Content-Transfer-Encoding: quoted-printable\n\nHi =75ser=40isp=2Eexample\n--b\n"
     "Content-Type: text/plain\n\nhttp://t.spam.example/?e=%75%73%65%72%40%69%73%70.example\n"
     "http://t.spam.example/?e=user%2540isp.example&x=user%252540isp.example\n--b--\n"},
    {"HtmlEntities",
     "Content-Type: text/html\n\n<p>user&#64;isp.example, user&commat;isp&period;example, "
     "user&#x40;isp.example, user&amp;#64;isp.example</p>\n"},
    {"Base64PartsWrittenOddly",
     "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n"
     "Content-Transfer-Encoding:\n base64\n\nR3LDvMOfZSBhbiB1c2VyQGlzcC5leGFtcGxlCg==\n--b\n"
     "Content-Type: text/html\nContent-Transfer-Encoding: (as is) BASE64\n\n"
     "PHA+RGVhciB1c2VyQGlz \ncC5leGFtcGxlPC9wPgo= \n--b--\n"},
    {"Base64RunsInLinks",
     "Content-Type: text/plain\n\nhttp://t.spam.example/u/dXNlckBpc3AuZXhhbXBsZQ\n"
     "http://t.spam.example/?id=dXNlckBpc3AuZXhhbXBsZQ%3D%3D&t=1\n"},
    {"AddressSplitAcrossEncodedWords",
     "Subject: =?UTF-8?B?SGFsbG8gdXNl?= =?UTF-8?B?ckBpc3AuZXhhbXBsZQ==?=\n"
     "Comments: =?ISO-8859-1?Q?user?=\n =?ISO-8859-1?Q?=40isp.example?=\n\nhi\n"},
    {"EncodedWordsInUtf16AndUtf7",
     "Subject: =?UTF-16?B?//51AHMAZQByAEAAaQBzAHAALgBlAHgAYQBtAHAAbABlAA==?=\n"
     "Comments: =?UTF-7?Q?user+AEA-isp.example?=\n\nhi\n"},
    {"IdnAndPunycode",
     "To: joerg@xn--bcher-kva.example\nCc: JOERG@XN--BCHER-KVA.EXAMPLE\n"
     "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
     "Hallo joerg@b\xc3\xbc"
     "cher.example\n"},
    {"AttachmentFileNames",
     "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
     "Content-Type: application/pdf; name=\"user@isp.example.pdf\"\n"
     "Content-Disposition: attachment; filename=\"user@isp.example.pdf\"\n\nJVBERi0K\n--b\n"
     "Content-Type: application/octet-stream\n"
     "Content-Disposition: attachment; filename*=utf-8''Rechnung%20user%40isp.example.txt\n\n"
     "x\n--b\nContent-Type: application/zip\nContent-Disposition: attachment;\n"
     " filename*0=\"for user@isp\";\n filename*1=\".example.zip\"\n\nx\n--b\n"
     "Content-Disposition: attachment; filename=\"=?UTF-8?Q?user=40isp.example?=.doc\"\n\nx\n"
     "--b--\n"},
    {"QuotedAndCommentedLocalParts",
     "Reply-To: \"user\"@isp.example\nCc: user(home)@isp.example\n\n"
     "Write to \"user\"@isp.example or user@(home)isp.example.\n"},
    {"AttachedMessageInBase64",
     "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822\n"
     "Content-Transfer-Encoding: base64\n\n"
     "VG86IHVzZXJAaXNwLmV4YW1wbGUKQ29udGVudC1UcmFuc2Zlci1FbmNvZGluZzogYmFzZTY0Cgpk\n"
     "WE5sY2tCcGMzQXVaWGhoYlhCc1pRPT0K\n--b--\n"},
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileMaskTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileMaskTest, NoOwnAddressIsReadableAfterMasking) {
  const HostileCase& c = GetParam();
  testing::TempDir dir;
  // The reader works on files, so the message is written to a temporary folder first.
  dir.Write("message.eml", c.message);
  // The reader is asked once per address, and the test fails only when it finds neither. A case
  // may therefore carry just one of the two own addresses, but it must expose at least one of them
  // before masking, or it would pass without testing anything.
  if (testing::ReadableOwnAddresses(dir.File("message.eml"), {"user@isp.example"}).empty() &&
      testing::ReadableOwnAddresses(dir.File("message.eml"), {"joerg@b\xc3\xbc"
                                                              "cher.example"})
          .empty()) {
    FAIL() << "the reader finds no own address in the message itself";
  }
  // Every hostile case holds an own address, so masking must report a change.
  const MaskedCopy copy = MaskOwnAddresses(c.message, kHostileOwn);
  EXPECT_TRUE(copy.masked);
  // The masked copy goes beside the original so the same reader can be asked about it.
  dir.Write("masked.eml", copy.text);
  const std::vector<std::string> readable =
      testing::ReadableOwnAddresses(dir.File("masked.eml"), {"user@isp.example",
                                                             "joerg@b\xc3\xbc"
                                                             "cher.example"});
  // gtest evaluates the streamed message only when the expectation fails, so front() is reached
  // only when readable has an entry. The first readable address is shown together with the masked
  // copy.
  EXPECT_TRUE(readable.empty()) << readable.front() << "\n" << copy.text;
  // Masking the masked copy again changes nothing, here with the hostile own list.
  EXPECT_EQ(MaskOwnAddresses(copy.text, kHostileOwn).text, copy.text);
}

// Named from the case names, as for the cases above.
INSTANTIATE_TEST_SUITE_P(Cases, HostileMaskTest, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tattlo
