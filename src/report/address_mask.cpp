// Masking the reporter's addresses: plain text, encoded header words, Base64 body parts and
// the "for" clauses of Received headers, each a pass over the whole message.
#include "report/address_mask.h"

#include <algorithm>

#include "mail/base64.h"
#include "text/text.h"

namespace tattlo {

namespace {

constexpr char kMaskedLocalPart[] = "x";

struct OwnAddress {
  std::string local, domain;  // lower case
};

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c & ~0x20) - 'A' + 10;
}

bool IsFoldingSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool StartsWithIgnoringCase(std::string_view text, size_t pos, std::string_view prefix) {
  return text.size() - pos >= prefix.size() &&
         EqualsIgnoringCase(text.substr(pos, prefix.size()), prefix);
}

std::vector<OwnAddress> ParseOwnAddresses(const std::vector<std::string>& entries) {
  std::vector<OwnAddress> own;
  for (const std::string& entry : entries) {
    std::string_view address = entry;
    const size_t open = address.find('<');
    if (open != std::string_view::npos) {
      address.remove_prefix(open + 1);
      address = address.substr(0, address.find('>'));
    }
    const std::string trimmed = Trimmed(address);
    const size_t at = trimmed.find('@');
    if (at == 0 || at == std::string::npos || at + 1 == trimmed.size() ||
        trimmed.find('@', at + 1) != std::string::npos ||
        std::any_of(trimmed.begin(), trimmed.end(), [](char c) { return c <= ' '; })) {
      continue;
    }
    OwnAddress parsed{LowerCased(trimmed.substr(0, at)), LowerCased(trimmed.substr(at + 1))};
    if (std::none_of(own.begin(), own.end(), [&](const OwnAddress& o) {
          return o.local == parsed.local && o.domain == parsed.domain;
        })) {
      own.push_back(std::move(parsed));
    }
  }
  return own;
}

// The length of an at sign at pos: "@", or "%40" in a link, or "=40" in quoted-printable
// text; 0 when there is none.
size_t AtSignAt(std::string_view text, size_t pos) {
  if (text[pos] == '@') return 1;
  if ((text[pos] == '%' || text[pos] == '=') && text.substr(pos + 1, 2) == "40") return 3;
  return 0;
}

// Whether a local part may begin at pos: the byte before cannot continue it. Letters,
// digits, ".", "_", "-" and "+" make a longer, other address; the other characters a local
// part may hold ("=", "/", "?", "&", ...) are the delimiters of links and texts in practice.
// So are 8-bit bytes: typographic quotes, guillemets and no-break spaces stand right beside
// addresses in 8-bit spam far more often than an internationalized mailbox that ends in the
// user's own name. A "%3D" or "=3D" before it is an escaped delimiter.
bool LocalPartMayStartAt(std::string_view text, size_t pos) {
  if (pos == 0) return true;
  const char before = text[pos - 1];
  if (!IsAsciiAlnum(before) && before != '.' && before != '_' && before != '-' && before != '+') {
    return true;
  }
  return pos >= 3 && (text[pos - 3] == '%' || text[pos - 3] == '=') && IsHexDigit(text[pos - 2]) &&
         IsHexDigit(before);
}

// 8-bit bytes end a domain, as they end a local part's start above.
bool IsDomainByte(char c) { return IsAsciiAlnum(c) || c == '-' || c == '_'; }

// Whether a domain may end at pos: "isp.example" ends before "." and a blank, not before
// ".net" or "x".
bool DomainMayEndAt(std::string_view text, size_t pos) {
  if (pos == text.size()) return true;
  if (IsDomainByte(text[pos])) return false;
  return !(text[pos] == '.' && pos + 1 < text.size() && IsDomainByte(text[pos + 1]));
}

