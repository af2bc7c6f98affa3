// Reading header fields and Received: fields. The forms are those real mail servers write
// (sendmail, Postfix, Exim, qmail, Exchange and Microsoft 365, Gmail, Yahoo, courier,
// mail fetchers); where a form could mean two things, it is read as SpamAssassin's
// Received: parser reads it.
#include "analysis/received_header.h"

#include <optional>

#include "text/ip_address.h"
#include "text/text.h"

namespace tattlo {

namespace {

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsAlphaNumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Characters that continue a host name.
bool IsNameChar(char c) { return IsAlphaNumeric(c) || c == '-' || c == '.' || c == '_'; }

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (EqualsIgnoringCase(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

// The text with every run of blanks, tabs and line breaks made one blank, trimmed.
std::string Collapsed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsBlankChar(c)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A valid address written in one token: bare, bracketed, tagged "IPv6:", after an ident
// ("user@"), with a zone, or an IPv4 address with a port (":25"); nothing for anything
// else. A malformed literal is nothing, never the address its tail looks like.
std::optional<IpAddress> AddressIn(std::string_view token) {
  if (!token.empty() && token.front() == '[') {
    const size_t close = token.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    token = token.substr(1, close - 1);
  }
  if (const size_t at = token.rfind('@'); at != std::string_view::npos) {
    token.remove_prefix(at + 1);
    if (!token.empty() && token.front() == '[') return AddressIn(token);
  }
  while (!token.empty() && token.back() == ',') token.remove_suffix(1);
  if (StartsWithIgnoringCase(token, "IPv6:")) token.remove_prefix(5);
  if (const size_t zone = token.find('%'); zone != std::string_view::npos) {
    token = token.substr(0, zone);
  }
  if (std::optional<IpAddress> address = IpAddress::Parse(token)) return address;
  if (const size_t colon = token.find(':');
      colon != std::string_view::npos && ParseIPv4(token.substr(0, colon))) {
    const std::string_view port = token.substr(colon + 1);
    bool digits = !port.empty();
    for (char c : port) digits = digits && c >= '0' && c <= '9';
    if (digits) return IpAddress::Parse(token.substr(0, colon));
  }
  return std::nullopt;
}

bool IsAddressToken(std::string_view token) { return AddressIn(token).has_value(); }

// One element of a from-part: a word, or a comment (the text inside its parentheses).
struct Element {
  bool comment;
  std::string_view text;
};

std::vector<Element> Elements(std::string_view part) {
  std::vector<Element> elements;
  size_t i = 0;
  while (i < part.size()) {
    const char c = part[i];
    if (c == ' ' || c == ')') {
      ++i;
    } else if (c == '(') {
      int depth = 1;
      size_t j = i + 1;
      for (; j < part.size() && depth > 0; ++j) {
        if (part[j] == '(') ++depth;
        if (part[j] == ')') --depth;
      }
      const size_t end = depth == 0 ? j - 1 : j;
      elements.push_back({true, part.substr(i + 1, end - i - 1)});
      i = j;
    } else {
      size_t j = i;
      while (j < part.size() && part[j] != ' ' && part[j] != '(') ++j;
      elements.push_back({false, part.substr(i, j - i)});
      i = j;
    }
  }
  return elements;
}

std::vector<std::string_view> Tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

bool IsGreeting(std::string_view token) {
  return EqualsIgnoringCase(token, "HELO") || EqualsIgnoringCase(token, "EHLO") ||
         EqualsIgnoringCase(token, "LHLO");
}

// A name a server recorded for the connecting host, cleaned: without an ident
// ("IDENT:user@", "user@") or final dots, lower case; empty for the words servers write
// when they have no name, and for addresses.
std::string RecordedName(std::string_view name) {
  if (const size_t at = name.rfind('@'); at != std::string_view::npos) name.remove_prefix(at + 1);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || !IsNameChar(name.front()) || IsAddressToken(name)) return std::string();
  for (char c : name) {
    if (!IsNameChar(c)) return std::string();
  }
  const std::string lower = LowerCased(name);
  if (lower == "unknown" || lower == "softdnserr" || lower == "unverified") return std::string();
  return lower;
}

// Where the from-part ends: at the word "by" or a ";" outside comments.
size_t FromPartEnd(std::string_view text) {
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (depth > 0) continue;
    if (c == ';') return i;
    if ((c == 'b' || c == 'B') && i + 1 < text.size() && Lower(text[i + 1]) == 'y' &&
        (i == 0 || text[i - 1] == ' ' || text[i - 1] == ')') &&
        (i + 2 == text.size() || text[i + 2] == ' ')) {
      return i;
    }
  }
  return text.size();
}

// The host name of the first "by" clause outside comments.
std::string ByHost(std::string_view text) {
  const std::string_view rest = text.substr(FromPartEnd(text));
  if (!StartsWithIgnoringCase(rest, "by ")) return std::string();
  std::string_view name = rest.substr(3);
  size_t end = 0;
  while (end < name.size() && name[end] != ' ' && name[end] != ';' && name[end] != '(') ++end;
  return std::string(name.substr(0, end));
}

// The connection recorded in a comment of the from-part: "(rdns [addr])", "([addr])",
// "([addr] helo=name)", "(addr)", "(ident@addr)", "(name[addr])" and the like. A comment
// that gives the greeting ("(HELO name)") records none; neither does an address that
// follows a greeting inside a comment.
struct CommentConnection {
  IpAddress address;
  std::string name;        // the name written before the bracketed address, if any
  bool bracketed = false;  // the address stood in brackets
  bool forged = false;     // the server said the name may be forged
};

std::optional<CommentConnection> ConnectionInComment(std::string_view comment) {
  const std::vector<std::string_view> tokens = Tokens(comment);
  if (tokens.empty() || IsGreeting(tokens.front())) return std::nullopt;
  for (size_t t = 0; t < tokens.size(); ++t) {
    const std::string_view token = tokens[t];
    if (t > 0 && IsGreeting(tokens[t - 1])) continue;
    if (StartsWithIgnoringCase(token, "helo=") || StartsWithIgnoringCase(token, "ident=")) {
      continue;
    }
    const size_t open = token.find('[');
    if (open == std::string_view::npos) continue;
    const std::optional<IpAddress> address = AddressIn(token.substr(open));
    if (!address) continue;
    CommentConnection found{*address, {}, true, false};
    if (open > 0) {
      found.name = std::string(token.substr(0, open));
    } else if (t > 0) {
      found.name = std::string(tokens[t - 1]);
    }
    found.forged = ContainsIgnoringCase(comment, "may be forged");
    return found;
  }
  if (const std::optional<IpAddress> address = AddressIn(tokens.front())) {
    return CommentConnection{*address, {}, false, false};
  }
  return std::nullopt;
}

// Exchange and Microsoft 365 write the client's greeting before the address, never a
// looked-up name. `lower` is the field in lower case.
bool WrittenByExchange(std::string_view lower) {
  return lower.find("microsoft smtp") != std::string_view::npos ||
         lower.find("smtpsvc") != std::string_view::npos ||
         lower.find("with mapi id") != std::string_view::npos;
}

// `lower` is the whole field, blanks collapsed, in lower case.
void ReadFromPart(std::string_view part, std::string_view lower, ReceivedConnection& connection) {
  const std::vector<Element> elements = Elements(part);
  const std::string_view first =
      !elements.empty() && !elements.front().comment ? elements.front().text : std::string_view();
  bool greeting_comment = false;
  for (const Element& e : elements) {
    if (e.comment) {
      const std::vector<std::string_view> tokens = Tokens(e.text);
      greeting_comment = greeting_comment || (!tokens.empty() && IsGreeting(tokens.front()));
    }
  }

  // A connection comment comes first: the address the server saw beats a greeting that
  // is itself an address ("from 200.217.214.18 ([200.48.181.66])").
  for (const Element& e : elements) {
    if (!e.comment) continue;
    const std::optional<CommentConnection> found = ConnectionInComment(e.text);
    if (!found) continue;
    connection.address = found->address;
    if (found->bracketed && !found->name.empty()) {
      // "helo (rdns [addr])": the name in the comment is the one the server looked up.
      if (!found->forged) connection.host = RecordedName(found->name);
    } else if (found->bracketed) {
      // "name ([addr] helo=...)" is Exim's looked-up name; sendmail's "helo ([addr])" has
      // none.
      if (ContainsIgnoringCase(e.text, "helo=") || lower.find("exim") != std::string_view::npos) {
        connection.host = RecordedName(first);
      }
    } else if (greeting_comment || !WrittenByExchange(lower)) {
      // qmail: "rdns (HELO greeting) (addr)", or "rdns (addr)" when both agree.
      connection.host = RecordedName(first);
    } else {
      connection.greeting = RecordedName(first);
    }
    return;
  }

  // "name [addr]", as mail fetchers and some servers write the peer they talked to.
  if (elements.size() > 1 && !elements[1].comment && elements[1].text.front() == '[') {
    if (const std::optional<IpAddress> address = AddressIn(elements[1].text)) {
      connection.address = address;
      connection.host = RecordedName(first);
      return;
    }
  }
  if (const std::optional<IpAddress> address = AddressIn(first)) {
    connection.address = address;
    return;
  }
  // Anything else: the first bracketed address that does not follow a greeting.
  for (const Element& e : elements) {
    const std::vector<std::string_view> tokens = Tokens(e.text);
    for (size_t t = 0; t < tokens.size(); ++t) {
      if ((t > 0 && IsGreeting(tokens[t - 1])) || StartsWithIgnoringCase(tokens[t], "helo=")) {
        continue;
      }
      const size_t open = tokens[t].find('[');
      if (open == std::string_view::npos) continue;
      if (const std::optional<IpAddress> address = AddressIn(tokens[t].substr(open))) {
        connection.address = address;
        return;
      }
    }
  }
}

}  // namespace

std::vector<HeaderField> HeaderFields(const std::vector<std::string_view>& lines) {
  std::vector<HeaderField> fields;
  bool in_field = false;
  for (const std::string_view line : lines) {
    if (IsBlank(line)) break;
    if (line.front() == ' ' || line.front() == '\t') {
      if (in_field) {
        fields.back().body += "\r\n";
        fields.back().body += line;
      }
      continue;
    }
    const size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon == std::string_view::npos ? 0 : colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    bool valid = !name.empty();
    for (char c : name) valid = valid && c > 32 && c < 127;
    in_field = valid;
    if (valid) fields.push_back({name, std::string(line.substr(colon + 1))});
  }
  return fields;
}

ReceivedConnection ReadReceived(std::string_view body) {
  ReceivedConnection connection;
  const std::string text = Collapsed(body);
  std::string_view rest = text;
  connection.by = ByHost(text);
  if (StartsWithIgnoringCase(rest, "from ")) {
    rest.remove_prefix(5);
  } else if (StartsWithIgnoringCase(rest, "(from ")) {
    rest.remove_prefix(6);
  } else {
    return connection;
  }
  connection.has_from = true;
  const std::string lower = LowerCased(text);
  connection.mail_fetch =
      lower.find(" with pop") != std::string::npos || lower.find(" with imap") != std::string::npos;
  const std::string_view part = rest.substr(0, FromPartEnd(rest));
  connection.from_part = std::string(part);
  while (!connection.from_part.empty() && connection.from_part.back() == ' ') {
    connection.from_part.pop_back();
  }
  ReadFromPart(part, lower, connection);
  return connection;
}

bool HostNameMatches(std::string_view name, std::string_view host) {
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (host.empty() || name.empty()) return false;
  if (host.front() == '.') {
    return name.size() > host.size() &&
           EqualsIgnoringCase(name.substr(name.size() - host.size()), host);
  }
  return EqualsIgnoringCase(name, host);
}

bool ReceivedBy(std::string_view text, std::string_view host) {
  if (host.empty()) return false;
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (Lower(text[i]) != 'b' || Lower(text[i + 1]) != 'y') continue;
    if (i > 0 && IsNameChar(text[i - 1])) continue;
    size_t j = i + 2;
    if (!IsBlankChar(text[j])) continue;
    while (j < text.size() && IsBlankChar(text[j])) ++j;
    size_t end = j;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    if (HostNameMatches(text.substr(j, end - j), host)) return true;
  }
  return false;
}

}  // namespace tattlo
