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
// The address is looked for as a mail reader shows it, and masked where it stands: in any
// letter case, its local part too (mail systems deliver "User@" and "user@" to one mailbox),
// with a sub-address ("user+shop@"), quoted or with comments beside the "@"; through
// quoted-printable escapes and soft line breaks, %-escapes (twice escaped too) and HTML
// character references; inside encoded header words (a run of adjacent words joined, UTF-16
// and UTF-7 words converted), file names (RFC 2231 sections too), Base64 body parts (however
// their header is written) and Base64 runs in the text such as a link's parameter; and in
// the IDN and "xn--" forms of its domain. A part whose decoded text is masked is encoded
// anew. An address that merely contains an own one ("xuser@isp.example",
// "user@isp.example.net") is another address and stays.
//
// `own_addresses` may hold "Name <address>" forms and blanks; an entry without a local
// part and a domain is passed over.
MaskedCopy MaskOwnAddresses(std::string_view message,
                            const std::vector<std::string>& own_addresses);

// One value read from a message (a link, an address) masked the same way, for what a report
// writes outside the copy.
std::string MaskOwnAddressesInValue(std::string_view value,
                                    const std::vector<std::string>& own_addresses);

}  // namespace tattlo
