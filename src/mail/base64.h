// Base64 (RFC 2045) with the standard alphabet and "=" padding, without line breaks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tattlo {

std::string Base64Encode(std::string_view bytes);

// Appends the encoding of the bytes to out (no allocation when out has room).
void AppendBase64(std::string& out, std::string_view bytes);

// The bytes of a Base64 text without line breaks; nothing when it is not whole Base64 (a
// length that is not a multiple of four, a byte outside the alphabet, padding inside).
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace tattlo
