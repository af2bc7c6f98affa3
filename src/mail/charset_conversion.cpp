// Charset conversion through iconv, with the half-width katakana folding that ISO-2022-JP
// needs (it has no half-width kana).
#include "mail/charset_conversion.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

#include "text/text.h"

namespace tattlo {

namespace {

class Iconv {
 public:
  // iconv_open takes the target first, then the source. When it fails, it returns (iconv_t)-1,
  // which Valid tests for.
  Iconv(const std::string& from, const std::string& to)
      : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Iconv() {
    if (Valid()) iconv_close(cd_);
  }
  // Copying is deleted so that only one owner closes the descriptor.
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Only ASCII letters change, which is enough to compare charset names without regard to case.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Full-width forms of U+FF61..U+FF9F, in order.
constexpr uint16_t kFullWidth[] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9,
    0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB,
    0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1,
    0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5,
    0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4, 0x30E6, 0x30E8, 0x30E9,
    0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C};

bool TakesVoicedMark(uint32_t kana) {
  if (kana == 0x30A6) return true;  // U becomes VU
  // From U+30AB to U+30C2, every other code point takes the mark. The voiced form is the next code
  // point, so U+30AB followed by the mark becomes U+30AC.
  if (kana >= 0x30AB && kana <= 0x30C2) return (kana - 0x30AB) % 2 == 0;
  if (kana >= 0x30C4 && kana <= 0x30C8) return (kana - 0x30C4) % 2 == 0;
  // Only every third code point from U+30CF to U+30DB takes the mark. The same kana take the
  // semi-voiced mark, with the form two code points on.
  return kana >= 0x30CF && kana <= 0x30DB && (kana - 0x30CF) % 3 == 0;
}

bool TakesSemiVoicedMark(uint32_t kana) {
  return kana >= 0x30CF && kana <= 0x30DB && (kana - 0x30CF) % 3 == 0;
}

// The half-width kana U+FF61..U+FF9F at pos (three bytes EF BD/BE xx), or 0.
uint32_t HalfWidthKanaAt(std::string_view s, size_t pos) {
  // The position needs three bytes that start with 0xEF.
  if (pos + 2 >= s.size() || static_cast<uint8_t>(s[pos]) != 0xEF) return 0;
  // This decodes a three-byte UTF-8 sequence: 4 bits from the lead byte and 6 bits from each
  // following byte.
  const uint32_t code = ((static_cast<uint8_t>(s[pos]) & 0x0F) << 12) |
                        ((static_cast<uint8_t>(s[pos + 1]) & 0x3F) << 6) |
                        (static_cast<uint8_t>(s[pos + 2]) & 0x3F);
  return (code >= 0xFF61 && code <= 0xFF9F) ? code : 0;
}

// The name must already be upper-cased, as the result of Upper is.
bool IsMultiByteCharset(const std::string& upper) {
  return upper.starts_with("GB") || upper.starts_with("BIG5") || upper.starts_with("EUC") ||
         upper == "CP936" || upper == "CP949" || upper == "CP950" || upper == "UHC";
}

bool IsShiftJis(const std::string& upper) {
  return upper == "SHIFT_JIS" || upper == "SHIFT-JIS" || upper == "SJIS" || upper == "CP932" ||
         upper == "WINDOWS-31J";
}

}  // namespace

void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    // Example: U+30AC gives E3 82 AC.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::optional<std::string> ConvertCharset(std::string_view bytes, const std::string& from,
                                          const std::string& to) {
  Iconv cd(from, to);
  if (!cd.Valid()) return std::nullopt;
  // The first guess allows four output bytes per input byte; an E2BIG answer below doubles the
  // buffer.
  std::string out(bytes.size() * 4 + 16, '\0');
  // iconv's signature takes a non-const char** for the input.
  char* in_ptr = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  while (true) {
    // Once the input is used up, a call with null input makes iconv write what is needed to return
    // to its initial shift state, for ISO-2022-JP the switch back to ASCII.
    const size_t result = in_left == 0 ? iconv(cd.Get(), nullptr, nullptr, &out_ptr, &out_left)
                                       : iconv(cd.Get(), &in_ptr, &in_left, &out_ptr, &out_left);
    if (result != static_cast<size_t>(-1)) {
      // The first success converts the input. Clearing in_ptr allows exactly one flush round,
      // after which the loop ends.
      if (in_left == 0 && in_ptr != nullptr) {
        in_ptr = nullptr;  // one more round writes the shift back to the initial state
        continue;
      }
      break;
    }
    // Any other error (an invalid or unconvertible sequence, or a sequence cut short at the end)
    // makes the whole conversion fail.
    if (errno != E2BIG) return std::nullopt;
    const size_t used = out.size() - out_left;
    out.resize(out.size() * 2);
    // The resize may move the data, so the write pointer is rebuilt from the count of bytes
    // already written.
    out_ptr = out.data() + used;
    out_left = out.size() - used;
  }
  out.resize(out.size() - out_left);
  return out;
}

