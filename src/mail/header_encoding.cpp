// Encoded words for non-ASCII header text, after RFC 2047.
#include "mail/header_encoding.h"

#include <cstdint>
#include <optional>

#include "mail/base64.h"
#include "mail/charset_conversion.h"
#include "text/text.h"

namespace tattlo {

namespace {

// An encoded word is at most this long, "=?" and "?=" included.
constexpr size_t kMaxEncodedWord = 75;
// A plain word longer than this could not stand on a header line of at most 998 characters
// with the header's name.
constexpr size_t kLongestPlainWord = 900;

bool IsAsciiCodeset(const std::string& codeset) {
  const std::string lower = LowerCased(codeset);
  return lower.empty() || lower == "ansi_x3.4-1968" || lower == "ascii" || lower == "us-ascii" ||
         lower == "posix";
}

// The MIME name of a codeset as nl_langinfo spells it.
std::string MimeName(const std::string& codeset) {
  const std::string lower = LowerCased(codeset);
  if (lower.starts_with("cp") && lower.size() > 2 &&
      lower.find_first_not_of("0123456789", 2) == std::string::npos) {
    return "windows-" + lower.substr(2);
  }
  if (lower == "big5") return "Big5";
  if (lower == "big5-hkscs") return "Big5-HKSCS";
  return codeset;
}

bool IsWhite(char c) { return c == ' ' || c == '\t'; }

// A header value cannot hold a line break: a break before a blank or tab is a fold and
// goes away, any other becomes one blank.
std::string Unfolded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\r' && text[i] != '\n') {
      out += text[i++];
      continue;
    }
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
    if (i < text.size() && !IsWhite(text[i])) out += ' ';
  }
  return out;
}

class RunEncoder {
 public:
  RunEncoder(std::string label, char encoding, std::string reserved)
      : label_(std::move(label)), encoding_(encoding), reserved_(std::move(reserved)) {}

  // In a phrase (a display name, given with its specials) an encoded word may hold only
  // letters, digits and "!*+-/" as they are; in other text anything printable but "=?_".
  // The comma and the double quote are escaped in both: header folding takes them for a
  // break and a quoted string, and must never cut an encoded word.
  bool MustEscape(uint8_t c) const {
    if (!reserved_.empty()) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '!' || c == '*' || c == '+' || c == '-' ||
                         c == '/';
      return !plain;
    }
    return c < 32 || c >= 127 || c == '=' || c == '?' || c == '_' || c == ',' || c == '"';
  }

  std::string Encode(std::string_view bytes) const {
    if (encoding_ == 'B') return Base64Encode(bytes);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : bytes) {
      const auto c = static_cast<uint8_t>(ch);
      if (c == ' ') {
        out += '_';
      } else if (MustEscape(c)) {
        out += '=';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += ch;
      }
    }
    return out;
  }

  std::string Opening() const { return "=?" + label_ + "?" + encoding_ + "?"; }

 private:
  std::string label_;
  char encoding_;
  std::string reserved_;
};

// Writes the run as encoded words of at most 75 characters, each holding whole characters
// of `units` (in `units_charset`); `convert` turns a piece into the labelled charset.
template <typename Convert>
std::string EncodeRun(std::string_view units, const std::string& units_charset,
                      const RunEncoder& encoder, Convert convert) {
  const std::string opening = encoder.Opening();
  std::string out;
  size_t pos = 0;
  while (pos < units.size()) {
    size_t end = pos;
    std::string encoded;
    while (end < units.size()) {
      const size_t next = end + CharLength(units, end, units_charset);
      std::string candidate = encoder.Encode(convert(units.substr(pos, next - pos)));
      if (end > pos && opening.size() + 2 + candidate.size() > kMaxEncodedWord) break;
      encoded = std::move(candidate);
      end = next;
    }
    if (!out.empty()) out += "?=\r\n\t";
    out += opening;
    out += encoded;
    pos = end;
  }
  if (!out.empty()) out += "?=";
  return out;
}

