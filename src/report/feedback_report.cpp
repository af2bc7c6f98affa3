// Reading the facts of an abuse report's machine-readable part from the reported message.
#include "report/feedback_report.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <unordered_set>

#include "analysis/received_header.h"
#include "mail/base64.h"
#include "mail/message_writer.h"
#include "report/address_mask.h"
#include "text/text.h"

namespace tattlo {

namespace {

constexpr std::string_view kSchemes[] = {"http://", "https://", "ftp://"};

// The message's lines without their line ends (CR LF, LF or a lone CR).
std::vector<std::string_view> MessageLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool IsNamed(std::string_view name, std::string_view wanted) {
  return EqualsIgnoringCase(Trimmed(name), wanted);
}

// Printable ASCII only (blanks inside allowed): a value that goes into a header line.
bool Printable(std::string_view value) {
  return !value.empty() &&
         std::all_of(value.begin(), value.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

// Runs of blanks, tabs and line breaks become one blank; the ends are trimmed.
std::string Collapsed(std::string_view text) {
  std::string out;
  bool blank = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// The address between the last pair of angle brackets, else the first word holding "@".
std::string AddressIn(std::string_view value) {
  const size_t close = value.rfind('>');
  if (close != std::string_view::npos) {
    const size_t open = value.rfind('<', close);
    if (open != std::string_view::npos) return Collapsed(value.substr(open + 1, close - open - 1));
  }
  const std::string words = Collapsed(value);
  const size_t at = words.find('@');
  if (at == std::string::npos) return std::string();
  const size_t start = words.rfind(' ', at);
  const size_t end = words.find(' ', at);
  return words.substr(start == std::string::npos ? 0 : start + 1,
                      end == std::string::npos
                          ? std::string::npos
                          : end - (start == std::string::npos ? 0 : start + 1));
}

// The domain of an address, lower case; empty when it has none or holds other characters.
std::string DomainOf(const std::string& address) {
  const size_t at = address.rfind('@');
  if (at == std::string::npos || at + 1 == address.size()) return std::string();
  std::string domain = LowerCased(address.substr(at + 1));
  for (const char c : domain) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return std::string();
  }
  return domain;
}

// The date after the field's last ";", blanks collapsed, without a trailing "(comment)".
std::string DateOf(std::string_view received) {
  const size_t semicolon = received.rfind(';');
  if (semicolon == std::string_view::npos) return std::string();
  std::string date = Collapsed(received.substr(semicolon + 1));
  if (!date.empty() && date.back() == ')') {
    const size_t open = date.rfind('(');
    if (open != std::string::npos) date = Collapsed(date.substr(0, open));
  }
  // A date holds a time: at least one colon between digits.
  const size_t colon = date.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == date.size() ||
      !std::isdigit(static_cast<unsigned char>(date[colon - 1])) ||
      !std::isdigit(static_cast<unsigned char>(date[colon + 1]))) {
    return std::string();
  }
  return date;
}

// The address of the field's "for <...>" clause; empty when it has none.
std::string RecipientOf(std::string_view received) {
  const std::string lower = LowerCased(received);
  for (size_t at = lower.find("for"); at != std::string::npos; at = lower.find("for", at + 3)) {
    const bool word_start = at == 0 || std::isspace(static_cast<unsigned char>(lower[at - 1]));
    size_t next = at + 3;
    if (!word_start || next >= lower.size() ||
        !std::isspace(static_cast<unsigned char>(lower[next]))) {
      continue;
    }
    while (next < lower.size() && std::isspace(static_cast<unsigned char>(lower[next]))) ++next;
    if (next >= lower.size() || lower[next] != '<') continue;
    const size_t close = lower.find('>', next);
    if (close == std::string::npos) return std::string();
    return std::string(received.substr(next + 1, close - next - 1));
  }
  return std::string();
}

// Quoted-printable text with its soft line breaks joined and its "=XX" escapes decoded.
std::string QuotedPrintableDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r')) {
      i += (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n') ? 2 : 1;
      continue;
    }
    if (i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
      continue;
    }
    out += '=';
  }
  return out;
}

// A character that ends a link written in text or in HTML. An 8-bit character does not: a
// link holding one is taken whole, and then left out as no header value.
bool EndsLink(char c) {
  return static_cast<unsigned char>(c) <= ' ' || c == 0x7F || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == '`' || c == '{' || c == '}' || c == '|' || c == '\\' || c == '^';
}

// The characters a URI may hold (RFC 3986: unreserved, reserved and the percent sign).
bool IsUriChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// A link written as a URI: URI characters only, every "%" starting an escape, and short
// enough for a header line.
bool IsUriText(std::string_view link) {
  if (link.empty() || link.size() > kMaxMailLine - std::string_view("Reported-URI: ").size()) {
    return false;
  }
  for (size_t i = 0; i < link.size(); ++i) {
    if (!IsUriChar(link[i])) return false;
    if (link[i] == '%' &&
        (i + 2 >= link.size() || !std::isxdigit(static_cast<unsigned char>(link[i + 1])) ||
         !std::isxdigit(static_cast<unsigned char>(link[i + 2])))) {
      return false;
    }
  }
  // Square brackets stand only around an IP literal host ("http://[2001:db8::1]/"), closed.
  const size_t open = link.find('[');
  const size_t close = link.find(']');
  if (open == std::string_view::npos && close == std::string_view::npos) return true;
  if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
      link.find('[', open + 1) != std::string_view::npos ||
      link.find(']', close + 1) != std::string_view::npos) {
    return false;
  }
  return link.substr(0, open).ends_with("//") || link.substr(0, open).ends_with('@');
}

