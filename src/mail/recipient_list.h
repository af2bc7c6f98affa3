// Reading a recipient field strictly: every entry is an e-mail address, or the whole list is
// refused with the entry that is not one named.
#pragma once

#include <string>
#include <string_view>

#include "mail/email_address.h"

namespace tattlo {

// The mailboxes of a recipient field. Entries are separated by commas, semicolons and line
// breaks; bare addresses also by blanks ("a@example.net b@example.net" is two). An entry is
// a bare address ("a@example.net", comments allowed) or a name and an address in angle
// brackets ("Abuse Desk <abuse@example.net>"); a group's name ("Team: a@b, c@d;") is passed
// over. Raises EEmailParseError naming the offending text for anything else (a word that is
// no address, an address in the display name, text after the closing ">"), and for a text
// that is not blank but holds no address. A blank text gives an empty list.
AddressList ParseRecipientList(std::string_view text);

// Whether the text is one address as it goes between the angle brackets of an SMTP command:
// a local part (plain, or quoted), an at sign and a domain (dotted labels or a literal in
// square brackets), with no control character or angle bracket, and no blank outside the
// quotes, and at most kMaxAddressLength characters in all.
bool IsMailboxAddress(std::string_view address);

}  // namespace tattlo
