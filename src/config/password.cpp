// Password scrambling: each byte is XORed with the high byte of a 16-bit state that is
// advanced with the scrambled byte; and its hex form.
#include "config/password.h"

namespace tattlo {

namespace {

// Returns -1 for any other character, so PasswordFromHex can reject the text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The next state uses the scrambled byte, which both directions know. DecryptText therefore
// advances with its input byte and EncryptText with its output byte, and the cast keeps the
// arithmetic modulo 65536.
std::uint16_t Advance(std::uint16_t k, unsigned char scrambled) {
  return static_cast<std::uint16_t>((static_cast<unsigned>(k) + scrambled) * 27230u + 53652u);
}

}  // namespace

std::string DecryptText(std::string_view text, std::uint16_t key) {
  std::string out(text.size(), '\0');
  std::uint16_t k = key;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Only the high 8 bits of the state mask each byte.
    out[i] = static_cast<char>(c ^ (k >> 8));
    k = Advance(k, c);
  }
  return out;
}

std::string EncryptText(std::string_view text, std::uint16_t key) {
  std::string out(text.size(), '\0');
  std::uint16_t k = key;
  for (size_t i = 0; i < text.size(); ++i) {
    auto s = static_cast<unsigned char>(static_cast<unsigned char>(text[i]) ^ (k >> 8));
    out[i] = static_cast<char>(s);
    k = Advance(k, s);
  }
  return out;
}

std::string ScrambledHex(std::string_view password) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Each scrambled byte becomes two digits, high nibble first: 0xA7 gives "a7".
  for (char c : EncryptText(password, kPasswordKey)) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

std::optional<std::string> PasswordFromHex(std::string_view text) {
  // An odd length cannot be whole bytes. An empty text gives an empty password, not nothing.
  if (text.size() % 2 != 0) return std::nullopt;
  std::string scrambled;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    scrambled += static_cast<char>(high * 16 + low);
  }
  return DecryptText(scrambled, kPasswordKey);
}

}  // namespace tattlo