// The links of a message as they are found: the first kMaxReportedUris distinct ones kept
// in order, the later distinct ones counted.
class LinkList {
 public:
  explicit LinkList(FeedbackFacts& facts) : facts_(facts) {}

  void Add(std::string link) {
    if (!IsUriText(link) || !seen_.insert(link).second) return;
    if (facts_.reported_uris.size() < kMaxReportedUris) {
      facts_.reported_uris.push_back(std::move(link));
    } else {
      ++facts_.uris_left_out;
    }
  }

 private:
  FeedbackFacts& facts_;
  std::unordered_set<std::string> seen_;
};

// Reads the links of a text in one pass: each scheme's next place is searched for again
// only once the reading has passed it.
void AddLinks(std::string_view text, LinkList& links) {
  const std::string lower = LowerCased(text);
  constexpr size_t kSchemeCount = std::size(kSchemes);
  size_t next[kSchemeCount];
  for (size_t n = 0; n < kSchemeCount; ++n) next[n] = lower.find(kSchemes[n]);
  for (size_t at = 0; at < lower.size();) {
    size_t found = std::string::npos;
    size_t scheme_size = 0;
    for (size_t n = 0; n < kSchemeCount; ++n) {
      if (next[n] != std::string::npos && next[n] < at) next[n] = lower.find(kSchemes[n], at);
      if (next[n] < found) {
        found = next[n];
        scheme_size = kSchemes[n].size();
      }
    }
    if (found == std::string::npos) return;
    size_t end = found + scheme_size;
    while (end < text.size() && !EndsLink(text[end])) ++end;
    std::string link(text.substr(found, end - found));
    // Punctuation that ends a sentence or closes a bracket around the link is not part of it.
    while (!link.empty() &&
           std::string_view(".,;:!?)]").find(link.back()) != std::string_view::npos) {
      link.pop_back();
    }
    if (link.size() > scheme_size) links.Add(std::move(link));
    at = end;
  }
}

// Base64 text decoded, its line breaks and blanks passed over; empty when it is not whole
// Base64.
std::string Base64Text(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (const char c : text) {
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') compact += c;
  }
  return Base64Decode(compact).value_or(std::string());
}

// The header block and the body of a message or a MIME part.
struct Entity {
  std::vector<HeaderField> fields;
  std::string_view body;
};

Entity SplitEntity(std::string_view text, std::vector<std::string_view>& lines) {
  lines = MessageLines(text);
  Entity entity;
  entity.fields = HeaderFields(lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!Trimmed(lines[i]).empty()) continue;
    if (i + 1 < lines.size()) {
      entity.body = text.substr(static_cast<size_t>(lines[i + 1].data() - text.data()));
    }
    break;
  }
  return entity;
}

