// Reading recipient fields strictly: what splits into several addresses, what is refused and
// how the refusal names the text.
#include "mail/recipient_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/mail_errors.h"

namespace tattlo {
namespace {

// Name and address only, with a defaulted ==, so each case compares a whole expected vector
// against the parse in one EXPECT_EQ.
struct Mailbox {
  std::string name, address;
  bool operator==(const Mailbox&) const = default;
};

// Copies each parsed EmailAddress into a Mailbox and keeps only its Name and Address, so the cases
// test nothing else the parser may fill in.
std::vector<Mailbox> Parsed(const std::string& text) {
  std::vector<Mailbox> out;
  for (const EmailAddress& mailbox : ParseRecipientList(text)) {
    out.push_back({mailbox.Name, mailbox.Address});
  }
  return out;
}

// Whitespace, line breaks, semicolons and commas all separate mailboxes, and blank text gives an
// empty list rather than an error. A display name, even a quoted one holding a comma, stays with
// its address. A parenthesised comment and a group name such as "Team:" are dropped while the
// group's members are kept. A quoted local part and a bracketed address literal come back
// unchanged.
TEST(RecipientListTest, SeparatorsAndForms) {
  struct Case {
    std::string text;
    std::vector<Mailbox> expected;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" \t ", {}},
      {"abuse@example.net", {{"", "abuse@example.net"}}},
      {"a@example.net b@example.net", {{"", "a@example.net"}, {"", "b@example.net"}}},
      {"a@example.net\r\nb@example.net\n", {{"", "a@example.net"}, {"", "b@example.net"}}},
      {"a@example.net;b@example.net, c@example.net",
       {{"", "a@example.net"}, {"", "b@example.net"}, {"", "c@example.net"}}},
      {"Abuse Desk <abuse@example.net>, b@example.net",
       {{"Abuse Desk", "abuse@example.net"}, {"", "b@example.net"}}},
      {"\"Doe, John\" <john@example.net>", {{"Doe, John", "john@example.net"}}},
      {"john@example.net (John Doe)", {{"", "john@example.net"}}},
      {"Team: a@example.net, b@example.net;", {{"", "a@example.net"}, {"", "b@example.net"}}},
      {"\"john doe\"@example.net", {{"", "\"john doe\"@example.net"}}},
      {"postmaster@[192.0.2.1]", {{"", "postmaster@[192.0.2.1]"}}},
  };
  for (const Case& c : cases) {
    // All cases share one test, so the input text is attached to any failure to show which case
    // broke.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Parsed(c.text), c.expected);
  }
}

// The message quotes the text at fault. A stray word after a good address, or the first word of a
// bare name, is quoted alone. A broken angle-bracket form or a broken address is quoted whole. A
// control byte is shown escaped as \x01. Text with only separators, or an empty group, is not an
// error of form, so it gets the other wording, "holds no e-mail address".
TEST(RecipientListTest, TextThatIsNoAddressIsNamed) {
  struct Case {
    std::string text, error;
  };
  const std::vector<Case> cases = {
      {"a@example.net junk", "\"junk\" is not an e-mail address."},
      {"a@example.net\n1", "\"1\" is not an e-mail address."},
      {"John Doe", "\"John\" is not an e-mail address."},
      {"b@example.net <a@example.net>",
       "\"b@example.net <a@example.net>\" is not an e-mail address."},
      {"Desk <desk@example.net> trailing",
       "\"Desk <desk@example.net> trailing\" is not an e-mail address."},
      {"Desk <desk@example.net", "\"Desk <desk@example.net\" is not an e-mail address."},
      {"Desk <>", "\"Desk <>\" is not an e-mail address."},
      {"a@@example.net", "\"a@@example.net\" is not an e-mail address."},
      {"a@example..net", "\"a@example..net\" is not an e-mail address."},
      {"@example.net", "\"@example.net\" is not an e-mail address."},
      {"a@", "\"a@\" is not an e-mail address."},
      {"a@exa\x01mple.net", "\"a@exa\\x01mple.net\" is not an e-mail address."},
      {"a@example.net (open comment", "\"a@example.net (open comment\" is not an e-mail address."},
      {"\"a>b\"@example.net", "\"\"a>b\"@example.net\" is not an e-mail address."},
      {"a@[192.0.2.1>]", "\"a@[192.0.2.1>]\" is not an e-mail address."},
      {";;", "\";;\" holds no e-mail address."},
      {"Friends:;", "\"Friends:;\" holds no e-mail address."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseRecipientList(c.text);
      // ADD_FAILURE records the missing exception but does not leave the loop, so the remaining
      // cases still run.
      ADD_FAILURE() << "no error";
    } catch (const EEmailParseError& e) {
      // Only EEmailParseError is caught, so a parse failure of any other type escapes and fails
      // the whole test.
      EXPECT_EQ(e.what(), c.error);
    }
  }
  // An address longer than mail carries is none; one just within the limit is.
  EXPECT_THROW(ParseRecipientList(std::string(243, 'a') + "@example.net"), EEmailParseError);
  // With the 12 characters of "@example.net", 243 'a's make 255 characters and are refused, while
  // 242 make 254 and give exactly one address.
  EXPECT_EQ(ParseRecipientList(std::string(242, 'a') + "@example.net").Size(), 1u);
}

}  // namespace
}  // namespace tattlo