// The text with each own address whose at sign lies at a position of `text` masked.
std::string MaskPlainAddresses(std::string_view text, const std::vector<OwnAddress>& own) {
  std::string out;
  size_t copied = 0;
  for (size_t pos = 0; pos < text.size(); ++pos) {
    const size_t at = AtSignAt(text, pos);
    if (at == 0) continue;
    size_t longest = 0;
    for (const OwnAddress& address : own) {
      const size_t local = address.local.size();
      const size_t domain_end = pos + at + address.domain.size();
      if (local > pos - copied || local <= longest || domain_end > text.size()) continue;
      if (EqualsIgnoringCase(text.substr(pos - local, local), address.local) &&
          EqualsIgnoringCase(text.substr(pos + at, address.domain.size()), address.domain) &&
          LocalPartMayStartAt(text, pos - local) && DomainMayEndAt(text, domain_end)) {
        longest = local;
      }
    }
    if (longest > 0) {
      if (out.empty()) out.reserve(text.size());
      out.append(text.substr(copied, pos - longest - copied));
      out += kMaskedLocalPart;
      copied = pos;
    }
    pos += at - 1;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

// An encoded word, "=?charset?B?text?=" or "=?charset?Q?text?=", that begins at pos.
struct EncodedWord {
  size_t end = 0;  // after its "?="
  std::string_view charset, text;
  char encoding = 0;  // 'B' or 'Q'
};

bool ReadEncodedWord(std::string_view text, size_t pos, EncodedWord& word) {
  if (text.substr(pos, 2) != "=?") return false;
  const size_t charset_end = text.find('?', pos + 2);
  if (charset_end == std::string_view::npos || charset_end == pos + 2 ||
      charset_end + 2 >= text.size() || text[charset_end + 2] != '?') {
    return false;
  }
  const char encoding = static_cast<char>(text[charset_end + 1] & ~0x20);
  if (encoding != 'B' && encoding != 'Q') return false;
  const size_t start = charset_end + 3;
  // The encoded text ends at its first "?": a scan that stops there keeps a message full
  // of unclosed words linear.
  size_t close = start;
  while (close < text.size() && text[close] > ' ' && text[close] != '?') ++close;
  if (text.substr(close, 2) != "?=") return false;
  word.charset = text.substr(pos + 2, charset_end - pos - 2);
  word.text = text.substr(start, close - start);
  if (std::any_of(word.charset.begin(), word.charset.end(), [](char c) { return c <= ' '; })) {
    return false;
  }
  word.encoding = encoding;
  word.end = close + 2;
  return true;
}

std::string DecodeQ(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out += ' ';
    } else if (text[i] == '=' && i + 2 < text.size() && IsHexDigit(text[i + 1]) &&
               IsHexDigit(text[i + 2])) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Only letters, digits and "!*+-/" stand as themselves, as a word in a display name needs.
std::string EncodeQ(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ') {
      out += '_';
    } else if (IsAsciiAlnum(c) || c == '!' || c == '*' || c == '+' || c == '-' || c == '/') {
      out += c;
    } else {
      out += '=';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// Encoded words whose decoded text holds an own address are encoded anew, masked, in their
// charset and encoding; every other word stays as it was written.
std::string MaskEncodedWords(std::string_view text, const std::vector<OwnAddress>& own) {
  std::string out;
  size_t copied = 0;
  EncodedWord word;
  for (size_t pos = text.find("=?"); pos != std::string_view::npos; pos = text.find("=?", pos)) {
    const size_t start = pos;
    if (!ReadEncodedWord(text, start, word)) {
      ++pos;
      continue;
    }
    // A word is passed over whole, masked or not, so that a copy masked again meets the
    // same words (the "=" of its "?=" may begin what looks like another word).
    pos = word.end;
    std::string decoded;
    if (word.encoding == 'B') {
      std::optional<std::string> bytes = Base64Decode(word.text);
      if (!bytes) continue;
      decoded = std::move(*bytes);
    } else {
      decoded = DecodeQ(word.text);
    }
    const std::string masked = MaskPlainAddresses(decoded, own);
    if (masked == decoded) continue;
    out.append(text.substr(copied, start - copied));
    out += "=?";
    out += word.charset;
    out += '?';
    out += word.encoding;
    out += '?';
    out += word.encoding == 'B' ? Base64Encode(masked) : EncodeQ(masked);
    out += "?=";
    copied = word.end;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

// One line of a text with its line break, as views.
struct TextLine {
  std::string_view text, end;
  size_t start = 0;
};

bool NextLine(std::string_view text, size_t& pos, TextLine& line) {
  if (pos >= text.size()) return false;
  line.start = pos;
  size_t end = text.find_first_of("\r\n", pos);
  if (end == std::string_view::npos) end = text.size();
  size_t next = end;
  if (next < text.size()) next += text.substr(next, 2) == "\r\n" ? 2 : 1;
  line.text = text.substr(pos, end - pos);
  line.end = text.substr(end, next - end);
  pos = next;
  return true;
}

bool IsBase64Line(std::string_view line) {
  return !line.empty() && !line.starts_with("--") &&
         std::all_of(line.begin(), line.end(),
                     [](char c) { return IsAsciiAlnum(c) || c == '+' || c == '/' || c == '='; });
}

bool SaysBase64(std::string_view line) {
  constexpr std::string_view kName = "content-transfer-encoding:";
  return StartsWithIgnoringCase(line, 0, kName) &&
         EqualsIgnoringCase(Trimmed(line.substr(kName.size())), "base64");
}

// Base64 body parts whose bytes hold an own address are encoded anew, masked, with the
// first line's length and line break; every other part stays as it was written. A part is
// Base64 when its header lines say so; its body is the run of Base64 lines after them.
std::string MaskBase64Parts(std::string_view text, const std::vector<OwnAddress>& own) {
  std::string out;
  size_t copied = 0;
  bool base64_headers = false;
  size_t pos = 0;
  TextLine line;
  while (NextLine(text, pos, line)) {
    if (SaysBase64(line.text)) base64_headers = true;
    if (!line.text.empty() || !base64_headers) continue;
    base64_headers = false;
    const size_t body_start = pos;
    std::string encoded;
    TextLine first;
    size_t body_end = pos;
    for (size_t next = pos; NextLine(text, next, line) && IsBase64Line(line.text);) {
      if (encoded.empty()) first = line;
      encoded += line.text;
      body_end = next;
    }
    const std::optional<std::string> decoded = Base64Decode(encoded);
    if (encoded.empty() || !decoded) continue;
    const std::string masked = MaskPlainAddresses(*decoded, own);
    if (masked == *decoded) continue;
    out.append(text.substr(copied, body_start - copied));
    const std::string reencoded = Base64Encode(masked);
    const size_t width = first.text.size();
    for (size_t at = 0; at < reencoded.size(); at += width) {
      out += std::string_view(reencoded).substr(at, width);
      // The last line ends as the part's last line did.
      out +=
          at + width < reencoded.size() || text[body_end - 1] == '\r' || text[body_end - 1] == '\n'
              ? first.end
              : std::string_view();
    }
    copied = body_end;
    pos = body_end;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

// The end of the header field that begins at start: its continuation lines begin with a
// blank or a tab.
size_t FieldEnd(std::string_view text, size_t start) {
  size_t pos = start;
  TextLine line;
  NextLine(text, pos, line);
  size_t end = line.start + line.text.size();
  while (NextLine(text, pos, line) && (line.text.starts_with(' ') || line.text.starts_with('\t'))) {
    end = line.start + line.text.size();
  }
  return end;
}

bool EndsForRecipient(char c) {
  return IsFoldingSpace(c) || c == '@' || c == '>' || c == ';' || c == ')' || c == ',';
}

// In the "for" clauses of the field [start, end), an own local part, alone or with any
// domain (a server may name the mailbox by an inner name), becomes "x": the clause names
// the mailbox the message was delivered to.
void MaskForClauses(std::string_view text, size_t start, size_t end,
                    const std::vector<OwnAddress>& own, std::string& out, size_t& copied) {
  for (size_t pos = start + 1; pos + 3 < end; ++pos) {
    const char before = text[pos - 1];
    if (!StartsWithIgnoringCase(text.substr(0, end), pos, "for") ||
        !(IsFoldingSpace(before) || before == '(') ||
        !(IsFoldingSpace(text[pos + 3]) || text[pos + 3] == '<')) {
      continue;
    }
    size_t local = pos + 3;
    while (local < end && IsFoldingSpace(text[local])) ++local;
    if (local < end && text[local] == '<') ++local;
    size_t local_end = local;
    while (local_end < end && !EndsForRecipient(text[local_end])) ++local_end;
    const std::string_view name = text.substr(local, local_end - local);
    if (name.empty() || name == kMaskedLocalPart ||
        std::none_of(own.begin(), own.end(),
                     [&](const OwnAddress& o) { return EqualsIgnoringCase(name, o.local); })) {
      continue;
    }
    out.append(text.substr(copied, local - copied));
    out += kMaskedLocalPart;
    copied = local_end;
    pos = local_end;
  }
}

std::string MaskReceivedHeaders(std::string_view text, const std::vector<OwnAddress>& own) {
  std::string out;
  size_t copied = 0;
  size_t pos = 0;
  TextLine line;
  while (NextLine(text, pos, line)) {
    if (!StartsWithIgnoringCase(line.text, 0, "received:")) continue;
    const size_t end = FieldEnd(text, line.start);
    MaskForClauses(text, line.start, end, own, out, copied);
    pos = std::max(pos, end);
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace

MaskedCopy MaskOwnAddresses(std::string_view message,
                            const std::vector<std::string>& own_addresses) {
  const std::vector<OwnAddress> own = ParseOwnAddresses(own_addresses);
  if (own.empty() || message.empty()) return {std::string(message), false};
  std::string text = MaskBase64Parts(message, own);
  text = MaskEncodedWords(text, own);
  text = MaskPlainAddresses(text, own);
  text = MaskReceivedHeaders(text, own);
  const bool masked = text != message;
  return {std::move(text), masked};
}

}  // namespace tattlo
