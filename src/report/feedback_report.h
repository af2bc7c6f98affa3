// The machine-readable part of an abuse report in the Abuse Reporting Format (RFC 5965,
// RFC 6650): the fields of its message/feedback-report part, read from the reported message
// and its relay. Abuse desks that process reports as they come in read these fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/report_options.h"
#include "text/ip_address.h"

namespace tattlo {

// What the message itself tells about the incident; each is empty (or none) when the
// message does not tell it.
struct FeedbackFacts {
  // The date the relay's connection was recorded, from the Received: field that names it,
  // as written there (blanks collapsed, a trailing comment dropped).
  std::string arrival_date;
  // The envelope sender (Return-Path:), without angle brackets.
  std::string original_mail_from;
  // The envelope recipient: the "for <...>" clause of the relay's Received: field, else
  // Delivered-To: or X-Original-To:.
  std::string original_rcpt_to;
  // The domain of the From: address.
  std::string reported_domain;
  // The http, https and ftp links of the message's text parts that are written as links
  // may be, each once, in order of appearance, the first kMaxReportedUris of them;
  // quoted-printable and base64 text is decoded first, multipart messages are read part by
  // part.
  std::vector<std::string> reported_uris;
  // The other links: how many, each counted once.
  size_t uris_left_out = 0;
};

// A report names at most this many links: an abuse desk reads a few, and a message of
// thousands would make a report of thousands of lines.
inline constexpr size_t kMaxReportedUris = 30;

// Reads the facts from a message's text (its header block and body, any line ends).
FeedbackFacts ReadFeedbackFacts(std::string_view message, const std::optional<IpAddress>& relay);

// The facts with the own addresses masked in each value read from the message, as the copy
// masks them: a value is read with decodings of its own (quoted-printable, Base64, links)
// and may show a form the masking of the copy did not see. Links that become one are kept
// once.
void MaskOwnAddressesInFacts(FeedbackFacts& facts, const std::vector<std::string>& own_addresses);

// The body of the message/feedback-report part: "Feedback-Type", "User-Agent" (the
// program's name and version), "Version: 1", "Source-IP" (left out without a relay), then
// each fact the message gave, one field per line, lines ending in CR LF. A field is written
// only when its value has the field's form: Arrival-Date a date and time (written in the
// standard form: "Tue, 8 Dec 2026 09:14:01 +0100"), Reported-Domain a host name,
// Original-Mail-From and Original-Rcpt-To an address (local part and domain), Reported-URI a
// link of URI characters; and no line is longer than mail allows. Others are left out.
std::string FeedbackReportFields(FeedbackType type, const std::optional<IpAddress>& relay,
                                 const FeedbackFacts& facts);

// The line the report's text gets when links were left out: how many; empty when none were.
std::string UrisLeftOutLine(const FeedbackFacts& facts);

// The standard form of a date and time as mail writes it ("Tue, 8 Dec 2026 09:14:01 +0100",
// the day name and seconds optional, a named zone such as GMT or EST allowed), or nothing.
std::optional<std::string> StandardDateTime(std::string_view text);

// Whether the text is a host name (letters, digits and inner hyphens in labels of at most
// 63, dot-separated), or an address (a dot-atom or quoted local part, "@", such a domain).
bool IsDomainName(std::string_view text);
bool IsAddrSpec(std::string_view text);

// The header block of a message: its lines up to the first empty one, each with its line
// end; the whole text when it has no empty line.
std::string HeaderBlockOf(std::string_view message);

}  // namespace tattlo
