// Base64 for attachments, the LOGIN authentication dialogue and encoded parts of a message.
#include "mail/base64.h"

#include <cstdint>

namespace tattlo {

namespace {
// The index of each character here is its Base64 digit value, from 0 to 63; DigitValue below maps
// a character back to that index.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of one Base64 digit, or -1.
int DigitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

void AppendBase64(std::string& out, std::string_view bytes) {
  const size_t start = out.size();
  // The output grows by four characters for every started group of three bytes, padding included:
  // 5 bytes take (5 + 2) / 3 * 4 = 8 characters.
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* dst = out.data() + start;
  const auto* src = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes give 24 bits, which are cut from the top into four 6-bit digits.
    const uint32_t group = (src[i] << 16) | (src[i + 1] << 8) | src[i + 2];
    *dst++ = kAlphabet[group >> 18];
    *dst++ = kAlphabet[(group >> 12) & 63];
    *dst++ = kAlphabet[(group >> 6) & 63];
    *dst++ = kAlphabet[group & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing low bytes count as zero. For "Ma" the group is 0x4D6100, the digits are 19, 22 and
    // 4, and the output is "TWE=". A single byte leaves two "=".
    const uint32_t group = (src[i] << 16) | (rest == 2 ? src[i + 1] << 8 : 0);
    *dst++ = kAlphabet[group >> 18];
    *dst++ = kAlphabet[(group >> 12) & 63];
    *dst++ = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    *dst++ = '=';
  }
}

std::optional<std::string> Base64Decode(std::string_view text) {
  // Decoding works on whole groups of four, so a length of 0 gives an empty result and a length of
  // 5 gives nothing.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts only in the last group: "xyz=" gives 1 and "xy==" gives 2. A "=" anywhere
    // else reaches DigitValue, which returns -1.
    const size_t padding =
        last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Padded positions add zero bits, so the group still has 24 bits.
      const int value = k < 4 - padding ? DigitValue(text[i + k]) : 0;
      if (value < 0) return std::nullopt;
      group = (group << 6) | static_cast<uint32_t>(value);
    }
    out += static_cast<char>(group >> 16);
    // Each padding character drops one byte from the end, so "TWE=" (padding 1) yields just 0x4D
    // 0x61.
    if (padding < 2) out += static_cast<char>((group >> 8) & 0xff);
    if (padding < 1) out += static_cast<char>(group & 0xff);
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  AppendBase64(out, bytes);
  return out;
}

}  // namespace tattlo
