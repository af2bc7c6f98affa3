// Reading header fields and Received: fields: the connecting address and the name the
// receiving server recorded for it, in the forms real servers write.
#include "analysis/received_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tattlo {
namespace {

// Reading stops at the first empty line, so the body's Received: is not a field. The mbox "From "
// line, a line with no colon and a continuation with no field above it are all dropped. Blank or
// tab continuations join the field above, keeping their CRLF and indentation.
TEST(HeaderFields, UnfoldsBlankAndTabContinuationsAndStopsAtTheBlankLine) {
  const std::vector<std::string_view> lines = {
      "From spammer@example.com Tue Dec  8 09:14:03 2026",  // mbox line: not a field
      "Received: from a",
      "  by b",
      "\twith SMTP",
      "X-Received : by c",
      "not a field",
      "   continuation of nothing",
      "Subject: s",
      "",
      "Received: from body",
  };
  // Three fields survive: Received, X-Received and Subject.
  const std::vector<HeaderField> fields = HeaderFields(lines);
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].name, "Received");
  // The body starts right after the colon, so its leading space is kept.
  EXPECT_EQ(fields[0].body, " from a\r\n  by b\r\n\twith SMTP");
  // The blank before the colon is trimmed, so "X-Received :" gives the name "X-Received".
  EXPECT_EQ(fields[1].name, "X-Received");
  EXPECT_EQ(fields[2].name, "Subject");
}

// Who connected, as each kind of server records it: the address, and the name the server
// recorded for the peer (empty where it wrote only the peer's greeting, which is then kept
// apart).
TEST(ReadReceived, TakesTheRecordedConnectionOfEachServerForm) {
  // The greeting defaults to empty, so only cases whose server recorded nothing but the peer's
  // greeting need a fifth value.
  struct Case {
    const char* form;
    const char* body;
    const char* address;
    const char* host;
    const char* greeting = "";
  };
  // Across these forms, the address comes from the bracketed or parenthesised literal that records
  // the connection, not from the greeting. A port after the literal is dropped, and an IPv4-mapped
  // IPv6 address gives its IPv4 part. The host is empty for "unknown", a bare literal or "(may be
  // forged)". An invalid or malformed literal gives no address rather than any part of it.
  const Case cases[] = {
      {"sendmail",
       "from helo.example (rdns.example.net [185.234.72.1]) by mx.example.org "
       "(8.11.6/8.11.6) with ESMTP id g7MC9xZ12345",
       "185.234.72.1", "rdns.example.net"},
      {"sendmail, forged reverse name",
       "from mail1.example (host66.example.com [65.217.159.66] (may be forged)) by mx",
       "65.217.159.66", ""},
      {"sendmail, ident",
       "from ran-out.example (IDENT:qmailr@one.example.com [64.81.84.115]) by mx", "64.81.84.115",
       "one.example.com"},
      {"sendmail, no reverse name", "from mail.sxptt.example ([218.0.185.24]) by mx (8.11.6)",
       "218.0.185.24", ""},
      {"sendmail, address as greeting", "from 200.217.214.18 ([200.48.181.66]) by mx.example.org",
       "200.48.181.66", ""},
      {"Postfix",
       "from helo.example (unknown [185.234.72.2]) by mx.example.org (Postfix) with "
       "ESMTP id 4B2C91A0",
       "185.234.72.2", ""},
      {"Postfix, IPv6",
       "from mail-ej1.example.com (mail-ej1.example.com [IPv6:2a00:1450:4864:20::62e])"
       " by mx (Postfix)",
       "2a00:1450:4864:20::62e", "mail-ej1.example.com"},
      {"Postfix, address on the continuation line",
       "from helo.example\r\n\t(rdns.example.net [185.234.72.3])\r\n\tby mx (Postfix)",
       "185.234.72.3", "rdns.example.net"},
      {"Exim",
       "from dsl.example.net ([66.92.72.213] helo=blazing.example.org) by list with esmtp "
       "(Exim 3.31)",
       "66.92.72.213", "dsl.example.net"},
      {"Exim, IPv6 with port",
       "from mail.example.de ([2a01:4f8:c17:3ab::1]:52314 helo=mail.example.de)"
       " by mx with esmtps (Exim 4.96)",
       "2a01:4f8:c17:3ab::1", "mail.example.de"},
      {"Exim, no reverse name", "from [61.174.163.26] (helo=host) by list with smtp (Exim 3.31)",
       "61.174.163.26", ""},
      {"qmail", "from unknown (HELO mail.example.com) (185.234.72.4) by mx.example.org with SMTP",
       "185.234.72.4", ""},
      {"qmail, reverse name",
       "from rdns.example.net (HELO helo.example) (user@185.234.72.5) by mx "
       "with SMTP",
       "185.234.72.5", "rdns.example.net"},
      {"qmail, IPv6", "from unknown (HELO mail.example.com) (2001:470:1f0b:55::2) by mx with SMTP",
       "2001:470:1f0b:55::2", ""},
      {"Exchange Online",
       "from AM6PR02MB4423.eurprd02.prod.outlook.com (2603:10a6:20b:6c::22) by "
       "DB9PR02MB7193.eurprd02.prod.outlook.com (2603:10a6:10:1f5::17) with "
       "Microsoft SMTP Server (version=TLS1_2)",
       "2603:10a6:20b:6c::22", "", "am6pr02mb4423.eurprd02.prod.outlook.com"},
      {"Exchange, older",
       "from tthompson ([217.35.105.172] unverified) by mail.example.com with "
       "Microsoft SMTPSVC(5.0.2195.5329)",
       "217.35.105.172", ""},
      {"Gmail",
       "from mail-sor-f41.google.com (mail-sor-f41.google.com. [209.85.220.41])\r\n"
       "        by mx.google.com with SMTPS id x12sor",
       "209.85.220.41", "mail-sor-f41.google.com"},
      {"Yahoo web mail", "from [193.220.176.134] by web40310.mail.yahoo.com via HTTP",
       "193.220.176.134", ""},
      {"courier", "from bushinternet.example (softdnserr [::ffff:61.99.99.67]) by mail with esmtp",
       "61.99.99.67", ""},
      {"fetchmail",
       "from pop3.web.de [217.72.192.134]\r\n\tby localhost with POP3 (fetchmail-5.9.0)",
       "217.72.192.134", "pop3.web.de"},
      {"glued reverse name", "from attbi.com (h0005.ne.client2.attbi.com[24.128.27.103]) by rwc",
       "24.128.27.103", "h0005.ne.client2.attbi.com"},
      {"TLS comment before by",
       "from mail-4316.protonmail.ch (mail-4316.protonmail.ch "
       "[185.70.43.16]) (using TLSv1.3 with cipher TLS_AES_256_GCM_SHA384)"
       " (No client certificate requested) by mx.example (Postfix)",
       "185.70.43.16", "mail-4316.protonmail.ch"},
      {"a greeting that is an address in brackets",
       "from [10.0.0.1] (unknown [185.234.72.6]) by mx (Postfix)", "185.234.72.6", ""},
      {"a greeting inside the comment is not the connection",
       "from [192.168.1.104] (account nazgul HELO [10.9.9.9]) by somewhere (CommuniGate Pro)",
       "192.168.1.104", ""},
      {"invalid addresses give none", "from d (d [999.999.999.999]) by x", "", ""},
      {"a malformed IPv6 literal gives none, not its IPv4 tail",
       "from e (e [IPv6:2001:470:0:0:0:0:0:45.33.1.1]) by x", "", ""},
      {"no address", "from mail pickup service by mx with Microsoft SMTPSVC", "", ""},
  };
  // Every body here begins with "from", so has_from must hold for each.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    const ReceivedConnection connection = ReadReceived(c.body);
    EXPECT_TRUE(connection.has_from);
    // TextOf renders the parsed address; it is empty when none was read, matching the "" cases.
    EXPECT_EQ(TextOf(connection.address), c.address);
    EXPECT_EQ(connection.host, c.host);
    EXPECT_EQ(connection.greeting, c.greeting);
  }
}

