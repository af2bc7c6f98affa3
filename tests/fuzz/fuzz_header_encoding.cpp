// Header text through the encoder and the folding: no line holds a line break or passes
// 998 characters, and the header decodes back to its text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "mail/header_encoding.h"
#include "mail/header_list.h"
#include "text/text.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The bytes of one encoded word ("=?cs?X?text?="), or false when it is none.
bool DecodeWord(std::string_view word, std::string& out) {
  if (word.size() < 8 || !word.starts_with("=?") || !word.ends_with("?=")) return false;
  const std::size_t q1 = word.find('?', 2);
  if (q1 == std::string_view::npos || q1 + 3 > word.size() || word[q1 + 2] != '?') return false;
  const char encoding = word[q1 + 1];
  const std::string_view text = word.substr(q1 + 3, word.size() - q1 - 5);
  if (encoding == 'Q') {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '_') {
        out += ' ';
      } else if (text[i] == '=') {
        if (i + 2 >= text.size()) return false;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
      } else {
        out += text[i];
      }
    }
    return true;
  }
  if (encoding != 'B') return false;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const int value = Base64Value(c);
    if (value < 0) return false;
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return true;
}

// The header's text as a reader sees it: lines joined, encoded words decoded, white space
// between adjacent encoded words dropped.
std::string Decoded(const std::string& value) {
  std::string out;
  std::string pending_white;
  bool after_encoded = false;
  std::size_t pos = 0;
  while (pos < value.size()) {
    const std::size_t begin = value.find_first_not_of(" \t", pos);
    if (begin == std::string::npos) {
      out += value.substr(pos);
      break;
    }
    std::size_t end = value.find_first_of(" \t", begin);
    if (end == std::string::npos) end = value.size();
    const std::string white = value.substr(pos, begin - pos);
    std::string word_bytes;
    const bool encoded = DecodeWord(std::string_view(value).substr(begin, end - begin), word_bytes);
    if (!(encoded && after_encoded)) out += white;
    out += encoded ? word_bytes : value.substr(begin, end - begin);
    after_encoded = encoded;
    pos = end;
  }
  return out;
}

std::string WithoutWhiteSpace(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tattlo;
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool phrase = (mode & 1) != 0;
  const char* charset = (mode & 2) ? "UTF-8" : "ISO-8859-1";
  const char encoding = (mode & 4) ? 'B' : 'Q';
  const std::string encoded =
      EncodeHeaderText(text, phrase ? kPhraseReservedChars : "", charset, encoding);
  HeaderList headers;
  headers.SetValue("Subject", encoded);
  std::string joined;
  for (const std::string& line : headers.Entries()) {
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(line.size() <= 998);
    joined += line;
  }
  if (joined.empty()) return 0;  // an empty value writes no header
  FUZZ_CHECK(joined.starts_with("Subject:"));
  // Folding only adds blanks; line breaks in the text became blanks. Words labelled UTF-8
  // hold UTF-8: bytes of the text that are none come back as U+FFFD.
  const std::string expected = (mode & 2) ? ValidUtf8(text) : std::string(text);
  FUZZ_CHECK(WithoutWhiteSpace(Decoded(joined.substr(8))) == WithoutWhiteSpace(expected));
  return 0;
}
