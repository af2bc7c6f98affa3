// The reporter's own addresses masked in the copy of a message that goes to an abuse desk,
// so that the spammer does not learn from the report which address is read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tattlo {

struct MaskedCopy {
  std::string text;
  bool masked = false;  // some byte differs from the message
};

// The message with each own address replaced by "x@" and the domain as the message writes
// it, and an own local part named alone, or with another domain, in the "for" clause of a
// Received header replaced by "x". Everything else stays as it was, byte for byte: line
// ends, the relays' names and addresses, 8-bit text.
//
// An address matches in any letter case, its local part too: mail systems deliver
// "User@" and "user@" to one mailbox, and a spammer's list may carry either. It matches
// bare, in angle brackets, in display names, with "@" written "%40" (links) or "=40"
// (quoted-printable text), inside encoded header words and inside Base64 body parts.
// An address that merely contains an own one ("xuser@isp.example", "user@isp.example.net")
// is another address and stays.
//
// `own_addresses` may hold "Name <address>" forms and blanks; an entry without a local
// part and a domain is passed over.
MaskedCopy MaskOwnAddresses(std::string_view message,
                            const std::vector<std::string>& own_addresses);

}  // namespace tattlo
