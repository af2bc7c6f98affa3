// The reporter's addresses found and masked in one decoded text (a header value, a body part's
// content, a link): through the escapes a reader undoes before it shows the text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tattlo {

// An own address, lower case; `domains` holds the domain as given and its other IDN form
// (punycode for a Unicode domain, Unicode for an "xn--" one).
struct OwnAddress {
  std::string local;
  std::vector<std::string> domains;
};

// The own addresses of the entries ("Name <address>" forms and blanks allowed); an entry
// without a local part and a domain is passed over.
std::vector<OwnAddress> ParseOwnAddresses(const std::vector<std::string>& entries);

// Whether a local part names an own mailbox: the local part itself or a sub-address of it
// ("user+shop"), in any letter case.
bool IsOwnLocalPart(std::string_view local, const OwnAddress& own);

// The text with the local part of each own address replaced by "x". The address is found as
// a reader sees it: after quoted-printable escapes and soft line breaks, %-escapes (twice
// escaped too), HTML character references, quotes around the local part and comments beside
// the "@"; the local part may carry a sub-address. A run of Base64 letters that decodes to a
// text holding an own address is encoded anew, masked. Every other byte stays. Soft line
// breaks ("=" at a line's end) join lines only in quoted-printable text: elsewhere that "="
// is Base64 padding.
std::string MaskAddressesInText(std::string_view text, const std::vector<OwnAddress>& own,
                                bool quoted_printable = false);

// A file name masked: as a text, and else with its extension ("user@isp.example.pdf") apart.
std::string MaskAddressesInFileName(std::string_view name, const std::vector<OwnAddress>& own);

inline constexpr char kMaskedLocalPart[] = "x";

}  // namespace tattlo
