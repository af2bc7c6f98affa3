// Masking the reporter's addresses part by part, as a mail reader shows them: each header
// field with its encoded words and file names decoded, each body part by its transfer
// encoding (Base64 decoded and encoded anew when masked), attached messages as messages.
#include "report/address_mask.h"

#include <algorithm>
#include <optional>

#include "mail/base64.h"
#include "mail/charset_conversion.h"
#include "report/address_mask_text.h"
#include "text/text.h"

namespace tattlo {

namespace {

// Multipart and attached messages deeper than this are masked as text.
constexpr int kMaxDepth = 12;

bool IsFoldingSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool StartsWithIgnoringCase(std::string_view text, size_t pos, std::string_view prefix) {
  return text.size() - pos >= prefix.size() &&
         EqualsIgnoringCase(text.substr(pos, prefix.size()), prefix);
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

// ---- Encoded words ----------------------------------------------------------------------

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
  while (close < text.size() && !IsFoldingSpace(text[close]) && text[close] != '?') ++close;
  if (text.substr(close, 2) != "?=") return false;
  word.charset = text.substr(pos + 2, charset_end - pos - 2);
  word.text = text.substr(start, close - start);
  if (std::any_of(word.charset.begin(), word.charset.end(),
                  [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; })) {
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

// Base64 as readers take it: blanks and line breaks passed over, missing padding added.
std::optional<std::string> LenientBase64Decode(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (const char c : text) {
    if (c == '=') break;
    if (IsAsciiAlnum(c) || c == '+' || c == '/') {
      compact += c;
    } else if (!IsFoldingSpace(c)) {
      return std::nullopt;
    }
  }
  if (compact.size() % 4 == 1) compact.pop_back();
  compact.append((4 - compact.size() % 4) % 4, '=');
  return Base64Decode(compact);
}

std::optional<std::string> DecodeWord(const EncodedWord& word) {
  if (word.encoding == 'Q') return DecodeQ(word.text);
  return LenientBase64Decode(word.text);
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

// The charset of a word without its language ("utf-8*de").
std::string CharsetOf(const EncodedWord& word) {
  return std::string(word.charset.substr(0, word.charset.find('*')));
}

// Charsets whose text is not ASCII where it is ASCII: an address in them is seen only after
// conversion.
bool WidensAscii(const std::string& charset) {
  const std::string lower = LowerCased(charset);
  return lower.starts_with("utf-16") || lower.starts_with("utf-32") || lower.starts_with("ucs-") ||
         lower == "utf-7" || lower.starts_with("unicode");
}

// UTF-8 text as B-encoded UTF-8 words, each of at most 45 bytes (60 letters), not splitting
// a character.
std::string EncodeUtf8Words(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.size(), at + 45);
    while (end < text.size() && end > at + 1 &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
      --end;
    }
    if (!out.empty()) out += ' ';
    out += "=?UTF-8?B?" + Base64Encode(text.substr(at, end - at)) + "?=";
    at = end;
  }
  return out;
}

// Encoded words holding an own address are encoded anew, masked: a word alone in its
// charset and encoding, and a run of adjacent words (which a reader joins) or a word in a
// charset such as UTF-16 as UTF-8 words. Every other word stays as it was written.
std::string MaskEncodedWords(std::string_view text, const std::vector<OwnAddress>& own) {
  std::string out;
  size_t copied = 0;
  EncodedWord word;
  // Words one by one.
  for (size_t pos = text.find("=?"); pos != std::string_view::npos; pos = text.find("=?", pos)) {
    const size_t start = pos;
    if (!ReadEncodedWord(text, start, word)) {
      ++pos;
      continue;
    }
    // A word is passed over whole, masked or not, so that a copy masked again meets the
    // same words (the "=" of its "?=" may begin what looks like another word).
    pos = word.end;
    const std::optional<std::string> decoded = DecodeWord(word);
    if (!decoded || WidensAscii(CharsetOf(word))) continue;
    const std::string masked = MaskAddressesInText(*decoded, own);
    if (masked == *decoded) continue;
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
  std::string once = copied == 0 ? std::string(text) : out + std::string(text.substr(copied));

  // Runs of adjacent words, joined as a reader joins them.
  out.clear();
  copied = 0;
  const std::string_view t = once;
  for (size_t pos = t.find("=?"); pos != std::string_view::npos; pos = t.find("=?", pos)) {
    const size_t start = pos;
    if (!ReadEncodedWord(t, start, word)) {
      ++pos;
      continue;
    }
    std::string joined;
    size_t end = start;
    bool whole = true;
    for (size_t at = start; ReadEncodedWord(t, at, word);) {
      const std::optional<std::string> bytes = DecodeWord(word);
      std::optional<std::string> utf8;
      if (bytes) utf8 = ConvertCharset(*bytes, CharsetOf(word), "UTF-8");
      if (!utf8 && bytes) utf8 = bytes;
      if (!utf8) whole = false;
      if (utf8) joined += *utf8;
      end = word.end;
      at = end;
      while (at < t.size() && IsFoldingSpace(t[at])) ++at;
    }
    pos = end;
    if (!whole) continue;
    const std::string masked = MaskAddressesInText(joined, own);
    if (masked == joined) continue;
    out.append(t.substr(copied, start - copied));
    out += EncodeUtf8Words(masked);
    copied = end;
  }
  if (copied == 0) return once;
  out.append(t.substr(copied));
  return out;
}

// ---- Header fields ------------------------------------------------------------------------

bool EndsForRecipient(char c) {
  return IsFoldingSpace(c) || c == '@' || c == '>' || c == ';' || c == ')' || c == ',';
}

// In the "for" clauses of a Received field, an own local part (or a sub-address of it),
// alone or with any domain (a server may name the mailbox by an inner name), becomes "x":
// the clause names the mailbox the message was delivered to.
std::string MaskForClauses(std::string_view field, const std::vector<OwnAddress>& own) {
  std::string out;
  size_t copied = 0;
  for (size_t pos = 1; pos + 3 < field.size(); ++pos) {
    const char before = field[pos - 1];
    if (!StartsWithIgnoringCase(field, pos, "for") || !(IsFoldingSpace(before) || before == '(') ||
        !(IsFoldingSpace(field[pos + 3]) || field[pos + 3] == '<')) {
      continue;
    }
    size_t local = pos + 3;
    while (local < field.size() && IsFoldingSpace(field[local])) ++local;
    if (local < field.size() && field[local] == '<') ++local;
    size_t local_end = local;
    while (local_end < field.size() && !EndsForRecipient(field[local_end])) ++local_end;
    const std::string_view name = field.substr(local, local_end - local);
    if (name.empty() || name == kMaskedLocalPart ||
        std::none_of(own.begin(), own.end(),
                     [&](const OwnAddress& o) { return IsOwnLocalPart(name, o); })) {
      continue;
    }
    out.append(field.substr(copied, local - copied));
    out += kMaskedLocalPart;
    copied = local_end;
    pos = local_end;
  }
  if (copied == 0) return std::string(field);
  out.append(field.substr(copied));
  return out;
}

// A parameter of a Content-Type or Content-Disposition field: "; name=value", with RFC 2231
// sections ("filename*0*=") and extended values ("filename*=utf-8''...").
struct Parameter {
  size_t from = 0, to = 0;  // from its ";" to the end of its value
  std::string name;         // lower case, without section and "*"
  int section = -1;
  bool extended = false;
  std::string value;  // unquoted
};

std::vector<Parameter> ReadParameters(std::string_view field) {
  std::vector<Parameter> parameters;
  bool quoted = false;
  for (size_t pos = 0; pos < field.size(); ++pos) {
    if (field[pos] == '"') quoted = !quoted;
    if (field[pos] == '\\' && quoted) ++pos;
    if (quoted || field[pos] != ';') continue;
    Parameter p;
    p.from = pos;
    size_t at = pos + 1;
    while (at < field.size() && IsFoldingSpace(field[at])) ++at;
    const size_t name_start = at;
    while (at < field.size() && field[at] != '=' && field[at] != ';' &&
           !IsFoldingSpace(field[at])) {
      ++at;
    }
    std::string name = LowerCased(field.substr(name_start, at - name_start));
    while (at < field.size() && IsFoldingSpace(field[at])) ++at;
    if (at >= field.size() || field[at] != '=' || name.empty()) continue;
    ++at;
    while (at < field.size() && IsFoldingSpace(field[at])) ++at;
    if (at < field.size() && field[at] == '"') {
      for (++at; at < field.size() && field[at] != '"'; ++at) {
        if (field[at] == '\\' && at + 1 < field.size()) ++at;
        p.value += field[at];
      }
      if (at < field.size()) ++at;
    } else {
      const size_t value_start = at;
      while (at < field.size() && field[at] != ';' && !IsFoldingSpace(field[at])) ++at;
      p.value = std::string(field.substr(value_start, at - value_start));
    }
    p.to = at;
    if (name.ends_with('*')) {
      p.extended = true;
      name.pop_back();
    }
    if (const size_t star = name.find('*'); star != std::string::npos) {
      const std::string digits = name.substr(star + 1);
      if (digits.empty() || digits.size() > 3 ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        continue;
      }
      p.section = std::stoi(digits);
      name.resize(star);
    }
    p.name = std::move(name);
    pos = at - 1;
    parameters.push_back(std::move(p));
  }
  return parameters;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) &&
        IsHexDigit(text[i + 2])) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string PercentEncoded(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    if (IsAsciiAlnum(c) || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// The value of the parameters named `name` as a reader joins them: its sections in order,
// extended ones %-decoded and converted from the charset the first one names.
std::string JoinedValue(std::vector<const Parameter*> pieces) {
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const Parameter* a, const Parameter* b) { return a->section < b->section; });
  std::string bytes, charset;
  for (const Parameter* p : pieces) {
    std::string_view value = p->value;
    if (p->extended && p == pieces.front()) {
      const size_t quote = value.find('\'');
      const size_t second = quote == std::string_view::npos ? quote : value.find('\'', quote + 1);
      if (second != std::string_view::npos) {
        charset = std::string(value.substr(0, quote));
        value.remove_prefix(second + 1);
      }
    }
    bytes += p->extended ? PercentDecoded(value) : std::string(value);
  }
  if (!charset.empty()) {
    if (std::optional<std::string> utf8 = ConvertCharset(bytes, charset, "UTF-8")) return *utf8;
  }
  return bytes;
}

// File names ("filename", "name") that hold an own address, written anew masked as one
// extended parameter in UTF-8 in place of the first of their pieces.
std::string MaskFileNames(std::string_view field, const std::vector<OwnAddress>& own) {
  const std::vector<Parameter> parameters = ReadParameters(field);
  struct Change {
    size_t from, to;
    std::string with;
  };
  std::vector<Change> changes;
  for (const char* name : {"filename", "name"}) {
    std::vector<const Parameter*> plain, sectioned;
    for (const Parameter& p : parameters) {
      if (p.name != name) continue;
      (p.section < 0 && !p.extended ? plain : sectioned).push_back(&p);
    }
    bool masked = false;
    std::string value;
    for (const auto* pieces : {&sectioned, &plain}) {
      if (pieces->empty()) continue;
      const std::string joined = JoinedValue(*pieces);
      const std::string m = MaskAddressesInFileName(joined, own);
      if (m != joined) masked = true;
      if (value.empty()) value = m;
    }
    if (!masked) continue;
    bool first = true;
    for (const Parameter& p : parameters) {
      if (p.name != name) continue;
      changes.push_back(
          {p.from, p.to,
           first ? std::string("; ") + name + "*=utf-8''" + PercentEncoded(value) : ""});
      first = false;
    }
  }
  if (changes.empty()) return std::string(field);
  std::sort(changes.begin(), changes.end(),
            [](const Change& a, const Change& b) { return a.from < b.from; });
  std::string out;
  size_t copied = 0;
  for (const Change& c : changes) {
    out.append(field.substr(copied, c.from - copied));
    out += c.with;
    copied = c.to;
  }
  out.append(field.substr(copied));
  return out;
}

// Any text, encoded words in it too: a reader shows them decoded in header fields, and a
// body may hold header lines of its own.
std::string MaskAnyText(std::string_view text, const std::vector<OwnAddress>& own,
                        bool quoted_printable = false) {
  return MaskAddressesInText(MaskEncodedWords(text, own), own, quoted_printable);
}

std::string MaskField(std::string_view field, const std::vector<OwnAddress>& own) {
  std::string out = MaskAnyText(field, own);
  if (StartsWithIgnoringCase(out, 0, "received:")) out = MaskForClauses(out, own);
  if (StartsWithIgnoringCase(out, 0, "content-type:") ||
      StartsWithIgnoringCase(out, 0, "content-disposition:")) {
    out = MaskFileNames(out, own);
  }
  return out;
}

// ---- Entities -----------------------------------------------------------------------------

// A field's value unfolded, comments left out, blanks collapsed, lower case.
std::string PlainValue(std::string_view field) {
  const size_t colon = field.find(':');
  std::string out;
  int comment = 0;
  bool quoted = false;
  for (size_t i = colon + 1; i < field.size(); ++i) {
    const char c = field[i];
    if (!quoted && c == '(') ++comment;
    if (comment > 0) {
      if (c == ')') --comment;
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (IsFoldingSpace(c)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    out += c;
  }
  return LowerCased(Trimmed(out));
}

struct EntityHeaders {
  std::string type, encoding, boundary;
};

std::string BoundaryOf(std::string_view field) {
  for (const Parameter& p : ReadParameters(field)) {
    if (p.name == "boundary" && p.section < 0) return p.value;
  }
  return std::string();
}

std::string MaskEntity(std::string_view text, const std::vector<OwnAddress>& own, int depth);

// The body of a multipart entity: the preamble, each part and the epilogue masked, the
// delimiter lines as they were.
std::string MaskMultipart(std::string_view body, const std::string& boundary,
                          const std::vector<OwnAddress>& own, int depth) {
  const std::string delimiter = "--" + boundary;
  // A boundary may hold an address too: its delimiter lines are masked as the Content-Type
  // field names it.
  const std::string masked_boundary = MaskAddressesInText(boundary, own);
  std::string out;
  size_t region = 0;  // where the text before the next delimiter line begins
  bool in_part = false;
  size_t pos = 0;
  TextLine line;
  const auto flush = [&](size_t end) {
    // The line break before a delimiter line belongs to the delimiter.
    size_t content_end = end;
    if (content_end > region && body[content_end - 1] == '\n') --content_end;
    if (content_end > region && body[content_end - 1] == '\r') --content_end;
    const std::string_view content = body.substr(region, content_end - region);
    out += in_part ? MaskEntity(content, own, depth + 1) : MaskAnyText(content, own);
    out.append(body.substr(content_end, end - content_end));
  };
  while (NextLine(body, pos, line)) {
    if (!line.text.starts_with(delimiter)) continue;
    const std::string_view rest = line.text.substr(delimiter.size());
    const bool closing = rest.starts_with("--");
    if (!closing && !Trimmed(rest).empty()) continue;
    flush(line.start);
    out += "--";
    out += masked_boundary;
    out.append(body.substr(line.start + delimiter.size(), pos - line.start - delimiter.size()));
    region = pos;
    in_part = !closing;
    if (closing) break;
  }
  flush(body.size());
  return out;
}

// A Base64 body decoded; masked, it is encoded anew with its first line's length and line
// break.
std::optional<std::string> MaskBase64Body(std::string_view body, bool is_message,
                                          const std::vector<OwnAddress>& own, int depth) {
  const std::optional<std::string> decoded = LenientBase64Decode(body);
  if (!decoded) return std::nullopt;
  const std::string masked =
      is_message ? MaskEntity(*decoded, own, depth + 1) : MaskAnyText(*decoded, own);
  // Unchanged, the body is read as text too: what follows its Base64 lines is no Base64.
  if (masked == *decoded) return MaskAnyText(body, own);
  size_t pos = 0;
  TextLine first;
  NextLine(body, pos, first);
  const std::string_view trimmed_first =
      Trimmed(first.text).size() == first.text.size() ? first.text : std::string_view();
  size_t width = trimmed_first.size();
  if (width < 4 || width % 4 != 0 || width > 996) width = 76;
  const std::string_view line_break = first.end.empty() ? std::string_view("\n") : first.end;
  const std::string encoded = Base64Encode(masked);
  std::string out;
  for (size_t at = 0; at < encoded.size(); at += width) {
    if (at > 0) out += line_break;
    out += std::string_view(encoded).substr(at, width);
  }
  if (!body.empty() && (body.back() == '\n' || body.back() == '\r')) out += line_break;
  return out;
}

std::string MaskEntity(std::string_view text, const std::vector<OwnAddress>& own, int depth) {
  // The header block ends at the first empty line; a text without one is all headers.
  std::string out;
  EntityHeaders headers;
  size_t pos = 0;
  size_t body_start = text.size();
  TextLine line;
  size_t field_start = std::string_view::npos;
  const auto end_field = [&](size_t end) {
    if (field_start == std::string_view::npos) return;
    // The field without its last line break.
    size_t content_end = end;
    if (content_end > field_start && text[content_end - 1] == '\n') --content_end;
    if (content_end > field_start && text[content_end - 1] == '\r') --content_end;
    const std::string_view field = text.substr(field_start, content_end - field_start);
    if (StartsWithIgnoringCase(field, 0, "content-type:")) {
      headers.type = PlainValue(field);
      headers.boundary = BoundaryOf(field);
    } else if (StartsWithIgnoringCase(field, 0, "content-transfer-encoding:")) {
      headers.encoding = PlainValue(field);
    }
    out += MaskField(field, own);
    out.append(text.substr(content_end, end - content_end));
    field_start = std::string_view::npos;
  };
  while (NextLine(text, pos, line)) {
    if (line.text.empty()) {
      end_field(line.start);
      out.append(line.end);
      body_start = pos;
      break;
    }
    if (field_start != std::string_view::npos &&
        (line.text.starts_with(' ') || line.text.starts_with('\t'))) {
      continue;
    }
    end_field(line.start);
    field_start = line.start;
  }
  end_field(text.size());
  if (body_start >= text.size()) return out;

  const std::string_view body = text.substr(body_start);
  const std::string type = headers.type.substr(0, headers.type.find(';'));
  const bool is_message = type == "message/rfc822" || type == "message/global";
  if (depth < kMaxDepth && type.starts_with("multipart/") && !headers.boundary.empty()) {
    out += MaskMultipart(body, headers.boundary, own, depth);
  } else if (headers.encoding == "base64") {
    std::optional<std::string> masked = MaskBase64Body(body, is_message, own, depth);
    out += masked ? *masked : MaskAnyText(body, own);
  } else if (depth < kMaxDepth && is_message) {
    out += MaskEntity(body, own, depth + 1);
  } else {
    out += MaskAnyText(body, own, headers.encoding == "quoted-printable");
  }
  return out;
}

}  // namespace

MaskedCopy MaskOwnAddresses(std::string_view message,
                            const std::vector<std::string>& own_addresses) {
  const std::vector<OwnAddress> own = ParseOwnAddresses(own_addresses);
  if (own.empty() || message.empty()) return {std::string(message), false};
  std::string text = MaskEntity(message, own, 0);
  const bool masked = text != message;
  return {std::move(text), masked};
}

std::string MaskOwnAddressesInValue(std::string_view value,
                                    const std::vector<std::string>& own_addresses) {
  const std::vector<OwnAddress> own = ParseOwnAddresses(own_addresses);
  return MaskAddressesInText(value, own);
}

}  // namespace tattlo
