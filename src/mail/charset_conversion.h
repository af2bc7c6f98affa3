// Converting text between charsets (iconv), and the Japanese mail charset ISO-2022-JP.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tattlo {

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void AppendUtf8(std::string& out, std::uint32_t code);

// The bytes converted from one charset to another; nothing when a byte sequence is invalid
// in the source or has no form in the target.
std::optional<std::string> ConvertCharset(std::string_view bytes, const std::string& from,
                                          const std::string& to);

// Half-width katakana (U+FF61..U+FF9F) replaced by their full-width forms, a following
// half-width voiced or semi-voiced mark folded into the kana before it.
std::string FullWidthKatakana(std::string_view utf8);

// Text of the given codeset as ISO-2022-JP (ending in ASCII mode); nothing when it cannot
// be expressed there.
std::optional<std::string> ToIso2022Jp(std::string_view bytes, const std::string& codeset);

// The length in bytes of the character that starts at pos, by the charset's byte rules
// (1 for single-byte charsets and for bytes that start no valid sequence).
size_t CharLength(std::string_view bytes, size_t pos, const std::string& charset);

}  // namespace tattlo
