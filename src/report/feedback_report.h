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
  // The http, https and ftp links of the message's text parts, each once, in order of
  // appearance; quoted-printable and base64 text is decoded first, multipart messages are
  // read part by part.
  std::vector<std::string> reported_uris;
};

// Reads the facts from a message's text (its header block and body, any line ends).
FeedbackFacts ReadFeedbackFacts(std::string_view message, const std::optional<IpAddress>& relay);

// The facts with the own addresses masked in each value read from the message, as the copy
// masks them: a value is read with decodings of its own (quoted-printable, Base64, links)
// and may show a form the masking of the copy did not see. Links that become one are kept
// once.
void MaskOwnAddressesInFacts(FeedbackFacts& facts, const std::vector<std::string>& own_addresses);

// The body of the message/feedback-report part: "Feedback-Type", "User-Agent" (the
// program's name and version), "Version: 1", "Source-IP" (left out without a relay), then
// each fact the message gave, one field per line, lines ending in CR LF. Values hold no
// line breaks and only printable ASCII: a fact that is anything else is left out.
std::string FeedbackReportFields(FeedbackType type, const std::optional<IpAddress>& relay,
                                 const FeedbackFacts& facts);

// The header block of a message: its lines up to the first empty one, each with its line
// end; the whole text when it has no empty line.
std::string HeaderBlockOf(std::string_view message);

}  // namespace tattlo
