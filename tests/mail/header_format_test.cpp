// Header folding, encoded words, charset choice and Internet dates.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "mail/base64.h"
#include "mail/charset_conversion.h"
#include "mail/header_encoding.h"
#include "mail/header_list.h"
#include "mail/internet_date.h"
#include "mail/locale_info.h"
#include "support/temp_dir.h"

namespace tattlo {
namespace {

// Each line is followed by '|', so a whole folded header compares as one string and reads clearly
// in failure messages.
std::string Joined(const Lines& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "|";
  return out;
}

TEST(HeaderFoldingTest, LongAddressListFoldsAfterCommas) {
  std::string value;
  // Six 30-character addresses plus "To: " make 194 characters. The lines hold two addresses each,
  // because a third would run the first line to 99 characters. That gives three lines of 67, 64
  // and 63 characters.
  for (int i = 0; i < 6; ++i) {
    if (i > 0) value += ", ";
    value += "abuse-desk-number-" + std::to_string(i) + "@exampl.net";  // 30 characters
  }
  HeaderList headers;
  headers.SetValue("To", value);
  const Lines& lines = headers.Entries();
  ASSERT_EQ(lines.size(), 3u) << Joined(lines);
  EXPECT_EQ(lines[0], "To: abuse-desk-number-0@exampl.net, abuse-desk-number-1@exampl.net,");
  for (size_t i = 1; i < lines.size(); ++i) {
    // The fold falls between the comma and its blank, so each continuation line starts with
    // exactly that one blank and never two.
    EXPECT_EQ(lines[i][0], ' ');
    EXPECT_NE(lines[i][1], ' ');
  }
  EXPECT_EQ(lines[1].back(), ',');
  // The header is looked up regardless of case, and the folded lines come back as the original
  // unfolded value.
  EXPECT_EQ(headers.Value("to"), value);
}

TEST(HeaderFoldingTest, FoldsOnlyWhereItMay) {
  struct Case {
    std::string label;
    std::string line;
    size_t pieces;
  };
  const std::string word9 = "abcdefgh ";
  std::string line79 = "Subject: ";
  while (line79.size() < 79) line79 += word9.substr(0, std::min<size_t>(9, 79 - line79.size()));
  std::string line80 = line79 + "x";
  // Each side of the quoted blank holds 40 letters, so the first piece is 89 characters long. It
  // still stays whole, because the only allowed break is the blank before "<".
  std::string quoted =
      "From: \"" + std::string(40, 'a') + " " + std::string(40, 'b') + "\" <x@y.example>";
  const std::vector<Case> cases = {
      {"short", "Subject: Virus report", 1},
      {"79 characters with blanks", line79, 1},
      {"80 characters with blanks", line80, 2},
      // The blank after the colon is no break, nor one inside quotes: the quoted names stay
      // whole on the first line, the address goes to the next.
      {"no break character in the value", "X-Long: " + std::string(100, 'x'), 1},
      {"blank inside quotes", quoted, 2},
      {"escaped quote keeps the string open",
       "From: \"a\\\" " + std::string(80, 'b') + " c\" <x@y.example>", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Lines lines = FoldHeaderLine(c.line);
    EXPECT_EQ(lines.size(), c.pieces) << Joined(lines);
    // In both From cases the single break must be the blank before the address.
    if (c.line.starts_with("From")) {
      EXPECT_EQ(lines.back(), " <x@y.example>");
    }
    std::string unfolded;
    for (const std::string& piece : lines) unfolded += piece;
    // Joining the pieces without separators must give back the input, so each piece starts with
    // the blank at which it was split.
    EXPECT_EQ(unfolded, c.line);
  }
  // Guards the construction loop: if it stopped short, the 79/80 boundary cases would test
  // nothing.
  ASSERT_EQ(line79.size(), 79u);
}

// Break points everywhere, or only inside quotes: no line may pass the 998 characters of
// RFC 5322, and the text is all there when the lines are joined again.
TEST(HeaderFoldingTest, NoLineIsLongerThanTheStandardAllows) {
  // 300 repeats of "word " make a 1500-character quoted name, longer than one line may be.
  std::string long_name;
  for (int i = 0; i < 300; ++i) long_name += "word ";
  struct Case {
    std::string label;
    std::string line;
  };
  // The breakable runs all exceed 998 characters. The last case opens a quote that never closes,
  // so every blank after it counts as inside quotes.
  const std::vector<Case> cases = {
      {"run of blanks", "Subject: a" + std::string(3000, ' ') + "b"},
      {"run of commas", "Subject: a" + std::string(3000, ',') + "b"},
      {"run of blanks and commas",
       "To: x@y.example" + std::string(2000, ',') + std::string(2000, ' ') + "z@y.example"},
      {"blanks and CR LF",
       "Subject: a " + std::string(1500, ' ') + "\r\n" + std::string(1500, ' ') + " b"},
      {"long quoted name with blanks", "From: \"" + long_name + "\" <x@y.example>"},
      {"open quote, blanks up to the last character",
       "Subject: a \"" + std::string(1000, ' ') + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Lines lines = FoldHeaderLine(c.line);
    // Each input is longer than 998 characters, so the folding must split it even where no normal
    // break point exists.
    EXPECT_GT(lines.size(), 1u);
    std::string joined;
    for (const std::string& piece : lines) {
      EXPECT_LE(piece.size(), 998u);
      joined += piece;
    }
    // Only blanks may go (at the ends of lines); every other character stays in order.
    std::string expected = c.line, got = joined;
    // CR and LF in the value are also dropped from the expected text, since the folded lines must
    // not keep them as such.
    std::erase_if(expected, [](char ch) { return ch == ' ' || ch == '\r' || ch == '\n'; });
    std::erase_if(got, [](char ch) { return ch == ' '; });
    EXPECT_EQ(got, expected);
  }
}

TEST(HeaderFoldingTest, EncodedWordsAreNeverCut) {
  // Commas, blanks and quotes inside an encoded word are no break points.
  const std::string word = "=?UTF-8?Q?re=C3=A7u,_d\"=C3=A9,livr=C3=A9,,,a,b,c,d,e,f,g,h?=";
  const std::string line = "Subject: " + std::string(50, 'x') + " " + word + " " + word + " end";
  // The first line, "Subject: " plus 50 letters, is 59 characters, and each " word" adds 61, so
  // only the blanks before the words can break: the result is 59-, 61- and 65-character lines. A
  // cut at a comma inside the word would give shorter lines but break the word.
  const Lines lines = FoldHeaderLine(line);
  ASSERT_EQ(lines.size(), 3u) << Joined(lines);
  EXPECT_EQ(lines[1], " " + word);
  EXPECT_EQ(lines[2], " " + word + " end");
}

TEST(HeaderFoldingTest, LineBreaksInAValueNeverStartAHeader) {
  HeaderList headers;
  // CR LF, a lone LF and a lone CR all appear, each followed by text shaped like a new header.
  headers.SetValue("Subject", "Hello\r\nBcc: victim@example.net\n\r\nX-Evil: 1\rY: 2");
  // Entry 0 is the "Subject:" line itself; every later entry must be a continuation line starting
  // with a blank or a tab.
  for (size_t i = 1; i < headers.Entries().size(); ++i) {
    const std::string& line = headers.Entries()[i];
    SCOPED_TRACE(line);
    ASSERT_FALSE(line.empty());
    EXPECT_TRUE(line[0] == ' ' || line[0] == '\t');
  }
}

TEST(HeaderListTest, SetValueReplacesInPlaceAndRemovesOnEmpty) {
  HeaderList headers;
  headers.SetValue("From", "a@b.example");
  headers.SetValue("To", std::string(50, 'x') + ", " + std::string(50, 'y'));
  headers.SetValue("Date", "today");
  // Entries holds physical lines: the 106-character To header folds into two, giving four in all.
  ASSERT_EQ(headers.Entries().size(), 4u);
  // The replacement keeps the header's position between From and Date, is matched regardless of
  // case, and takes the spelling of the new call. The short value brings it back to one line.
  headers.SetValue("TO", "short@example.net");
  EXPECT_EQ(Joined(headers.Entries()), "From: a@b.example|TO: short@example.net|Date: today|");
  // An empty value removes an existing header, and does nothing for one that is absent.
  headers.SetValue("from", "");
  headers.SetValue("Cc", "");
  EXPECT_EQ(Joined(headers.Entries()), "TO: short@example.net|Date: today|");
}

TEST(EncodedWordTest, EncodesOnlyTheWordsThatNeedIt) {
  struct Case {
    std::string label, text, charset;
    char encoding;
    std::string expected;
  };
  // Only words with bytes above 0x7F are encoded, and neighbouring such words merge into one
  // encoded word with "_" for the blank. Inside a word, "=", "?" and "_" are escaped, but outside
  // one "a=b" stays. A line break becomes one blank, and CR LF before a blank vanishes. Text
  // shaped like an encoded word is encoded itself. Bytes that are not valid UTF-8 become the
  // replacement character EF BF BD, one for each bad byte.
  const std::vector<Case> cases = {
      {"plain ASCII", "Virus report", "ISO-8859-1", 'Q', "Virus report"},
      {"second word", "Hallo M\xFCller", "ISO-8859-1", 'Q', "Hallo =?ISO-8859-1?Q?M=FCller?="},
      {"adjacent words share one word", "Gr\xFC\xDF M\xFCller ok", "ISO-8859-1", 'Q',
       "=?ISO-8859-1?Q?Gr=FC=DF_M=FCller?= ok"},
      {"escapes = ? _ inside a run", "a=b \xFC?_", "ISO-8859-1", 'Q',
       "a=b =?ISO-8859-1?Q?=FC=3F=5F?="},
      {"tab inside a run", "\xFC\t\xFC", "ISO-8859-1", 'Q', "=?ISO-8859-1?Q?=FC=09=FC?="},
      {"blanks around kept", "  x \xFC  ", "ISO-8859-1", 'Q', "  x =?ISO-8859-1?Q?=FC?=  "},
      {"UTF-8",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "UTF-8", 'Q', "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?="},
      {"B encoding", "\xC4\xE3\xBA\xC3", "GB2312", 'B', "=?GB2312?B?xOO6ww==?="},
      {"line break unfolds to a blank", "Spam\r\nBcc: x", "ISO-8859-1", 'Q', "Spam Bcc: x"},
      {"a word read as an encoded word is encoded", "see =?UTF-8?Q?x?= here", "UTF-8", 'Q',
       "see =?UTF-8?Q?=3D=3FUTF-8=3FQ=3Fx=3F=3D?= here"},
      {"commas and quotes are escaped in text", "re\xE7u, \"d\xE9j\xE0\";", "ISO-8859-1", 'Q',
       "=?ISO-8859-1?Q?re=E7u=2C_=22d=E9j=E0=22;?="},
      {"fold before a blank goes", "Spam\r\n report", "ISO-8859-1", 'Q', "Spam report"},
      {"bytes that are no UTF-8 are not labelled so", "bad \xFF\xFE utf8 \xC3", "UTF-8", 'Q',
       "bad =?UTF-8?Q?=EF=BF=BD=EF=BF=BD?= utf8 =?UTF-8?Q?=EF=BF=BD?="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(EncodeHeaderText(c.text, "", c.charset, c.encoding), c.expected);
  }
}

// In a display name RFC 2047 lets only letters, digits and "!*+-/" stand in an encoded word.
TEST(EncodedWordTest, APhraseEscapesAllButLettersDigitsAndFiveMarks) {
  EXPECT_EQ(EncodeHeaderText("\xC9\"#1\";<a>(b)%&'", kPhraseReservedChars, "ISO-8859-1", 'Q'),
            "=?ISO-8859-1?Q?=C9=22=231=22=3B=3Ca=3E=28b=29=25=26=27?=");
  // The second call covers the remaining ASCII marks: of all of them only "!*+-/" stay literal,
  // and ".", ",", ":", "@" and the brackets are escaped too.
  EXPECT_EQ(EncodeHeaderText("\xC9~{|}^`$!*+-/.,:@[]\\", kPhraseReservedChars, "ISO-8859-1", 'Q'),
            "=?ISO-8859-1?Q?=C9=7E=7B=7C=7D=5E=60=24!*+-/=2E=2C=3A=40=5B=5D=5C?=");
  // In a subject they may stand as they are, but for the comma, which folding would take
  // for a break.
  EXPECT_EQ(EncodeHeaderText("\xC9~{|}^`$!*+-/.,:@[]\\", "", "ISO-8859-1", 'Q'),
            "=?ISO-8859-1?Q?=C9~{|}^`$!*+-/.=2C:@[]\\?=");
}

TEST(EncodedWordTest, AWordTooLongForAHeaderLineIsEncoded) {
  // 2000 letters with no blank cannot fit one 998-character line. The word is encoded even though
  // it is pure ASCII, because encoded words can be split where plain text cannot.
  const std::string word(2000, 'w');
  const std::string encoded = EncodeHeaderText("long " + word + " end", "", "UTF-8", 'Q');
  EXPECT_TRUE(encoded.starts_with("long =?UTF-8?Q?www")) << encoded.substr(0, 40);
  EXPECT_TRUE(encoded.ends_with("ww?= end"));
  // 900 characters still fit a header line, so the text is returned unchanged.
  const std::string just_fits(900, 'w');
  EXPECT_EQ(EncodeHeaderText(just_fits, "", "UTF-8", 'Q'), just_fits);
  HeaderList headers;
  // The split encoded words let SetValue fold the subject into lines of at most 78 characters.
  headers.SetValue("Subject", encoded);
  for (const std::string& line : headers.Entries()) EXPECT_LE(line.size(), 78u) << line;
}

// Splits an encoded header text into its encoded words.
std::vector<std::string> EncodedWords(const std::string& text) {
  std::vector<std::string> words;
  size_t pos = 0;
  // Before searching for "?=", the search skips the two '?' that end the charset and the encoding.
  // Otherwise, in "=?UTF-8?Q?=C3...", the "?=" of "Q?=C3" would end the word too early.
  while ((pos = text.find("=?", pos)) != std::string::npos) {
    const size_t end = text.find("?=", text.find('?', text.find('?', pos + 2) + 1) + 1);
    words.push_back(text.substr(pos, end + 2 - pos));
    pos = end + 2;
  }
  return words;
}

TEST(EncodedWordTest, LongRunsAreCutAt75CharactersBetweenCharacters) {
  struct Case {
    std::string label, text, charset;
    char encoding;
    size_t words;
  };
  std::string utf8_run;
  // Sixty bytes of two-byte characters; cjk_run is 80 bytes of two-byte characters.
  for (int i = 0; i < 30; ++i) utf8_run += "\xC3\xBC";
  std::string cjk_run;
  for (int i = 0; i < 40; ++i) cjk_run += "\xC4\xE3";
  const std::vector<Case> cases = {
      {"Latin-1 Q", std::string(40, '\xFC'), "ISO-8859-1", 'Q', 3},  // 19 + 19 + 2
      {"UTF-8 Q", utf8_run, "UTF-8", 'Q', 3},                        // 10 + 10 + 10
      {"GB2312 B", cjk_run, "GB2312", 'B', 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string encoded = EncodeHeaderText(c.text, "", c.charset, c.encoding);
    const std::vector<std::string> words = EncodedWords(encoded);
    EXPECT_EQ(words.size(), c.words) << encoded;
    std::string rebuilt;
    for (const std::string& word : words) {
      EXPECT_LE(word.size(), 75u);
      // The encoded text must hold the words separated by exactly CR LF and a tab, or the rebuilt
      // string will not match it.
      if (!rebuilt.empty()) rebuilt += "\r\n\t";
      rebuilt += word;
      if (c.charset == "UTF-8") {  // whole characters in every word
        // Each encoded letter is =C3 followed by =BC, so equal counts in every word show that no
        // letter was split across two words.
        size_t leads = 0, trails = 0;
        for (size_t p = 0; (p = word.find("=C3", p)) != std::string::npos; ++p) ++leads;
        for (size_t p = 0; (p = word.find("=BC", p)) != std::string::npos; ++p) ++trails;
        EXPECT_EQ(leads, trails) << word;
      }
    }
    EXPECT_EQ(rebuilt, encoded);
  }
}

TEST(EncodedWordTest, CharsetLabelNamesTheBytesOfTheLocale) {
  struct Case {
    LocaleInfo locale;
    std::string name;
    char encoding;
    std::string source;
  };
  // CP1251 is labelled windows-1251. An ASCII codeset becomes ISO-8859-1, or GB2312 for zh_CN, and
  // an empty codeset for zh_HK becomes Big5. Chinese and Korean use B even in UTF-8. Japanese is
  // always ISO-2022-JP, with source_codeset naming the locale's codeset to convert from.
  const std::vector<Case> cases = {
      {{"de", "DE", "ISO-8859-1"}, "ISO-8859-1", 'Q', ""},
      {{"", "", "ANSI_X3.4-1968"}, "ISO-8859-1", 'Q', ""},
      {{"de", "DE", "UTF-8"}, "UTF-8", 'Q', ""},
      {{"en", "US", "UTF-8"}, "UTF-8", 'Q', ""},
      {{"de", "DE", "ISO-8859-15"}, "ISO-8859-15", 'Q', ""},
      {{"ru", "RU", "CP1251"}, "windows-1251", 'Q', ""},
      {{"zh", "CN", "GB2312"}, "GB2312", 'B', ""},
      {{"zh", "CN", "ANSI_X3.4-1968"}, "GB2312", 'B', ""},
      {{"zh", "TW", "BIG5"}, "Big5", 'B', ""},
      {{"zh", "HK", ""}, "Big5", 'B', ""},
      {{"zh", "CN", "UTF-8"}, "UTF-8", 'B', ""},
      {{"ko", "KR", "EUC-KR"}, "EUC-KR", 'B', ""},
      {{"ko", "KR", "UTF-8"}, "UTF-8", 'B', ""},
      {{"ja", "JP", "SHIFT_JIS"}, "ISO-2022-JP", 'B', "SHIFT_JIS"},
      {{"ja", "JP", "UTF-8"}, "ISO-2022-JP", 'B', "UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale.language + "_" + c.locale.territory + "." + c.locale.codeset);
    const HeaderCharset charset = HeaderCharsetFor(c.locale);
    EXPECT_EQ(charset.name, c.name);
    EXPECT_EQ(charset.encoding, c.encoding);
    EXPECT_EQ(charset.source_codeset, c.source);
  }
}

TEST(LocaleInfoTest, FromNameReadsLanguageTerritoryAndCodeset) {
  struct Case {
    std::string name, codeset, language, territory, expected_codeset;
  };
  // A codeset after '.' is normalised ("utf8" becomes "UTF-8") and a modifier after '@' is
  // dropped. When the name carries no codeset, the second argument is used, and "C" has no
  // language or territory.
  const std::vector<Case> cases = {
      {"de_DE.UTF-8", "", "de", "DE", "UTF-8"},          {"de_DE.utf8", "", "de", "DE", "UTF-8"},
      {"zh_TW.Big5@stroke", "", "zh", "TW", "Big5"},     {"ja_JP", "EUC-JP", "ja", "JP", "EUC-JP"},
      {"C", "ANSI_X3.4-1968", "", "", "ANSI_X3.4-1968"}, {"C.UTF-8", "UTF-8", "", "", "UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LocaleInfo info = LocaleInfo::FromName(c.name, c.codeset);
    EXPECT_EQ(info.language, c.language);
    EXPECT_EQ(info.territory, c.territory);
    EXPECT_EQ(info.codeset, c.expected_codeset);
  }
}

TEST(EncodedWordTest, JapaneseGoesOutAsIso2022Jp) {
  // The UTF-8 and Shift_JIS cases must give the identical ISO-2022-JP word, so the text is
  // converted from source_codeset before the B encoding.
  const HeaderCharset utf8_japanese = HeaderCharsetFor({"ja", "JP", "UTF-8"});
  EXPECT_EQ(EncodeHeaderText("Re: \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "", utf8_japanese),
            "Re: =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=");
  // Shift_JIS bytes of the same three characters.
  const HeaderCharset sjis = HeaderCharsetFor({"ja", "JP", "SHIFT_JIS"});
  EXPECT_EQ(EncodeHeaderText("\x93\xFA\x96\x7B\x8C\xEA", "", sjis),
            "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=");
  // Half-width katakana have no ISO-2022-JP form: they become full-width, with the voiced
  // marks folded in.
  EXPECT_EQ(FullWidthKatakana("\xEF\xBD\xB6\xEF\xBE\x9E\xEF\xBD\xB7\xEF\xBE\x9E\xEF\xBE\x8A"
                              "\xEF\xBE\x9F \xEF\xBD\xB1"),
            "\xE3\x82\xAC\xE3\x82\xAE\xE3\x83\x91 \xE3\x82\xA2");
  // ToIso2022Jp returns an optional that has a value for half-width input, which it takes via the
  // full-width forms.
  EXPECT_TRUE(ToIso2022Jp("\xEF\xBD\xB6\xEF\xBE\x9E", "UTF-8").has_value());
  // Text that ISO-2022-JP cannot hold is labelled with the charset it is really in.
  EXPECT_EQ(EncodeHeaderText("\xC3\xBC", "", utf8_japanese), "=?UTF-8?B?w7w=?=");
}

TEST(Base64Test, EncodesWithPadding) {
  struct Case {
    std::string in, out;
  };
  // The cases cover one, two and no padding characters. The last input is built with an explicit
  // length so that its leading NUL byte counts.
  const std::vector<Case> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"user@example.net", "dXNlckBleGFtcGxlLm5ldA=="},
      {std::string("\0\xFF\xFE", 3), "AP/+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Base64Encode(c.in), c.out);
  }
}

std::tm LocalTime(int year, int month, int day, int wday, int h, int m, int s, long gmtoff) {
  // No mktime runs, so tm_wday is taken as given and not derived from the date; the caller must
  // pass the matching weekday.
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_wday = wday;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  // tm_gmtoff is in seconds east of UTC: 5*3600+1800 = 19800 gives +0530, and -(3*3600+1800) gives
  // -0330.
  t.tm_gmtoff = gmtoff;
  return t;
}

TEST(InternetDateTest, FormatsDayMonthTimeAndZone) {
  struct Case {
    std::tm local;
    std::string expected;
  };
  // The day of the month has no leading zero ("5 Dec"), while hours, minutes and seconds are
  // always two digits.
  const std::vector<Case> cases = {
      {LocalTime(2026, 12, 5, 6, 14, 3, 9, 3600), "Sat, 5 Dec 2026 14:03:09 +0100"},
      {LocalTime(2026, 1, 12, 1, 0, 0, 0, -5 * 3600), "Mon, 12 Jan 2026 00:00:00 -0500"},
      {LocalTime(2025, 6, 30, 1, 23, 59, 59, 0), "Mon, 30 Jun 2025 23:59:59 +0000"},
      {LocalTime(2024, 2, 29, 4, 9, 5, 1, 5 * 3600 + 1800), "Thu, 29 Feb 2024 09:05:01 +0530"},
      {LocalTime(2024, 3, 1, 5, 9, 5, 1, -(3 * 3600 + 1800)), "Fri, 1 Mar 2024 09:05:01 -0330"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatInternetDate(c.local), c.expected);
  }
}

TEST(InternetDateTest, ZoneComesFromTheLocalTimeOfTheProcess) {
  struct Case {
    std::string tz, expected;
  };
  // 2026-01-05 12:00:00 UTC
  const std::time_t when = 1767614400;
  const std::vector<Case> cases = {
      {"CET-1", "Mon, 5 Jan 2026 13:00:00 +0100"},
      {"EST5", "Mon, 5 Jan 2026 07:00:00 -0500"},
      {"UTC0", "Mon, 5 Jan 2026 12:00:00 +0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    // POSIX TZ reverses the sign, so "CET-1" is one hour east (+0100) and "EST5" five hours west
    // (-0500). ScopedEnv restores TZ at the end of each iteration.
    testing::ScopedEnv tz("TZ", c.tz);
    // tzset makes the C library read the new TZ before the local time is computed.
    tzset();
    EXPECT_EQ(FormatInternetDate(when), c.expected);
  }
  // Rereads the restored TZ, so later tests see the process's own zone again.
  tzset();
}

}  // namespace
}  // namespace tattlo
