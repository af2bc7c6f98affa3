/*
 * Converts folder names between UTF-8 and IMAP's modified UTF-7. Encoding splits the code points
 * into printable ASCII, copied as is with '&' written as "&-", and runs of all other characters,
 * which AppendShifted writes as big-endian UTF-16 in modified Base64 between '&' and '-'. Decoding
 * reverses this and gives nullopt for the whole name on the first fault: a byte that is not
 * printable, a shift with no closing '-', a character outside the alphabet, bad padding, an empty
 * shift or an unpaired surrogate.
 */
#include "mail/imap_utf7.h"

#include <cstdint>
#include <vector>

#include "mail/charset_conversion.h"
#include "text/text.h"

namespace tattlo {

namespace {

// The Base64 alphabet with ',' in place of '/'; no '=' padding is written or read, and
// AlphabetValue is its inverse.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int AlphabetValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

// The code points of valid UTF-8 text.
std::vector<std::uint32_t> CodePoints(std::string_view text) {
  // The input is assumed valid UTF-8 (ImapUtf7Encode passes it through ValidUtf8 first), so
  // continuation bytes are not checked.
  std::vector<std::uint32_t> points;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length, and the mask 0x7F >> length keeps its payload bits. For
    // example, "ä" is C3 A4: length 2, 0xC3 & 0x1F = 3, then (3 << 6) | 0x24 = 0xE4. The bound on
    // k stops at the end of truncated text.
    const int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    std::uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
    for (int k = 1; k < length && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    points.push_back(code);
    i += static_cast<size_t>(length);
  }
  return points;
}

void AppendShifted(std::string& out, const std::vector<std::uint32_t>& run) {
  std::vector<unsigned char> bytes;
  for (std::uint32_t code : run) {
    // Code points above the BMP become a surrogate pair. For example, U+1F600 less 0x10000 is
    // 0xF600, giving high 0xD800 + 0x3D = 0xD83D and low 0xDC00 + 0x200 = 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      const std::uint32_t high = 0xD800 + (code >> 10), low = 0xDC00 + (code & 0x3FF);
      for (std::uint32_t unit : {high, low}) {
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
      }
    } else {
      bytes.push_back(static_cast<unsigned char>(code >> 8));
      bytes.push_back(static_cast<unsigned char>(code & 0xFF));
    }
  }
  out += '&';
  std::uint32_t bits = 0;
  int count = 0;
  // Only the low `count` bits of `bits` are still unwritten, at most 13 at a time, so the bits
  // shifted out of the top do no harm. For example, "ä" gives the bytes 00 E4: the digits "A" and
  // "O" from the first 12 bits, and 4 bits left over.
  for (unsigned char b : bytes) {
    bits = (bits << 8) | b;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 0x3F];
    }
  }
  // Left-over bits are padded with zeros to one digit. The 4 bits of "ä" become "Q", giving
  // "&AOQ-".
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3F];
  out += '-';
}

}  // namespace

std::string ImapUtf7Encode(std::string_view utf8) {
  std::string out;
  std::vector<std::uint32_t> run;
  for (const std::uint32_t code : CodePoints(ValidUtf8(utf8))) {
    // Characters 0x20–0x7E are sent literally. Controls and everything above are shifted, and
    // consecutive ones share one shift.
    if (code >= 0x20 && code <= 0x7E) {
      if (!run.empty()) {
        AppendShifted(out, run);
        run.clear();
      }
      out += code == '&' ? std::string("&-") : std::string(1, static_cast<char>(code));
    } else {
      run.push_back(code);
    }
  }
  if (!run.empty()) AppendShifted(out, run);
  return out;
}

std::optional<std::string> ImapUtf7Decode(std::string_view wire) {
  std::string out;
  for (size_t i = 0; i < wire.size(); ++i) {
    const char c = wire[i];
    if (c != '&') {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
        return std::nullopt;
      }
      out += c;
      continue;
    }
    // A shift runs to the next '-'; without one the name is rejected.
    const size_t end = wire.find('-', i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    // "&-" is a literal '&'.
    if (end == i + 1) {
      out += '&';
      i = end;
      continue;
    }
    std::uint32_t bits = 0;
    int count = 0;
    std::vector<std::uint16_t> units;
    for (size_t k = i + 1; k < end; ++k) {
      const int value = AlphabetValue(wire[k]);
      if (value < 0) return std::nullopt;
      bits = (bits << 6) | static_cast<std::uint32_t>(value);
      count += 6;
      // Every 16 bits collected make one UTF-16 unit, read big-endian as the encoder wrote it.
      if (count >= 16) {
        count -= 16;
        units.push_back(static_cast<std::uint16_t>((bits >> count) & 0xFFFF));
      }
    }
    // Left-over bits are padding: fewer than 6 of them, all zero.
    if (count >= 6 || (bits & ((1u << count) - 1)) != 0 || units.empty()) return std::nullopt;
    for (size_t u = 0; u < units.size(); ++u) {
      std::uint32_t code = units[u];
      // A high surrogate must be followed by a low one, and a lone low surrogate is rejected. For
      // example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      if (code >= 0xD800 && code <= 0xDBFF) {
        if (u + 1 >= units.size() || units[u + 1] < 0xDC00 || units[u + 1] > 0xDFFF) {
          return std::nullopt;
        }
        code = 0x10000 + ((code - 0xD800) << 10) + (units[++u] - 0xDC00);
      } else if (code >= 0xDC00 && code <= 0xDFFF) {
        return std::nullopt;
      }
      AppendUtf8(out, code);
    }
    // Scanning resumes after the closing '-'.
    i = end;
  }
  return out;
}

}  // namespace tattlo
