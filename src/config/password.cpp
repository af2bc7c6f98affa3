// Password scrambling: each byte is XORed with the high byte of a 16-bit state that is
// advanced with the scrambled byte.
#include "config/password.h"

namespace tattlo {

namespace {
std::uint16_t Advance(std::uint16_t k, unsigned char scrambled) {
  return static_cast<std::uint16_t>((static_cast<unsigned>(k) + scrambled) * 27230u + 53652u);
}
}  // namespace

std::string DecryptText(std::string_view text, std::uint16_t key) {
  std::string out(text.size(), '\0');
  std::uint16_t k = key;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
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

}  // namespace tattlo