// has_from is false when the body has no "from" clause: one that starts at "by", or a qmail
// "invoked by" comment. mail_fetch marks a hop that used IMAP but not one that used ESMTP. "by" is
// read across a folded line.
TEST(ReadReceived, KnowsFieldsThatRecordNoOutsideConnection) {
  EXPECT_FALSE(ReadReceived(" by 2002:a05:6a10:8e0b:b0:4a1:4c7e:5b4b with SMTP id h11cs").has_from);
  EXPECT_FALSE(ReadReceived(" (qmail 5679 invoked by uid 501); 3 Dec 2002").has_from);
  EXPECT_TRUE(ReadReceived(" from pop.example [185.234.72.7] by localhost with IMAP").mail_fetch);
  EXPECT_FALSE(ReadReceived(" from a (a [185.234.72.7]) by b with ESMTP").mail_fetch);
  EXPECT_EQ(ReadReceived(" from a (a [185.234.72.7])\r\n by b.example with ESMTP").by, "b.example");
}

// ReceivedBy matches the whole name after "by" in any case. Blanks, folded lines or a closing
// parenthesis may come before it, and a trailing dot or ';' ends it. A longer name that starts the
// same, such as "mailhost2" or "mx-2", does not match. "standby" and "bymx" do not count as "by".
// A host that starts with '.' matches any name ending in it, but not the bare domain. An empty
// host matches nothing.
TEST(ReceivedBy, TakesWholeNamesInAnyCaseAfterAnyBlanks) {
  struct Case {
    const char* text;
    const char* host;
    bool matches;
  };
  const Case cases[] = {
      {"from a by mx.example.org with SMTP", "mx.example.org", true},
      {"from a by MX.Example.ORG with SMTP", "mx.example.org", true},
      {"from a ([1.2.3.4]) by\r\n    mx.example.org (8.11.6)", "mx.example.org", true},
      {"from a)by mx.example.org", "mx.example.org", true},
      {"from a by mx.example.org. (Postfix)", "mx.example.org", true},
      {"from a by mx.example.org;", "mx.example.org", true},
      {"from a by localhost.localdomain with SMTP", "localhost", false},
      {"from a by mailhost2 with SMTP", "mailhost", false},
      {"from a by mx-2.example.org", "mx", false},
      {"from a standby mx.example.org", "mx.example.org", false},
      {"from a bymx.example.org", "mx.example.org", false},
      {"from a by DB9PR02MB7193.eurprd02.prod.outlook.com (2603::17)", ".outlook.com", true},
      {"from a by outlook.com", ".outlook.com", false},
      {"from a by mx.example.org", "", false},
  };
  for (const Case& c : cases) {
    // The trace names both the text and the host, since either may be what differs.
    SCOPED_TRACE(std::string(c.text) + " / " + c.host);
    EXPECT_EQ(ReceivedBy(c.text, c.host), c.matches);
  }
}

}  // namespace
}  // namespace tattlo
