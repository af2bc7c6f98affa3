// IMAP folder names on the wire: the modified UTF-7 of RFC 3501 (5.1.3). The program names
// folders in UTF-8 ("Späm", "Courrier indésirable"); the server lists and takes them as
// "Sp&AOQ-m".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tattlo {

// The wire form of a UTF-8 name: printable ASCII as it is, "&" as "&-", every other run of
// characters as "&" + modified Base64 of its UTF-16 + "-". Bytes that are no UTF-8 stand for
// U+FFFD.
std::string ImapUtf7Encode(std::string_view utf8);

// The UTF-8 name of a wire form; nothing when it is no modified UTF-7 (the caller keeps the
// name as the server gave it).
std::optional<std::string> ImapUtf7Decode(std::string_view wire);

}  // namespace tattlo