// The value of a field, lower case; empty when the entity has none.
std::string FieldValue(const Entity& entity, std::string_view name) {
  for (const HeaderField& field : entity.fields) {
    if (IsNamed(field.name, name)) return LowerCased(Collapsed(field.body));
  }
  return std::string();
}

// The boundary parameter of a Content-Type value, as written (quotes taken off).
std::string BoundaryOf(const Entity& entity) {
  for (const HeaderField& field : entity.fields) {
    if (!IsNamed(field.name, "Content-Type")) continue;
    const std::string value = Collapsed(field.body);
    const size_t at = LowerCased(value).find("boundary=");
    if (at == std::string::npos) return std::string();
    std::string boundary = value.substr(at + 9);
    if (!boundary.empty() && boundary.front() == '"') {
      const size_t close = boundary.find('"', 1);
      return boundary.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return boundary.substr(0, boundary.find_first_of("; "));
  }
  return std::string();
}

// The links of the text parts of a message: multipart bodies are split at their boundaries,
// quoted-printable and base64 text is decoded first; other parts (images, programs) are
// not read.
void EntityLinks(std::string_view text, int depth, LinkList& links) {
  std::vector<std::string_view> lines;
  const Entity entity = SplitEntity(text, lines);
  const std::string type = FieldValue(entity, "Content-Type");
  const std::string boundary = BoundaryOf(entity);
  if (type.starts_with("multipart/") && !boundary.empty() && depth < 8) {
    const std::string delimiter = "--" + boundary;
    const std::vector<std::string_view> body_lines = MessageLines(entity.body);
    std::string_view part;
    bool in_part = false;
    const auto flush = [&](std::string_view line) {
      if (in_part && line.data() > part.data()) {
        EntityLinks(part.substr(0, static_cast<size_t>(line.data() - part.data())), depth + 1,
                    links);
      }
    };
    for (size_t i = 0; i < body_lines.size(); ++i) {
      const std::string_view line = body_lines[i];
      if (!line.starts_with(delimiter)) continue;
      flush(line);
      in_part = !line.substr(delimiter.size()).starts_with("--") && i + 1 < body_lines.size();
      if (in_part)
        part =
            entity.body.substr(static_cast<size_t>(body_lines[i + 1].data() - entity.body.data()));
    }
    return;
  }
  if (type.starts_with("message/rfc822") && depth < 8) {
    EntityLinks(entity.body, depth + 1, links);
    return;
  }
  if (!type.empty() && !type.starts_with("text/")) return;
  const std::string encoding = FieldValue(entity, "Content-Transfer-Encoding");
  if (encoding == "quoted-printable") {
    AddLinks(QuotedPrintableDecoded(entity.body), links);
  } else if (encoding == "base64") {
    AddLinks(Base64Text(entity.body), links);
  } else {
    AddLinks(entity.body, links);
  }
}

}  // namespace

FeedbackFacts ReadFeedbackFacts(std::string_view message, const std::optional<IpAddress>& relay) {
  FeedbackFacts facts;
  const std::vector<std::string_view> lines = MessageLines(message);
  std::string delivered_to, original_to;
  for (const HeaderField& field : HeaderFields(lines)) {
    if (IsNamed(field.name, "Received")) {
      if (relay && facts.arrival_date.empty()) {
        const ReceivedConnection connection = ReadReceived(field.body);
        if (connection.address && connection.address->Text() == relay->Text()) {
          facts.arrival_date = DateOf(field.body);
          facts.original_rcpt_to = RecipientOf(field.body);
        }
      }
    } else if (IsNamed(field.name, "Return-Path") && facts.original_mail_from.empty()) {
      facts.original_mail_from = AddressIn(field.body);
    } else if (IsNamed(field.name, "From") && facts.reported_domain.empty()) {
      facts.reported_domain = DomainOf(AddressIn(field.body));
    } else if (IsNamed(field.name, "Delivered-To") && delivered_to.empty()) {
      delivered_to = AddressIn(field.body);
    } else if (IsNamed(field.name, "X-Original-To") && original_to.empty()) {
      original_to = AddressIn(field.body);
    }
  }
  if (facts.original_rcpt_to.empty()) facts.original_rcpt_to = delivered_to;
  if (facts.original_rcpt_to.empty()) facts.original_rcpt_to = original_to;

  LinkList links(facts);
  EntityLinks(message, 0, links);
  return facts;
}

