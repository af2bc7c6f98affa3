// Reading a message's header block into fields, and one Received: field into the connection
// it records: which address connected, under which name the receiving server knew it, and
// which servers took it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/ip_address.h"

namespace tattlo {

// One header field: its name as written and its text after the colon, continuation lines
// joined with their line breaks.
struct HeaderField {
  std::string_view name;
  std::string body;
};

// The fields of the header block of `lines` (a message's lines without their line breaks):
// a field starts at a line "name:" and takes in every following line that starts with a
// blank or a tab (RFC 5322 folding); the first blank line ends the block. Lines that are
// neither (an mbox "From " line, garbage) are passed over with their continuations.
std::vector<HeaderField> HeaderFields(const std::vector<std::string_view>& lines);

// What one Received: field records about the connection it describes.
struct ReceivedConnection {
  // The field has a from-part ("from ...", before its "by" clause). Fields without one
  // ("by host with SMTP id ...", "(qmail 123 invoked by uid 0)") record no connection.
  bool has_from = false;
  // A mail fetch ("with POP3", "with IMAP"): the user's own client took the message from the
  // user's own mailbox.
  bool mail_fetch = false;
  // The connecting address as the receiving server recorded it; nothing when the from-part
  // holds no valid address.
  std::optional<IpAddress> address;
  // The name the receiving server recorded for the connecting host (its reverse name, or
  // the name before a bracketed address as mail fetchers write it), lower case without a
  // final dot; empty when none was recorded. The name the sender gave in HELO is never this.
  std::string host;
  // Where the server recorded no looked-up name because it never writes one (Exchange and
  // Microsoft 365 write the client's greeting before the address), that greeting as `host`
  // is written; empty otherwise. Nobody checked it: a name the client chose.
  std::string greeting;
  // The from-part, blanks collapsed, for showing the walk.
  std::string from_part;
  // The host name of the first "by" clause, as written; empty when there is none.
  std::string by;
};

ReceivedConnection ReadReceived(std::string_view body);

// True when the text says "by" (as a word), then blanks, tabs or line breaks, then `host`
// as a whole name (not followed by a letter, digit, "-" or a "." that continues the name),
// letter case ignored. A host that starts with "." names a domain: any name ending in it
// matches.
bool ReceivedBy(std::string_view text, std::string_view host);

// True when `name` is `host`, or ends in `host` when that starts with "." (letter case
// ignored; a final dot of `name` does not count).
bool HostNameMatches(std::string_view name, std::string_view host);

}  // namespace tattlo
