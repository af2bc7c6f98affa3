// The text conventions every part of the program follows: trimming, case, lines, lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tattlo {

using Lines = std::vector<std::string>;

// Without leading and trailing bytes 0..32 (blank and every control character).
std::string Trimmed(std::string_view text);

// An ASCII letter or digit, whatever the locale.
bool IsAsciiAlnum(char c);
// 0-9, a-f, A-F.
bool IsHexDigit(char c);
// The value of a digit IsHexDigit accepts.
int HexValue(char c);

// The text's words (split at single blanks) in lines of at most `width` bytes; a longer word
// stands on a line of its own.
Lines WrappedWords(std::string_view text, size_t width);

// Only A..Z become a..z; every other byte stays.
std::string LowerCased(std::string_view text);

// Only a..z become A..Z.
std::string UpperCased(std::string_view text);

// Case-sensitive substring test; an empty needle is never contained.
bool Contains(std::string_view haystack, std::string_view needle);

// Reads the lines of a text one at a time, split as SplitLines splits them, as views into
// the text: a long text costs nothing per line.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  // The next line, without its line break; false after the last.
  bool Next(std::string_view& line);

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Splits at CR LF, lone CR and lone LF; a final line break adds no empty line.
Lines SplitLines(std::string_view text);

// Every line followed by CR LF.
std::string ListText(const Lines& lines);

// The list text of the lines of a text: ListText(SplitLines(text)) without the lines.
std::string ListTextOf(std::string_view text);

// True when the text has nothing but bytes 0..32 (Trimmed would make it empty).
bool IsBlank(std::string_view text);

// The n-th field (from 0) of a delimited text whose double quotes protect delimiters.
std::string GetField(std::string_view text, char delimiter, int n);

// first + separator + second when both are non-empty, else whichever is non-empty.
std::string JoinList(const std::string& first, std::string_view separator,
                     const std::string& second);

// Exactly four non-empty runs of decimal digits separated by single dots.
bool IsIPAddress(std::string_view text);

// Case-insensitive ASCII comparison of equality.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// The length of the valid UTF-8 sequence at `i`, or 0 when the byte there starts none
// (overlong forms, surrogates and values past U+10FFFF are not valid).
size_t Utf8SequenceAt(std::string_view text, size_t i);

// The text with U+FFFD, the replacement character, in place of each byte that starts no
// valid UTF-8 sequence.
std::string ValidUtf8(std::string_view text);

}  // namespace tattlo