void MaskOwnAddressesInFacts(FeedbackFacts& facts, const std::vector<std::string>& own_addresses) {
  if (own_addresses.empty()) return;
  for (std::string* value : {&facts.arrival_date, &facts.original_mail_from,
                             &facts.original_rcpt_to, &facts.reported_domain}) {
    *value = MaskOwnAddressesInValue(*value, own_addresses);
  }
  std::vector<std::string> uris;
  for (const std::string& uri : facts.reported_uris) {
    std::string masked = MaskOwnAddressesInValue(uri, own_addresses);
    if (std::find(uris.begin(), uris.end(), masked) == uris.end())
      uris.push_back(std::move(masked));
  }
  facts.reported_uris = std::move(uris);
}

std::string HeaderBlockOf(std::string_view message) {
  size_t start = 0;
  for (size_t i = 0; i <= message.size(); ++i) {
    if (i < message.size() && message[i] != '\r' && message[i] != '\n') continue;
    if (i == start) return std::string(message.substr(0, start));  // the empty line
    if (i == message.size()) break;
    if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
    start = i + 1;
  }
  return std::string(message);
}

std::string UrisLeftOutLine(const FeedbackFacts& facts) {
  if (facts.uris_left_out == 0) return std::string();
  return "The report names the first " + std::to_string(facts.reported_uris.size()) +
         " links of the message; " + std::to_string(facts.uris_left_out) + " more " +
         (facts.uris_left_out == 1 ? "is" : "are") + " left out.";
}