std::string FullWidthKatakana(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // When a mark follows a kana, this value is what lets the loop replace the kana it just wrote.
  uint32_t previous = 0;  // the full-width kana just written, 0 for anything else
  size_t pos = 0;
  while (pos < utf8.size()) {
    const uint32_t half = HalfWidthKanaAt(utf8, pos);
    if (half == 0) {
      // Bytes that are not half-width kana pass through one at a time, and each one resets
      // previous.
      out += utf8[pos++];
      previous = 0;
      continue;
    }
    pos += 3;
    if (half == 0xFF9E && previous != 0 && TakesVoicedMark(previous)) {
      // Every full-width kana written here took three UTF-8 bytes, so the resize removes it before
      // the voiced form is appended. U+30A6 is an exception: it gets its own voiced form, U+30F4.
      out.resize(out.size() - 3);
      AppendUtf8(out, previous == 0x30A6 ? 0x30F4 : previous + 1);
      previous = 0;
      continue;
    }
    if (half == 0xFF9F && previous != 0 && TakesSemiVoicedMark(previous)) {
      out.resize(out.size() - 3);
      AppendUtf8(out, previous + 2);
      previous = 0;
      continue;
    }
    // HalfWidthKanaAt only returns U+FF61 to U+FF9F, so the index lies between 0 and 62.
    previous = kFullWidth[half - 0xFF61];
    AppendUtf8(out, previous);
  }
  return out;
}

std::optional<std::string> ToIso2022Jp(std::string_view bytes, const std::string& codeset) {
  std::optional<std::string> utf8 = ConvertCharset(bytes, codeset, "UTF-8");
  if (!utf8) return std::nullopt;
  // The half-width kana are folded first, because ISO-2022-JP has no half-width forms.
  return ConvertCharset(FullWidthKatakana(*utf8), "UTF-8", "ISO-2022-JP");
}

size_t CharLength(std::string_view bytes, size_t pos, const std::string& charset) {
  const size_t left = bytes.size() - pos;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[pos + i]); };
  const uint8_t lead = byte(0);
  // Precondition: pos < bytes.size(). ASCII bytes, and a last byte, always count as one.
  if (lead < 0x80 || left < 2) return 1;
  const std::string upper = Upper(charset);
  if (upper == "UTF-8") {
    const size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xC2 && lead <= 0xDF ? 2
                                                         : 1;
    // A sequence that is cut short, or has a bad continuation byte, counts as one byte, so callers
    // still move forward.
    if (length > left) return 1;
    for (size_t i = 1; i < length; ++i) {
      if ((byte(i) & 0xC0) != 0x80) return 1;
    }
    return length;
  }
  if (IsShiftJis(upper)) {
    return (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC) ? 2 : 1;
  }
  if (IsMultiByteCharset(upper)) {
    // A GB18030 second byte from 0x30 to 0x39 marks a four-byte character.
    if (upper == "GB18030" && left >= 4 && byte(1) >= 0x30 && byte(1) <= 0x39) return 4;
    // In EUC-JP, the lead byte 0x8F starts a three-byte character.
    if (upper == "EUC-JP" && lead == 0x8F) return left >= 3 ? 3 : 1;
    return lead >= 0x81 && lead != 0xFF ? 2 : 1;
  }
  return 1;
}

}  // namespace tattlo