std::string EncodeRunFor(std::string_view run, const HeaderCharset& charset,
                         std::string_view reserved) {
  const auto same = [](std::string_view piece) { return std::string(piece); };
  if (charset.source_codeset.empty()) {
    // Words labelled UTF-8 hold UTF-8: bytes that are none (a subject in another charset,
    // or cut inside a character) become U+FFFD, as a reader would show them.
    if (EqualsIgnoringCase(charset.name, "UTF-8")) {
      const std::string valid = ValidUtf8(run);
      return EncodeRun(valid, charset.name,
                       RunEncoder(charset.name, charset.encoding, std::string(reserved)), same);
    }
    return EncodeRun(run, charset.name,
                     RunEncoder(charset.name, charset.encoding, std::string(reserved)), same);
  }
  // Japanese: every encoded word is converted on its own, so each one starts and ends in
  // ASCII mode. Text that ISO-2022-JP cannot hold goes out as UTF-8, labelled so.
  std::optional<std::string> utf8 = ConvertCharset(run, charset.source_codeset, "UTF-8");
  if (!utf8) {
    const std::string label = MimeName(charset.source_codeset);
    return EncodeRun(run, charset.source_codeset, RunEncoder(label, 'B', std::string(reserved)),
                     same);
  }
  const std::string folded = FullWidthKatakana(*utf8);
  if (!ConvertCharset(folded, "UTF-8", "ISO-2022-JP")) {
    return EncodeRun(folded, "UTF-8", RunEncoder("UTF-8", 'B', std::string(reserved)), same);
  }
  return EncodeRun(folded, "UTF-8", RunEncoder(charset.name, 'B', std::string(reserved)),
                   [](std::string_view piece) {
                     return ConvertCharset(piece, "UTF-8", "ISO-2022-JP").value_or("");
                   });
}

}  // namespace

HeaderCharset HeaderCharsetFor(const LocaleInfo& locale) {
  const bool ascii = IsAsciiCodeset(locale.codeset);
  const std::string& language = locale.language;
  if (language == "ja") {
    if (EqualsIgnoringCase(locale.codeset, "ISO-2022-JP")) return {"ISO-2022-JP", 'B', ""};
    return {"ISO-2022-JP", 'B', ascii ? "SHIFT_JIS" : locale.codeset};
  }
  if (language == "zh") {
    if (!ascii) return {MimeName(locale.codeset), 'B', ""};
    const bool simplified = locale.territory == "CN" || locale.territory == "SG";
    return {simplified ? "GB2312" : "Big5", 'B', ""};
  }
  if (language == "ko") return {ascii ? "EUC-KR" : MimeName(locale.codeset), 'B', ""};
  return {ascii ? "ISO-8859-1" : MimeName(locale.codeset), 'Q', ""};
}

std::string EncodeHeaderText(std::string_view text, std::string_view reserved,
                             const HeaderCharset& charset) {
  const std::string unfolded = Unfolded(text);
  const auto needs_encoding = [&](std::string_view word) {
    for (char ch : word) {
      const auto c = static_cast<uint8_t>(ch);
      if (c < 32 || c >= 127 || reserved.find(ch) != std::string_view::npos) return true;
    }
    // A word too long for any header line goes out as encoded words, which can be folded;
    // so does a word that a reader would take for an encoded word and decode.
    return word.size() > kLongestPlainWord || word.find("=?") != std::string_view::npos;
  };

  std::string out;
  const std::string_view s = unfolded;
  size_t pos = 0;
  bool run_open = false;
  size_t run_begin = 0;
  size_t run_end = 0;
  while (pos < s.size()) {
    const size_t word_begin = s.find_first_not_of(" \t", pos);
    if (word_begin == std::string_view::npos) break;
    size_t word_end = s.find_first_of(" \t", word_begin);
    if (word_end == std::string_view::npos) word_end = s.size();
    const std::string_view white = s.substr(pos, word_begin - pos);
    const std::string_view word = s.substr(word_begin, word_end - word_begin);
    if (needs_encoding(word)) {
      if (!run_open) {
        out += white;
        run_begin = word_begin;
        run_open = true;
      }
      run_end = word_end;
    } else {
      if (run_open) {
        out += EncodeRunFor(s.substr(run_begin, run_end - run_begin), charset, reserved);
        run_open = false;
      }
      out += white;
      out += word;
    }
    pos = word_end;
  }
  if (run_open) {
    out += EncodeRunFor(s.substr(run_begin, run_end - run_begin), charset, reserved);
  }
  out += s.substr(pos);  // white space after the last word
  return out;
}

std::string EncodeHeaderText(std::string_view text, std::string_view reserved,
                             const std::string& charset, char encoding) {
  return EncodeHeaderText(text, reserved, HeaderCharset{charset, encoding, ""});
}

}  // namespace tattlo
