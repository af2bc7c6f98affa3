// Text conventions shared by every part of the program.
#include "text/text.h"

#include <algorithm>
#include <utility>

namespace tattlo {

namespace {
// The byte is compared as unsigned, so bytes 128 and up, UTF-8 included, are never trimmed.
bool IsTrimmable(char c) { return static_cast<unsigned char>(c) <= 32; }
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string Trimmed(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsTrimmable(text[begin])) ++begin;
  while (end > begin && IsTrimmable(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string LowerCased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

std::string UpperCased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool Contains(std::string_view haystack, std::string_view needle) {
  // The empty needle is ruled out by hand, because find would report it at position 0.
  return !needle.empty() && haystack.find(needle) != std::string_view::npos;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool LineReader::Next(std::string_view& line) {
  if (pos_ >= text_.size()) return false;
  const size_t end = text_.find_first_of("\r\n", pos_);
  if (end == std::string_view::npos) {
    line = text_.substr(pos_);
    pos_ = text_.size();
    return true;
  }
  line = text_.substr(pos_, end - pos_);
  // "a\r\nb" gives "a" and "b", "a\n\rb" gives "a", "" and "b", and "x\n" gives only "x" because
  // pos_ then equals the size.
  pos_ = end + (text_[end] == '\r' && end + 1 < text_.size() && text_[end + 1] == '\n' ? 2 : 1);
  return true;
}

Lines SplitLines(std::string_view text) {
  // Counted first, so a text of many short lines pays for no spare capacity.
  size_t count = 0;
  std::string_view line;
  for (LineReader reader(text); reader.Next(line);) ++count;
  Lines lines;
  lines.reserve(count);
  for (LineReader reader(text); reader.Next(line);) lines.emplace_back(line);
  return lines;
}

std::string ListText(const Lines& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

std::string ListTextOf(std::string_view text) {
  size_t size = 0;
  std::string_view line;
  // Each line and its CR LF are counted first so that the output is allocated once.
  for (LineReader reader(text); reader.Next(line);) size += line.size() + 2;
  std::string out;
  out.reserve(size);
  for (LineReader reader(text); reader.Next(line);) {
    out += line;
    out += "\r\n";
  }
  return out;
}

bool IsBlank(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 32) return false;
  }
  return true;
}

// GetField("a,\"b,c\",d", ',', 1) passes the first comma and collects "b,c" with its quotes,
// because the quoted comma does not end the field; then the outer quotes are stripped.
std::string GetField(std::string_view text, char delimiter, int n) {
  size_t pos = 0;
  // Skip phase: step over n unquoted delimiters.
  int count = 0;
  bool quoted = false;
  while (pos < text.size() && count < n) {
    if (text[pos] == '"') {
      // A doubled quote moves past its first quote, so the pair never toggles the quote state.
      if (pos + 1 < text.size() && text[pos + 1] == '"') {
        ++pos;  // a doubled quote is one literal quote
      } else {
        quoted = !quoted;
      }
    }
    if (text[pos] == delimiter && !quoted) ++count;
    ++pos;
  }
  // With fewer than n delimiters the field does not exist, and the result is empty.
  if (count < n) return std::string();

  // Collect phase, with a fresh quote state.
  std::string field;
  quoted = false;
  while (pos < text.size() && (text[pos] != delimiter || quoted)) {
    if (text[pos] == '"') {
      // While collecting, the first quote of a pair is skipped and the second appended, so ""
      // inside a field leaves one quote.
      if (pos + 1 < text.size() && text[pos + 1] == '"') {
        ++pos;
      } else {
        quoted = !quoted;
      }
    }
    field += text[pos];
    ++pos;
  }
  // Only a field that starts and ends with a quote loses them; a field of a single quote becomes
  // empty.
  if (!field.empty() && field.front() == '"' && field.back() == '"') {
    field = field.size() >= 2 ? field.substr(1, field.size() - 2) : std::string();
  }
  return Trimmed(field);
}

std::string JoinList(const std::string& first, std::string_view separator,
                     const std::string& second) {
  if (!first.empty() && !second.empty()) return first + std::string(separator) + second;
  return first + second;
}

bool IsIPAddress(std::string_view text) {
  int runs = 0;
  size_t run_length = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      ++run_length;
    } else if (c == '.') {
      if (run_length == 0) return false;
      ++runs;
      run_length = 0;
    } else {
      return false;
    }
  }
  if (run_length == 0) return false;
  return runs + 1 == 4;
}

// i must be below text.size(), because the byte at i is read before any bounds check.
size_t Utf8SequenceAt(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 could only start overlong two-byte forms, so two-byte leads begin at C2.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    // The narrowed second-byte range rules out overlong three-byte forms after E0 and surrogates
    // after ED, so ED A0 80 gives 0; after F0 and F4 it rules out overlong four-byte forms and
    // values past U+10FFFF.
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceAt(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is replaced before trying again, so a cut-off "\xE2\x82" becomes two
      // replacement characters.
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Clearing bit 0x20 turns a-f into A-F, so 'b' becomes 'B' and gives 11; the result has meaning
  // only for bytes that IsHexDigit accepts.
  return (c & ~0x20) - 'A' + 10;
}

Lines WrappedWords(std::string_view text, size_t width) {
  Lines lines;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    // After the last blank, find gives npos and it is clamped to the size; at = end + 1 then
    // passes the size, so a trailing blank adds no word.
    const size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, end - at);
    // For "ab cd ef" at width 5, "cd" fits exactly (2 + 1 + 2 = 5) and "ef" would make 8, so the
    // lines are "ab cd" and "ef". A longer word goes onto an empty line whole.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(std::move(line));
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    at = end + 1;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace tattlo
