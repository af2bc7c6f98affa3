#include "text/text.h"

#include <gtest/gtest.h>

namespace tattlo {
namespace {

TEST(Text, TrimmedDropsEveryControlByteAndBlank) {
  EXPECT_EQ(Trimmed(" \t\r\n a b \x01\x1f "), "a b");
  EXPECT_EQ(Trimmed("\x7f"), "\x7f");  // DEL is not below 33
  EXPECT_EQ(Trimmed("   "), "");
}

TEST(Text, CaseMapsOnlyAsciiLetters) {
  EXPECT_EQ(LowerCased("ABC xyz 123 \xC4\xD6"), "abc xyz 123 \xC4\xD6");
  EXPECT_EQ(UpperCased("abc XYZ 123 \xE4\xF6"), "ABC XYZ 123 \xE4\xF6");
}

TEST(Text, ContainsNeverFindsAnEmptyText) {
  EXPECT_TRUE(Contains("a@b.c,d@e.f", "d@e.f"));
  EXPECT_FALSE(Contains("a@b.c", "A@B.C"));
  EXPECT_FALSE(Contains("anything", ""));
  EXPECT_FALSE(Contains("", ""));
}

TEST(Text, LinesAndListText) {
  struct Case {
    std::string text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\n\r\n", {"a", ""}},
      {"\r\n", {""}},
      {"a\n\r", {"a", ""}},  // LF then a lone CR: two breaks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitLines(c.text), c.lines);
    Lines read;
    std::string_view line;
    for (LineReader reader(c.text); reader.Next(line);) read.emplace_back(line);
    EXPECT_EQ(read, c.lines);
    EXPECT_EQ(ListTextOf(c.text), ListText(c.lines));
  }
  EXPECT_EQ(ListText({"a", "b"}), "a\r\nb\r\n");
  EXPECT_EQ(ListText({}), "");
}

TEST(Text, GetFieldQuotingRules) {
  struct Case {
    std::string text;
    char delimiter;
    int n;
    std::string field;
  } cases[] = {
      {"a@b.c, d@e.f ,g@h.i", ',', 0, "a@b.c"},
      {"a@b.c, d@e.f ,g@h.i", ',', 1, "d@e.f"},
      {"a@b.c, d@e.f ,g@h.i", ',', 2, "g@h.i"},
      {"a@b.c, d@e.f ,g@h.i", ',', 3, ""},  // past the last item
      {"a,,c", ',', 1, ""},                 // an empty item in the middle
      {"a,,c", ',', 2, "c"},
      {"\"x,y\",z", ',', 0, "x,y"},          // a quoted delimiter stays, quotes go
      {"\"x,y\",z", ',', 1, "z"},
      {"a \"q,r\" b,c", ',', 0, "a \"q,r\" b"},  // quotes inside keep theirs
      {"say \"\"hi\"\",x", ',', 0, "say \"hi\""},  // a doubled quote is one quote
      {"\"\"\"\",x", ',', 0, ""},  // two literal quotes, then unwrapped as a quoted run
      {"\",x", ',', 0, "\",x"},     // a lone quote protects the rest of the text
      {" \"a\" ,b", ',', 0, "\"a\""},             // blanks before the quotes keep them
      {"'a,b'", ',', 0, "'a"},                    // single quotes protect nothing
      {"x from [1.2.3.4] by y", ' ', 2, "[1.2.3.4]"},
      {"", ',', 0, ""},
      {"abc", ',', 0, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " #" + std::to_string(c.n));
    EXPECT_EQ(GetField(c.text, c.delimiter, c.n), c.field);
  }
}

TEST(Text, JoinList) {
  EXPECT_EQ(JoinList("", ",", "a@b.c"), "a@b.c");
  EXPECT_EQ(JoinList("a@b.c", ",", ""), "a@b.c");
  EXPECT_EQ(JoinList("a@b.c", ",", "d@e.f"), "a@b.c,d@e.f");
  EXPECT_EQ(JoinList("", ",", ""), "");
}

TEST(Text, IsIPAddress) {
  struct Case {
    std::string text;
    bool ip;
  } cases[] = {
      {"1.2.3.4", true},       {"192.168.100.200", true}, {"999.0007.1.2", true},
      {" 1.2.3.4", false},     {"1.2.3.4 ", false},       {"1.2.3", false},
      {"1.2.3.4.5", false},    {"1..3.4", false},         {"1.2.3.", false},
      {".1.2.3", false},       {"+1.2.3.4", false},       {"a.b.c.d", false},
      {"", false},             {"1.2.3.4\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsIPAddress(c.text), c.ip);
  }
}

}  // namespace
}  // namespace tattlo
