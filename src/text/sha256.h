// SHA-256 of a text, for recognising a message reported before. Written here so that
// hashing a message never loads the TLS module.
#pragma once

#include <string>
#include <string_view>

namespace tattlo {

// The digest of `data` in lower-case hex (64 characters).
std::string Sha256Hex(std::string_view data);

}  // namespace tattlo
