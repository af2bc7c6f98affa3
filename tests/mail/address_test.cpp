// Mailboxes and address lists: reading what users type, writing header text.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mail/email_address.h"
#include "mail/mail_errors.h"

namespace tattlo {
namespace {

// The three fields are read back elsewhere as name, encoding and source codeset; the Q encoding
// with an empty source codeset is what produces the =?ISO-8859-1?Q?...?= words expected from
// FormatAddress below.
const HeaderCharset kLatin1{"ISO-8859-1", 'Q', ""};

TEST(EmailAddressTest, SetTextSplitsNameAndAddress) {
  struct Case {
    std::string text, name, address;
  };
  // A single bare word with no @ goes to the address, while several bare words go to the name.
  // Quoted names lose their backslash escapes. Comments in parentheses are dropped, with nested
  // parentheses counted. Words after a bare address become the name.
  const std::vector<Case> cases = {
      {"abuse@example.net", "", "abuse@example.net"},
      {"postmaster", "", "postmaster"},
      {"  John Doe <john@example.net>  ", "John Doe", "john@example.net"},
      {"John Doe\t< john@example.net >", "John Doe", "john@example.net"},
      {"\"Doe, John\" <john@example.net>", "Doe, John", "john@example.net"},
      {R"("Say \"hi\" \\ there" <a@b.example>)", R"(Say "hi" \ there)", "a@b.example"},
      {"john@example.net (John Doe)", "", "john@example.net"},
      {"John (the (nested) comment) <john@example.net>", "John", "john@example.net"},
      {"<john@example.net>", "", "john@example.net"},
      {"john@example.net trailing words", "trailing words", "john@example.net"},
      {"Only A Name", "Only A Name", ""},
      {"<>", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The mailbox starts filled, so each case also proves that SetText overwrites both fields,
    // even when the result is empty.
    EmailAddress address{"old", "old@example.net"};
    address.SetText(c.text);
    EXPECT_EQ(address.Name, c.name);
    EXPECT_EQ(address.Address, c.address);
  }
}

TEST(EmailAddressTest, AtSignAfterTheAddressIsAnError) {
  // Both texts have an @ after the address part is complete: a second address with no comma before
  // it, or a trailing @.
  for (const std::string text : {"Name <a@b.example> c@d.example", "<a@b.example>@"}) {
    SCOPED_TRACE(text);
    EmailAddress address;
    try {
      address.SetText(text);
      // Reached only if SetText returns. An exception of any other type leaves the loop and fails
      // the test.
      ADD_FAILURE() << "no error";
    } catch (const EEmailParseError& e) {
      EXPECT_STREQ(e.what(), "@ Outside address");
    }
  }
  // Within a list, the same stray second address in one comma-separated element makes
  // ParseAddresses raise the same error.
  AddressList list;
  EXPECT_THROW(list.ParseAddresses("a@b.example, Name <c@d.example> x@y.example"),
               EEmailParseError);
}

TEST(AddressListTest, ParseAddressesFindsEveryMailbox) {
  using Mailboxes = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string text;
    Mailboxes expected;
  };
  // Commas and semicolons both separate mailboxes, and empty elements are skipped. A group name
  // before a colon is dropped and only its members are kept. A comma inside quotes or inside a
  // comment separates nothing.
  const std::vector<Case> cases = {
      {"", {}},
      {"   ", {}},
      {"abuse@example.net", {{"", "abuse@example.net"}}},
      {"a@one.example,b@two.example", {{"", "a@one.example"}, {"", "b@two.example"}}},
      {"a@one.example, b@two.example", {{"", "a@one.example"}, {"", "b@two.example"}}},
      {"a@one.example,,b@two.example", {{"", "a@one.example"}, {"", "b@two.example"}}},
      {"a@one.example; b@two.example;", {{"", "a@one.example"}, {"", "b@two.example"}}},
      {"Friends: a@one.example, b@two.example;", {{"", "a@one.example"}, {"", "b@two.example"}}},
      {"undisclosed-recipients:;", {}},
      {"\"Doe, John\" <j@one.example>, k@two.example",
       {{"Doe, John", "j@one.example"}, {"", "k@two.example"}}},
      {"a@one.example (office, main), k@two.example",
       {{"", "a@one.example"}, {"", "k@two.example"}}},
      {"Abuse Desk <abuse@one.example>,\tHost Master <hm@two.example>",
       {{"Abuse Desk", "abuse@one.example"}, {"Host Master", "hm@two.example"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AddressList list;
    // The stale entry proves that ParseAddresses replaces the list rather than appending to it, so
    // the blank-text cases must yield an empty list.
    list.Add({"stale", "stale@example.net"});
    list.ParseAddresses(c.text);
    Mailboxes got;
    for (const EmailAddress& a : list) got.emplace_back(a.Name, a.Address);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(EmailAddressTest, FormatAddressQuotesOrEncodesTheName) {
  struct Case {
    std::string name, address, expected;
  };
  const std::vector<Case> cases = {
      {"", "a@b.example", "a@b.example"},
      {"Tattlo", "a@b.example", "\"Tattlo\" <a@b.example>"},
      {"Say \"hi\"", "a@b.example", R"("Say \"hi\"" <a@b.example>)"},
      {"back\\slash", "a@b.example", R"("back\\slash" <a@b.example>)"},
      {"J\xFCrgen", "a@b.example", "=?ISO-8859-1?Q?J=FCrgen?= <a@b.example>"},
      {"M\xFCller, Hans", "a@b.example", "=?ISO-8859-1?Q?M=FCller=2C?= Hans <a@b.example>"},
      {"Name", "", "\"Name\" <>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An ASCII name is quoted, with backslashes before quotes and backslashes. A name with a byte
    // above 0x7F becomes an encoded word instead, but only for the words that need it. In the
    // comma case, the comma is escaped as =2C and "Hans" stays plain. An empty name gives the bare
    // address, and an empty address gives "<>".
    EXPECT_EQ((EmailAddress{c.name, c.address}.FormatAddress(kLatin1)), c.expected);
  }
  AddressList list;
  list.ParseAddresses("a@one.example,B <b@two.example>");
  // FormatList joins the formatted mailboxes with a comma and one blank.
  EXPECT_EQ(list.FormatList(kLatin1), "a@one.example, \"B\" <b@two.example>");
}

TEST(EmailAddressTest, NameWithLineBreakNeverLeavesItsLine) {
  const std::string formatted =
      EmailAddress{"Evil\r\nBcc: victim@example.net", "a@b.example"}.FormatAddress(kLatin1);
  // Only the absence of CR and LF is required; the test leaves open how the name is rewritten.
  EXPECT_EQ(formatted.find('\r'), std::string::npos);
  EXPECT_EQ(formatted.find('\n'), std::string::npos);
}

TEST(EmailAddressTest, CheckAddressTextRefusesLineBreaksAndBrackets) {
  struct Case {
    std::string address;
    bool angle_brackets;
    bool refused;
  };
  // CR, LF and NUL are refused whatever the flag. With angle_brackets true, '<' and '>' are
  // refused as well, while with it false a trailing '>' passes. An empty address passes.
  const std::vector<Case> cases = {
      {"abuse@example.net", true, false},
      {"", true, false},
      {"a@b.example\r\nRCPT TO:<x@y.example>", false, true},
      {"a@b.example\n", false, true},
      {std::string("a@b\0c", 5), false, true},
      {"a@b.example>", false, false},
      {"a@b.example> SIZE=1", true, true},
      {"<a@b.example", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    if (c.refused) {
      EXPECT_THROW(CheckAddressText(c.address, c.angle_brackets), EEmailParseError);
    } else {
      EXPECT_NO_THROW(CheckAddressText(c.address, c.angle_brackets));
    }
  }
  try {
    CheckAddressText("a@b\r\n", true);
  } catch (const EEmailParseError& e) {
    // The refused text is quoted in the message, with control bytes written as \xHH escapes.
    EXPECT_STREQ(e.what(), "Invalid character in e-mail address \"a@b\\x0D\\x0A\"");
  }
}

}  // namespace
}  // namespace tattlo
