// Punycode (RFC 3492) for the labels of a domain.
#include "mail/punycode.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mail/charset_conversion.h"
#include "text/text.h"

namespace tattlo {

namespace {

// Bootstring parameters that the encoder and decoder must share; kMaxCode is the highest Unicode
// code point.
constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr uint32_t kInitialBias = 72, kInitialN = 128;
constexpr uint32_t kMaxCode = 0x10FFFF;

// Computes the next bias. Delta is scaled down, by kDamp after a label's first insertion and
// halved after later ones, and grows by delta/points. Each division by 35 while it exceeds 455
// adds 36. Example: Adapt(100, 1, true) gives delta 0, so the bias is 0.
uint32_t Adapt(uint32_t delta, uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// Maps digit values 0..25 to 'a'..'z' and 26..35 to '0'..'9'; for example, 27 becomes '1'.
char Digit(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); }

// Accepts either case. The -1 result makes Decode fail.
int DigitValue(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '0' && c <= '9') return c - '0' + 26;
  return -1;
}

// Decodes UTF-8, taking the sequence length (1 to 4) from the lead byte. A bad lead byte, a
// truncated sequence or a bad continuation byte yields nullopt. Example: C3 A9 gives n=2, then
// 0xC3&0x1F=3, then (3<<6)|0x29=0xE9.
std::optional<std::vector<uint32_t>> CodePoints(std::string_view utf8) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > utf8.size()) return std::nullopt;
    uint32_t code = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(utf8[i + k]);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      code = (code << 6) | (c & 0x3F);
    }
    out.push_back(code);
    i += n;
  }
  return out;
}

// The ASCII code points are copied first, with '-' after them if there are any. Each round takes
// the smallest code point m at or above n and advances delta by (m-n)*(handled+1). It then walks
// the input, counting smaller points and emitting delta as variable-length digits at each m.
std::optional<std::string> Encode(const std::vector<uint32_t>& input) {
  std::string out;
  for (const uint32_t c : input) {
    if (c < 0x80) out += static_cast<char>(c);
  }
  const uint32_t basic = static_cast<uint32_t>(out.size());
  if (basic > 0) out += '-';
  uint32_t n = kInitialN, delta = 0, bias = kInitialBias, handled = basic;
  while (handled < input.size()) {
    uint32_t m = kMaxCode + 1;
    for (const uint32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    // Checks in 64 bits before adding, so the 32-bit delta cannot overflow.
    if (static_cast<uint64_t>(m - n) * (handled + 1) + delta > UINT32_MAX) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (const uint32_t c : input) {
      // Delta wrapping to zero means overflow.
      if (c < n && ++delta == 0) return std::nullopt;
      if (c != n) continue;
      uint32_t q = delta;
      for (uint32_t k = kBase;; k += kBase) {
        // The threshold is bias-relative, clamped to 1..26.
        const uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
        if (q < t) break;
        out += Digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += Digit(q);
      bias = Adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    // Moves past m so the next round finds a larger code point.
    ++delta;
    ++n;
  }
  return out;
}

// Everything before the last '-' is copied as basic code points. Each following digit group is an
// integer added to i. Then n grows by i/points, and i%points is the insert position.
std::optional<std::string> Decode(std::string_view input) {
  std::vector<uint32_t> out;
  const size_t dash = input.rfind('-');
  size_t pos = 0;
  if (dash != std::string_view::npos) {
    for (const char c : input.substr(0, dash)) {
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      out.push_back(static_cast<unsigned char>(c));
    }
    pos = dash + 1;
  }
  uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  while (pos < input.size()) {
    const uint32_t old_i = i;
    uint32_t w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (pos >= input.size()) return std::nullopt;
      const int digit = DigitValue(input[pos++]);
      if (digit < 0) return std::nullopt;
      const auto d = static_cast<uint32_t>(digit);
      if (d > (UINT32_MAX - i) / w) return std::nullopt;
      i += d * w;
      const uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
      if (d < t) break;
      if (w > UINT32_MAX / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto points = static_cast<uint32_t>(out.size() + 1);
    bias = Adapt(i - old_i, points, old_i == 0);
    // Keeps n within kMaxCode, and this also catches an overflowing n.
    if (i / points > kMaxCode - n) return std::nullopt;
    n += i / points;
    i %= points;
    out.insert(out.begin() + i, n);
    ++i;
  }
  std::string utf8;
  for (const uint32_t c : out) {
    // Surrogates cannot be written as UTF-8.
    if (c > kMaxCode || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    AppendUtf8(utf8, c);
  }
  return utf8;
}

}  // namespace

// Each label is converted on its own, so a domain can mix both directions. A failing label makes
// the whole domain nullopt. So does a domain in which nothing changed.
std::optional<std::string> OtherIdnForm(std::string_view domain) {
  std::string out;
  bool changed = false;
  // The <= lets an empty domain or a trailing dot yield an empty last label. The break below ends
  // the loop.
  for (size_t start = 0; start <= domain.size();) {
    size_t end = domain.find('.', start);
    if (end == std::string_view::npos) end = domain.size();
    const std::string_view label = domain.substr(start, end - start);
    const bool ascii =
        std::all_of(label.begin(), label.end(), [](char c) { return (c & 0x80) == 0; });
    std::optional<std::string> other;
    if (!ascii) {
      const std::optional<std::vector<uint32_t>> points = CodePoints(label);
      if (!points) return std::nullopt;
      other = Encode(*points);
      if (!other) return std::nullopt;
      *other = "xn--" + *other;
    } else if (label.size() > 4 && EqualsIgnoringCase(label.substr(0, 4), "xn--")) {
      other = Decode(label.substr(4));
      if (!other) return std::nullopt;
    }
    out += other ? *other : std::string(label);
    changed = changed || other.has_value();
    if (end == domain.size()) break;
    out += '.';
    start = end + 1;
  }
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace tattlo
