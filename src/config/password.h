// The descrambler of the stored mail password, and the scrambler that makes its input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tattlo {

inline constexpr std::uint16_t kPasswordKey = 609;

std::string DecryptText(std::string_view text, std::uint16_t key);

// The inverse of DecryptText: DecryptText(EncryptText(p, k), k) == p for every byte.
std::string EncryptText(std::string_view text, std::uint16_t key);

}  // namespace tattlo
