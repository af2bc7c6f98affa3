// Reading and writing mailboxes and address lists.
#include "mail/email_address.h"

#include <cstdint>

#include "mail/mail_errors.h"
#include "text/text.h"

namespace tattlo {

namespace {

std::string TrimmedBlanks(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string WithoutLeadingBlanks(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size() && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  return std::string(text.substr(begin));
}

bool IsPrintableAscii(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 32 || byte > 126) return false;
  }
  return true;
}

// One piece of a mailbox text outside comments and angle brackets: plain text, where a
// bare address may stand, or the content of a quoted string, which belongs to the name.
struct Segment {
  std::string text;
  bool quoted = false;
};

// Skips a comment that opens at text[pos]; returns the position after its close.
size_t SkipComment(std::string_view text, size_t pos) {
  int depth = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '\\') {
      ++pos;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return pos + 1;
    }
  }
  return pos;
}

std::string Joined(const std::vector<Segment>& segments) {
  std::string out;
  for (const Segment& segment : segments) out += segment.text;
  return out;
}

}  // namespace

void EmailAddress::SetText(std::string_view input) {
  Name.clear();
  Address.clear();
  const std::string text = Trimmed(input);
  if (text.find_first_of("(\"< @\t") == std::string::npos) {
    Address = text;
    return;
  }
  std::vector<Segment> segments;  // before "<", or all of it without "<"
  bool angle = false;
  size_t pos = 0;
  const auto plain = [&segments]() -> std::string& {
    if (segments.empty() || segments.back().quoted) segments.push_back({});
    return segments.back().text;
  };
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '(') {
      pos = SkipComment(text, pos);
      plain() += ' ';  // a comment ends a bare address like a blank
    } else if (c == '"') {
      Segment quoted{"", true};
      for (++pos; pos < text.size() && text[pos] != '"'; ++pos) {
        if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
        quoted.text += text[pos];
      }
      ++pos;
      segments.push_back(std::move(quoted));
    } else if (c == '<') {
      const size_t close = text.find('>', pos + 1);
      const size_t end = close == std::string::npos ? text.size() : close;
      Address = TrimmedBlanks(text.substr(pos + 1, end - pos - 1));
      angle = true;
      pos = close == std::string::npos ? text.size() : close + 1;
      break;
    } else if (c == '\\' && pos + 1 < text.size()) {
      plain() += text[pos + 1];
      pos += 2;
    } else {
      plain() += c;
      ++pos;
    }
  }
  if (angle) {
    // Only comments and quoted text may follow the address.
    while (pos < text.size()) {
      const char c = text[pos];
      if (c == '(') {
        pos = SkipComment(text, pos);
        continue;
      }
      if (c == '"') {
        const size_t close = text.find('"', pos + 1);
        pos = close == std::string::npos ? text.size() : close + 1;
        continue;
      }
      if (c == '@') throw EEmailParseError("@ Outside address");
      ++pos;
    }
    Name = TrimmedBlanks(Joined(segments));
    return;
  }
  // A bare mailbox: the word around the first at sign of plain text is the address,
  // the rest of the text (comments left out) the name.
  for (Segment& segment : segments) {
    if (segment.quoted) continue;
    const size_t at = segment.text.find('@');
    if (at == std::string::npos) continue;
    size_t begin = segment.text.find_last_of(" \t", at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    size_t end = segment.text.find_first_of(" \t", at);
    if (end == std::string::npos) end = segment.text.size();
    Address = segment.text.substr(begin, end - begin);
    segment.text.erase(begin, end - begin);
    break;
  }
  Name = TrimmedBlanks(Joined(segments));
}

namespace {

constexpr size_t kLongestQuotedWord = 900;

bool HasWordLongerThan(std::string_view text, size_t longest) {
  size_t run = 0;
  for (const char c : text) {
    run = c == ' ' || c == '\t' ? 0 : run + 1;
    if (run > longest) return true;
  }
  return false;
}

}  // namespace

std::string EmailAddress::FormatAddress(const HeaderCharset& charset) const {
  if (Name.empty()) return Address;
  std::string out;
  // A quoted name can be folded only at its blanks: one with a word too long for a header
  // line goes as encoded words, which can.
  if (IsPrintableAscii(Name) && !HasWordLongerThan(Name, kLongestQuotedWord)) {
    out.push_back('"');
    for (char c : Name) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
  } else {
    out = EncodeHeaderText(Name, kPhraseReservedChars, charset);
  }
  return out + " <" + Address + ">";
}

void CheckAddressText(const std::string& address, bool angle_brackets) {
  for (char c : address) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 32 || byte == 127 || (angle_brackets && (c == '<' || c == '>'))) {
      std::string shown;
      for (char s : address) {
        const auto b = static_cast<uint8_t>(s);
        if (b < 32 || b == 127) {
          static constexpr char kHex[] = "0123456789ABCDEF";
          shown += "\\x";
          shown += kHex[b >> 4];
          shown += kHex[b & 15];
        } else {
          shown += s;
        }
      }
      throw EEmailParseError("Invalid character in e-mail address \"" + shown + "\"");
    }
  }
  // No mail system takes a longer one, and no header line could hold it.
  if (address.size() > kMaxAddressLength) {
    throw EEmailParseError("The e-mail address \"" + address.substr(0, 40) +
                           "...\" is longer than " + std::to_string(kMaxAddressLength) +
                           " characters");
  }
}

void AddressList::ParseAddresses(std::string_view text) {
  items_.clear();
  if (Trimmed(text).empty()) return;
  if (text.find_first_of(":;(\", \t") == std::string_view::npos) {
    EmailAddress address;
    address.SetText(WithoutLeadingBlanks(text));
    items_.push_back(std::move(address));
    return;
  }
  std::string item;
  const auto end_item = [this, &item](bool by_semicolon) {
    const bool blank = TrimmedBlanks(item).empty();
    EmailAddress address;
    if (!(by_semicolon && blank)) {
      address.SetText(WithoutLeadingBlanks(item));
      if (by_semicolon || !address.Address.empty() || !address.Name.empty()) {
        items_.push_back(std::move(address));
      }
    }
    item.clear();
  };
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      item += c;
      if (i + 1 < text.size()) item += text[++i];
      continue;
    }
    if (quoted) {
      item += c;
      if (c == '"') quoted = false;
      continue;
    }
    if (depth > 0) {
      item += c;
      if (c == '(') ++depth;
      if (c == ')') --depth;
      continue;
    }
    switch (c) {
      case ',':
        end_item(false);
        break;
      case ';':
        end_item(true);
        break;
      case ':':
        item.clear();  // the display name of a group
        break;
      case '(':
        depth = 1;
        item += c;
        break;
      case '"':
        quoted = true;
        item += c;
        break;
      default:
        item += c;
    }
  }
  if (!TrimmedBlanks(item).empty()) end_item(false);
}

std::string AddressList::FormatList(const HeaderCharset& charset) const {
  std::string out;
  for (const EmailAddress& address : items_) {
    if (!out.empty()) out += ", ";
    out += address.FormatAddress(charset);
  }
  return out;
}

}  // namespace tattlo
