// Strict reading of recipient fields.
#include "mail/recipient_list.h"

#include <cstdint>
#include <vector>

#include "mail/mail_errors.h"
#include "text/text.h"

namespace tattlo {

namespace {

bool IsBlankChar(char c) { return c == ' ' || c == '\t'; }

bool IsControl(char c) {
  const auto byte = static_cast<uint8_t>(c);
  return byte < 32 || byte == 127;
}

std::string TrimmedBlanks(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlankChar(text[begin])) ++begin;
  while (end > begin && IsBlankChar(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// The text as a user can read it in a message: control characters as \xHH.
std::string Shown(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    if (IsControl(c)) {
      const auto byte = static_cast<uint8_t>(c);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

[[noreturn]] void Refuse(std::string_view offending) {
  throw EEmailParseError("\"" + Shown(offending) + "\" is not an e-mail address.");
}

// Where a piece of an entry stands: plain text, or inside quotes, a comment or brackets.
struct Scanner {
  bool quoted = false;
  int comment_depth = 0;
  bool escaped = false;

  // Feeds one character; true when it stands in plain text (outside quotes and comments).
  bool Plain(char c) {
    if (escaped) {
      escaped = false;
      return false;
    }
    if (c == '\\' && (quoted || comment_depth > 0)) {
      escaped = true;
      return false;
    }
    if (quoted) {
      if (c == '"') quoted = false;
      return false;
    }
    if (comment_depth > 0) {
      if (c == '(') ++comment_depth;
      if (c == ')') --comment_depth;
      return false;
    }
    if (c == '"') {
      quoted = true;
      return false;
    }
    if (c == '(') {
      comment_depth = 1;
      return false;
    }
    return true;
  }
};

// The entries of a list: split at commas, semicolons and line breaks outside quotes,
// comments and angle brackets; a group's name (plain text without an address before a
// colon) is left out.
std::vector<std::string> SplitEntries(std::string_view text) {
  std::vector<std::string> entries;
  std::string item;
  Scanner scanner;
  bool in_angle = false;
  const auto end_item = [&entries, &item] {
    std::string entry = TrimmedBlanks(item);
    if (!entry.empty()) entries.push_back(std::move(entry));
    item.clear();
  };
  for (const char c : text) {
    if (!scanner.Plain(c)) {
      item += c;
      continue;
    }
    if (in_angle) {
      if (c == '>') in_angle = false;
      // A line break cannot stand inside an address; it ends the entry like anywhere else.
      if (c == '\r' || c == '\n') {
        in_angle = false;
        end_item();
        continue;
      }
      item += c;
      continue;
    }
    switch (c) {
      case ',':
      case ';':
      case '\r':
      case '\n':
        end_item();
        break;
      case '<':
        in_angle = true;
        item += c;
        break;
      case ':':
        if (item.find_first_of("@<\"") == std::string::npos) {
          item.clear();  // the name of a group
        } else {
          item += c;
        }
        break;
      default:
        item += c;
    }
  }
  end_item();
  return entries;
}

// "Name <address>": one pair of brackets, no address in the name, nothing but comments
// after the ">".
EmailAddress ReadNameAndAddress(const std::string& entry) {
  Scanner scanner;
  size_t open = std::string::npos, close = std::string::npos;
  for (size_t i = 0; i < entry.size(); ++i) {
    const char c = entry[i];
    const bool plain = scanner.Plain(c);
    if (open != std::string::npos && close == std::string::npos) {
      if (c == '>') close = i;
      continue;
    }
    if (!plain) continue;
    if (close != std::string::npos) {
      if (!IsBlankChar(c)) Refuse(entry);  // text after the address
    } else if (c == '<') {
      open = i;
    } else if (c == '@' || c == '>') {
      Refuse(entry);  // an address where the name stands
    }
  }
  if (close == std::string::npos || scanner.quoted || scanner.comment_depth > 0) Refuse(entry);
  EmailAddress mailbox;
  mailbox.SetText(entry);
  if (!IsMailboxAddress(mailbox.Address)) Refuse(entry);
  return mailbox;
}

// Bare addresses: the words of the entry outside comments, each of which must be one.
void ReadBareAddresses(const std::string& entry, AddressList& list) {
  std::vector<std::string> words;
  std::string word;
  const auto end_word = [&words, &word] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  bool quoted = false;  // a quoted local part, which may hold blanks
  int depth = 0;        // comments, which end a word like a blank
  for (size_t i = 0; i < entry.size(); ++i) {
    const char c = entry[i];
    if (depth > 0) {
      if (c == '\\') ++i;
      if (c == '(') ++depth;
      if (c == ')') --depth;
    } else if (quoted) {
      word += c;
      if (c == '\\' && i + 1 < entry.size()) word += entry[++i];
      if (c == '"') quoted = false;
    } else if (c == '(') {
      end_word();
      depth = 1;
    } else if (IsBlankChar(c)) {
      end_word();
    } else {
      if (c == '"') quoted = true;
      word += c;
    }
  }
  end_word();
  if (quoted || depth > 0) Refuse(entry);
  for (const std::string& address : words) {
    if (!IsMailboxAddress(address)) Refuse(address);
    list.Add({"", address});
  }
}

bool IsLocalPart(std::string_view local) {
  if (local.empty()) return false;
  if (local.size() >= 2 && local.front() == '"' && local.back() == '"') {
    // Blanks may stand in quotes; brackets never, as the address goes between brackets.
    for (size_t i = 1; i + 1 < local.size(); ++i) {
      if (IsControl(local[i]) || local[i] == '<' || local[i] == '>') return false;
    }
    return true;
  }
  for (char c : local) {
    if (IsControl(c) || IsBlankChar(c)) return false;
    if (std::string_view("<>()[],;:\"@\\").find(c) != std::string_view::npos) return false;
  }
  return local.front() != '.' && local.back() != '.' && local.find("..") == std::string::npos;
}

bool IsDomain(std::string_view domain) {
  if (domain.empty()) return false;
  if (domain.front() == '[') {
    if (domain.size() < 3 || domain.back() != ']') return false;
    // An address literal: printable ASCII without blanks, brackets or backslashes.
    for (char c : domain.substr(1, domain.size() - 2)) {
      const auto byte = static_cast<uint8_t>(c);
      if (byte <= 32 || byte >= 127) return false;
      if (std::string_view("[]\\<>").find(c) != std::string_view::npos) return false;
    }
    return true;
  }
  for (char c : domain) {
    const auto byte = static_cast<uint8_t>(c);
    const bool ascii_ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ascii_ok && byte < 128) return false;  // bytes above 127: a name in UTF-8
  }
  return domain.front() != '.' && domain.back() != '.' && domain.find("..") == std::string::npos;
}

}  // namespace

bool IsMailboxAddress(std::string_view address) {
  // No mail system takes a longer one.
  if (address.size() > kMaxAddressLength) return false;
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos) return false;
  return IsLocalPart(address.substr(0, at)) && IsDomain(address.substr(at + 1));
}

AddressList ParseRecipientList(std::string_view text) {
  AddressList list;
  if (IsBlank(text)) return list;
  for (const std::string& entry : SplitEntries(text)) {
    Scanner scanner;
    bool has_angle = false;
    for (const char c : entry) {
      if (scanner.Plain(c) && c == '<') has_angle = true;
    }
    if (has_angle) {
      list.Add(ReadNameAndAddress(entry));
    } else {
      ReadBareAddresses(entry, list);
    }
  }
  if (list.Empty()) {
    throw EEmailParseError("\"" + Shown(Trimmed(text)) + "\" holds no e-mail address.");
  }
  return list;
}

}  // namespace tattlo
