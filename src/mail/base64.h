// Base64 (RFC 2045) with the standard alphabet and "=" padding, without line breaks.
#pragma once

#include <string>
#include <string_view>

namespace tattlo {

std::string Base64Encode(std::string_view bytes);

// Appends the encoding of the bytes to out (no allocation when out has room).
void AppendBase64(std::string& out, std::string_view bytes);

}  // namespace tattlo
