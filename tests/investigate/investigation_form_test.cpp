// How result text is prepared for a text tab, and the tab's title.
#include "investigate/investigation_form.h"

#include <gtest/gtest.h>

#include "investigate/investigation.h"
#include "investigate/investigation_view.h"

namespace tattlo {
namespace {

TEST(ForTextArea, EveryLineEndBecomesOneLineBreak) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\nb\n", "a\nb\n"},
      {"a\rb\r", "a\nb\n"},
      {"a\r\r\nb", "a\nb"},      // a CR LF answer marked for display once more
      {"a\r\n\r\nb", "a\n\nb"},  // an empty line stays
      {"a\r\r\r\n", "a\n"},
      {"a\r\rb", "a\n\nb"},  // two lone CRs are two line ends
      {"", ""},
      {"\r", "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ForTextArea(c.text), c.expected);
  }
  // An answer with either line end shows as it would with the other.
  const std::string answer = "inetnum: 203.0.113.0\r\nnetname: BULK\r\n";
  EXPECT_EQ(ForTextArea(ToDisplayLineEnds(answer)), "inetnum: 203.0.113.0\nnetname: BULK\n");
}

TEST(ResultTabTitle, CaptionQuestionAndServer) {
  const std::string long_name(60, 'a');
  struct Case {
    const char* caption;
    std::string address;
    const char* server;
    std::string text;
    std::string question;
  } cases[] = {
      {"Magic whois", " 192.0.2.1 ", "", "Magic whois 192.0.2.1", "Magic whois 192.0.2.1"},
      {"IP Block", "192.0.2.1", "whois.ripe.net", "IP Block 192.0.2.1 @whois.ripe.net",
       "IP Block 192.0.2.1 @whois.ripe.net"},
      {"whois", "-B 192.0.2.1", "whois.ripe.net", "whois -B 192.0.2.1 @whois.ripe.net",
       "whois -B 192.0.2.1 @whois.ripe.net"},
      {"Abuse", "", "", "Abuse", "Abuse"},
      // A long address is cut in the title; the tooltip holds all of it.
      {"TraceRoute", long_name, "", "TraceRoute " + std::string(37, 'a') + "...",
       "TraceRoute " + long_name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ResultTitle title = ResultTabTitle(c.caption, c.address, c.server);
    EXPECT_EQ(title.text, c.text);
    EXPECT_EQ(title.question, c.question);
  }
}

}  // namespace
}  // namespace tattlo
