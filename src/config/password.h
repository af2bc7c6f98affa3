// The descrambler of the stored mail password, the scrambler that makes its input, and the
// hex form that lets a settings file hold every scrambled password.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tattlo {

inline constexpr std::uint16_t kPasswordKey = 609;

std::string DecryptText(std::string_view text, std::uint16_t key);

// The inverse of DecryptText: DecryptText(EncryptText(p, k), k) == p for every byte.
std::string EncryptText(std::string_view text, std::uint16_t key);

// The password scrambled with kPasswordKey, two lowercase hex digits per scrambled byte:
// unlike the raw scrambled bytes (which may hold line breaks, NULs, blanks at the ends or
// quotes) every password has a form a settings file can hold.
std::string ScrambledHex(std::string_view password);

// The password of a ScrambledHex text (digits of either case); nothing when the text is not
// an even number of hex digits.
std::optional<std::string> PasswordFromHex(std::string_view text);

}  // namespace tattlo
