// The reporter's addresses masked in a message copy: one small message per case, compared
// whole, so that a byte changed outside the masked addresses shows.
#include "report/address_mask.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tattlo {
namespace {

const std::vector<std::string> kOwn = {"user@isp.example"};

struct MaskCase {
  const char* name;
  std::string message;
  std::string expected;  // the message itself when nothing is to be masked
  std::vector<std::string> own = kOwn;
};

// A Received header of the user's own server for the relay's hop, folded as Postfix folds.
constexpr char kReceivedForUser[] =
    "Received: from relay.spam.example (relay.spam.example [192.0.2.7])\r\n"
    "\tby mx.isp.example (Postfix) with ESMTP id 4F2A1C0\r\n"
    "\tfor <user@isp.example>; Sun, 13 Dec 2026 10:00:00 +0000 (UTC)\r\n";
constexpr char kReceivedForMasked[] =
    "Received: from relay.spam.example (relay.spam.example [192.0.2.7])\r\n"
    "\tby mx.isp.example (Postfix) with ESMTP id 4F2A1C0\r\n"
    "\tfor <x@isp.example>; Sun, 13 Dec 2026 10:00:00 +0000 (UTC)\r\n";

// A multipart message with a Base64 HTML part whose link and text carry the address.
std::string Base64Part(const std::string& lines) {
  return "Content-Type: multipart/alternative; boundary=\"b1\"\n\n--b1\n"
         "Content-Type: text/html; charset=us-ascii\nContent-Transfer-Encoding: base64\n\n" +
         lines + "\n--b1--\n";
}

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
    {"OtherAddressesThatContainTheOwn",
     "To: xuser@isp.example, user@isp.example.net, user@isp.examples, a.user@isp.example,\n"
     " user+tag@isp.example, user@sub.isp.example, user_@isp.example, user@isp.example-mail.net\n",
     "To: xuser@isp.example, user@isp.example.net, user@isp.examples, a.user@isp.example,\n"
     " user+tag@isp.example, user@sub.isp.example, user_@isp.example, user@isp.example-mail.net\n"},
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
    // The "=" that closes a word does not open another one, in the first pass or a later.
    {"WordsSharingAnEqualsSign",
     "To: =?UTF-8?B?SGFsbG8gdXNlckBpc3AuZXhhbXBsZQ==?=?x?B?SGFsbG8gdXNlckBpc3AuZXhhbXBsZQ==?=\n",
     "To: =?UTF-8?B?SGFsbG8geEBpc3AuZXhhbXBsZQ==?=?x?B?SGFsbG8gdXNlckBpc3AuZXhhbXBsZQ==?=\n"},
    {"Base64BodyPart",
     Base64Part(
         "PGh0bWw+PGJvZHk+RGVhciBjdXN0b21lciwgY2xp\nY2sgPGEgaHJlZj0iaHR0cDovL3Quc3BhbS5leGFt\n"
         "cGxlLz9lPXVzZXJAaXNwLmV4YW1wbGUiPmhlcmU8\nL2E+IHRvIHN0b3AgbWFpbHMgdG8gdXNlckBpc3Au\n"
         "ZXhhbXBsZS48L2JvZHk+PC9odG1sPgo="),
     Base64Part(
         "PGh0bWw+PGJvZHk+RGVhciBjdXN0b21lciwgY2xp\nY2sgPGEgaHJlZj0iaHR0cDovL3Quc3BhbS5leGFt\n"
         "cGxlLz9lPXhAaXNwLmV4YW1wbGUiPmhlcmU8L2E+\nIHRvIHN0b3AgbWFpbHMgdG8geEBpc3AuZXhhbXBs\n"
         "ZS48L2JvZHk+PC9odG1sPgo=")},
    // "Hallo user@isp.example" in a part that is not Base64, and a broken Base64 part.
    {"Base64LookingTextStays",
     "Content-Type: text/plain\n\nSGFsbG8gdXNlckBpc3AuZXhhbXBsZQ==\n"
     "--b\nContent-Transfer-Encoding: base64\n\nSGFsbG8gdXNlckBpc3AuZXhhbXBsZQ=\n",
     "Content-Type: text/plain\n\nSGFsbG8gdXNlckBpc3AuZXhhbXBsZQ==\n"
     "--b\nContent-Transfer-Encoding: base64\n\nSGFsbG8gdXNlckBpc3AuZXhhbXBsZQ=\n"},
    {"LoneCarriageReturns", "To: user@isp.example\rCc: user@isp.example\r\r",
     "To: x@isp.example\rCc: x@isp.example\r\r"},
    {"SeveralOwnAddresses",
     "From: boss@corp.example\nTo: user@isp.example, me@home.example, boss@corp.example\n",
     "From: x@corp.example\nTo: x@isp.example, x@home.example, x@corp.example\n",
     {"user@isp.example", "Me <me@home.example>", "boss@corp.example", "user@isp.example"}},
    {"UnusableOwnEntriesPassedOver",
     "To: user@isp.example, nodomain, @isp.example\n",
     "To: user@isp.example, nodomain, @isp.example\n",
     {"", "  ", "nodomain", "@isp.example", "user@", "a@b@c", "Name <>"}},
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class MaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskTest, MasksOwnAddressesOnly) {
  const MaskCase& c = GetParam();
  const MaskedCopy copy = MaskOwnAddresses(c.message, c.own);
  EXPECT_EQ(copy.text, c.expected);
  EXPECT_EQ(copy.masked, c.message != c.expected);
}

// A copy masked once is masked: a second pass changes nothing.
TEST_P(MaskTest, MaskingAgainChangesNothing) {
  const MaskCase& c = GetParam();
  const MaskedCopy again = MaskOwnAddresses(c.expected, c.own);
  EXPECT_EQ(again.text, c.expected);
  EXPECT_FALSE(again.masked);
}

INSTANTIATE_TEST_SUITE_P(Cases, MaskTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A whole spam without the own address, with relays, 8-bit text and an encoded part,
// comes back byte for byte.
TEST(MaskWholeMessageTest, MessageWithoutOwnAddressStaysByteForByte) {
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
  for (const std::vector<std::string>& own :
       {kOwn, std::vector<std::string>{}, std::vector<std::string>{"nobody@nowhere.example"}}) {
    const MaskedCopy copy = MaskOwnAddresses(message, own);
    EXPECT_EQ(copy.text, message);
    EXPECT_FALSE(copy.masked);
  }
}

}  // namespace
}  // namespace tattlo