std::optional<std::string> StandardDateTime(std::string_view text) {
  static constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static constexpr std::pair<std::string_view, std::string_view> kZones[] = {
      {"UT", "+0000"},  {"UTC", "+0000"}, {"GMT", "+0000"}, {"EST", "-0500"},
      {"EDT", "-0400"}, {"CST", "-0600"}, {"CDT", "-0500"}, {"MST", "-0700"},
      {"MDT", "-0600"}, {"PST", "-0800"}, {"PDT", "-0700"}};
  std::string words = Collapsed(text);
  // "Tue,8 Dec" and "Tue , 8 Dec" are read as "Tue, 8 Dec".
  if (const size_t comma = words.find(','); comma != std::string::npos) {
    std::string day = Collapsed(words.substr(0, comma));
    words = day + " , " + words.substr(comma + 1);
  }
  std::vector<std::string> parts;
  for (size_t at = 0; at < words.size();) {
    const size_t end = std::min(words.find(' ', at), words.size());
    if (end > at) parts.push_back(words.substr(at, end - at));
    at = end + 1;
  }
  const auto digits = [](const std::string& word, size_t low, size_t high) {
    return word.size() >= low && word.size() <= high &&
           std::all_of(word.begin(), word.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  };
  const auto named = [](const std::string& word, std::string_view name) {
    return EqualsIgnoringCase(word, name);
  };
  std::string out;
  size_t n = 0;
  if (parts.size() >= 2 && parts[1] == ",") {
    const auto day = std::find_if(std::begin(kDays), std::end(kDays),
                                  [&](std::string_view d) { return named(parts[0], d); });
    if (day == std::end(kDays)) return std::nullopt;
    out = std::string(*day) + ", ";
    n = 2;
  }
  if (parts.size() != n + 5) return std::nullopt;
  const std::string& day = parts[n];
  const std::string& month = parts[n + 1];
  const std::string& year = parts[n + 2];
  const std::string& time = parts[n + 3];
  const std::string& zone = parts[n + 4];
  if (!digits(day, 1, 2) || std::stoi(day) < 1 || std::stoi(day) > 31) return std::nullopt;
  const auto month_name = std::find_if(std::begin(kMonths), std::end(kMonths),
                                       [&](std::string_view m) { return named(month, m); });
  if (month_name == std::end(kMonths) || !digits(year, 2, 4)) return std::nullopt;
  // Two- and three-digit years are the older forms: 50 to 99 and three digits from 1900.
  int year_number = std::stoi(year);
  if (year.size() == 2) year_number += year_number < 50 ? 2000 : 1900;
  if (year.size() == 3) year_number += 1900;
  // hh:mm or hh:mm:ss.
  std::vector<std::string> clock;
  for (size_t at = 0;;) {
    const size_t colon = time.find(':', at);
    clock.push_back(time.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  if (clock.size() < 2 || clock.size() > 3) return std::nullopt;
  const int limits[] = {23, 59, 60};
  for (size_t i = 0; i < clock.size(); ++i) {
    if (!digits(clock[i], 2, 2) || std::stoi(clock[i]) > limits[i]) return std::nullopt;
  }
  std::string zone_text;
  if ((zone[0] == '+' || zone[0] == '-') && digits(zone.substr(1), 4, 4) &&
      std::stoi(zone.substr(3)) <= 59) {
    zone_text = zone;
  } else {
    for (const auto& [name, offset] : kZones) {
      if (named(zone, name)) zone_text = offset;
    }
    if (zone_text.empty()) return std::nullopt;
  }
  out += std::to_string(std::stoi(day)) + " " + std::string(*month_name) + " " +
         std::to_string(year_number) + " " + time + " " + zone_text;
  return out;
}

bool IsDomainName(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find('.', at), text.size());
    const std::string_view label = text.substr(at, end - at);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (const char c : label) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    at = end + 1;
  }
  return true;
}

bool IsAddrSpec(std::string_view text) {
  const size_t at = text.rfind('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view local = text.substr(0, at);
  const std::string_view domain = text.substr(at + 1);
  bool local_ok = true;
  if (local.size() >= 2 && local.front() == '"' && local.back() == '"') {
    // A quoted local part: printable characters, a quote or backslash only escaped.
    for (size_t i = 1; i + 1 < local.size() && local_ok; ++i) {
      const char c = local[i];
      if (c < ' ' || c > '~') local_ok = false;
      if (c == '"') local_ok = false;
      if (c == '\\') local_ok = ++i + 1 < local.size() && local[i] >= ' ' && local[i] <= '~';
    }
  } else {
    // A dot-atom: atoms of the characters an address may hold bare, joined by single dots.
    constexpr std::string_view kSpecials = "!#$%&'*+-/=?^_`{|}~";
    local_ok =
        local.front() != '.' && local.back() != '.' && local.find("..") == std::string_view::npos;
    for (const char c : local) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' &&
          kSpecials.find(c) == std::string_view::npos) {
        local_ok = false;
      }
    }
  }
  if (!local_ok) return false;
  if (domain.size() > 2 && domain.front() == '[' && domain.back() == ']') {
    return IpAddress::Parse(domain.substr(1, domain.size() - 2)).has_value() ||
           (domain.substr(1).starts_with("IPv6:") &&
            IpAddress::Parse(domain.substr(6, domain.size() - 7)).has_value());
  }
  return IsDomainName(domain);
}

std::string FeedbackReportFields(FeedbackType type, const std::optional<IpAddress>& relay,
                                 const FeedbackFacts& facts) {
  std::string out;
  const auto field = [&out](std::string_view name, std::string_view value) {
    if (Printable(value) && name.size() + 2 + value.size() <= kMaxMailLine) {
      out.append(name).append(": ").append(value).append("\r\n");
    }
  };
  field("Feedback-Type", type == FeedbackType::kVirus ? "virus" : "abuse");
  field("User-Agent", "Tattlo/" TATTLO_VERSION);
  field("Version", "1");
  if (relay && IpAddress::Parse(relay->Text())) field("Source-IP", relay->Text());
  if (const std::optional<std::string> date = StandardDateTime(facts.arrival_date)) {
    field("Arrival-Date", *date);
  }
  if (IsDomainName(facts.reported_domain)) field("Reported-Domain", facts.reported_domain);
  if (IsAddrSpec(facts.original_mail_from))
    field("Original-Mail-From", "<" + facts.original_mail_from + ">");
  if (IsAddrSpec(facts.original_rcpt_to))
    field("Original-Rcpt-To", "<" + facts.original_rcpt_to + ">");
  for (const std::string& uri : facts.reported_uris) {
    if (IsUriText(uri)) field("Reported-URI", uri);
  }
  return out;
}

}  // namespace tattlo
