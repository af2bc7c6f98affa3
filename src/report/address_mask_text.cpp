// Finding the reporter's addresses in a text through the escapes a reader undoes: each
// decoding step gives a view of the text and remembers where its decoded bytes came from, so
// that a local part found in the last view is replaced where it stands in the text.
#include "report/address_mask_text.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include "mail/base64.h"
#include "mail/punycode.h"
#include "text/text.h"

namespace tattlo {

namespace {

// A decoded view of a source text. Outside its pieces a view byte is the source byte at the
// same distance from the piece before; a piece's view bytes (none for a dropped soft line
// break) came from its source bytes together.
struct View {
  struct Piece {
    size_t view = 0, view_size = 0, source = 0, source_size = 0;
  };
  std::string text;
  std::vector<Piece> pieces;

  void Copy(std::string_view source, size_t from, size_t to) {
    text.append(source.substr(from, to - from));
  }
  void Decoded(std::string_view bytes, size_t source, size_t source_size) {
    pieces.push_back({text.size(), bytes.size(), source, source_size});
    text.append(bytes);
  }

  // The source position of a view position's byte: [first, last).
  std::pair<size_t, size_t> SourceOf(size_t pos) const {
    auto after = std::upper_bound(pieces.begin(), pieces.end(), pos,
                                  [](size_t p, const Piece& piece) { return p < piece.view; });
    // Pieces that start at pos but hold no byte lie before it.
    while (after != pieces.end() && after->view == pos && after->view_size == 0) ++after;
    if (after == pieces.begin()) return {pos, pos + 1};
    const Piece& piece = *(after - 1);
    if (pos < piece.view + piece.view_size) {
      return {piece.source, piece.source + piece.source_size};
    }
    const size_t at = piece.source + piece.source_size + (pos - piece.view - piece.view_size);
    return {at, at + 1};
  }
  std::pair<size_t, size_t> SourceSpan(size_t from, size_t to) const {
    return {SourceOf(from).first, SourceOf(to - 1).second};
  }
};

// Quoted-printable escapes, wherever they stand, and soft line breaks in quoted-printable
// text.
std::optional<View> QuotedPrintableView(std::string_view text, bool soft_breaks) {
  View view;
  size_t copied = 0;
  for (size_t pos = text.find('='); pos != std::string_view::npos; pos = text.find('=', pos)) {
    size_t end = pos + 1;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
    if (soft_breaks && end < text.size() && (text[end] == '\r' || text[end] == '\n')) {
      end += text.substr(end, 2) == "\r\n" ? 2 : 1;
      view.Copy(text, copied, pos);
      view.Decoded("", pos, end - pos);
    } else if (pos + 2 < text.size() && IsHexDigit(text[pos + 1]) && IsHexDigit(text[pos + 2])) {
      end = pos + 3;
      view.Copy(text, copied, pos);
      const char byte = static_cast<char>(HexValue(text[pos + 1]) * 16 + HexValue(text[pos + 2]));
      view.Decoded(std::string_view(&byte, 1), pos, 3);
    } else {
      ++pos;
      continue;
    }
    copied = pos = end;
  }
  if (view.pieces.empty()) return std::nullopt;
  view.Copy(text, copied, text.size());
  return view;
}

// %-escapes, as links carry them.
std::optional<View> PercentView(std::string_view text) {
  View view;
  size_t copied = 0;
  for (size_t pos = text.find('%'); pos != std::string_view::npos; pos = text.find('%', pos)) {
    if (pos + 2 < text.size() && IsHexDigit(text[pos + 1]) && IsHexDigit(text[pos + 2])) {
      view.Copy(text, copied, pos);
      const char byte = static_cast<char>(HexValue(text[pos + 1]) * 16 + HexValue(text[pos + 2]));
      view.Decoded(std::string_view(&byte, 1), pos, 3);
      copied = pos = pos + 3;
    } else {
      ++pos;
    }
  }
  if (view.pieces.empty()) return std::nullopt;
  view.Copy(text, copied, text.size());
  return view;
}

// HTML character references of ASCII characters ("&#64;", "&#x40;") and the named ones an
// address may be written with ("&commat;", "&period;", ...).
std::optional<View> EntityView(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"commat;", '@'}, {"period;", '.'}, {"plus;", '+'}, {"lowbar;", '_'}, {"hyphen;", '-'},
      {"dash;", '-'},   {"amp;", '&'},    {"num;", '#'},  {"percnt;", '%'}, {"equals;", '='},
      {"quot;", '"'},   {"lpar;", '('},   {"rpar;", ')'}};
  View view;
  size_t copied = 0;
  for (size_t pos = text.find('&'); pos != std::string_view::npos; pos = text.find('&', pos)) {
    size_t end = pos + 1;
    int value = -1;
    if (end < text.size() && text[end] == '#') {
      ++end;
      const bool hex = end < text.size() && (text[end] == 'x' || text[end] == 'X');
      if (hex) ++end;
      const size_t digits = end;
      int number = 0;
      while (end < text.size() && end - digits < 7 &&
             (hex ? IsHexDigit(text[end]) : (text[end] >= '0' && text[end] <= '9'))) {
        number = number * (hex ? 16 : 10) + HexValue(text[end]);
        ++end;
      }
      if (end > digits && number < 0x80) value = number;
      if (end < text.size() && text[end] == ';') ++end;
    } else {
      for (const auto& [name, c] : kNamed) {
        if (text.size() - end >= name.size() &&
            EqualsIgnoringCase(text.substr(end, name.size()), name)) {
          value = static_cast<unsigned char>(c);
          end += name.size();
          break;
        }
      }
    }
    if (value < 0) {
      ++pos;
      continue;
    }
    view.Copy(text, copied, pos);
    const char byte = static_cast<char>(value);
    view.Decoded(std::string_view(&byte, 1), pos, end - pos);
    copied = pos = end;
  }
  if (view.pieces.empty()) return std::nullopt;
  view.Copy(text, copied, text.size());
  return view;
}

// Quotes around a local part ("\"user\"@") and comments beside the "@" ("user(x)@",
// "user@(x)isp.example") are left out, as an address parser leaves them.
std::optional<View> AddressSyntaxView(std::string_view text) {
  constexpr size_t kMaxSpan = 256;
  // The last `c` before `end` within kMaxSpan, so that a text full of "@" stays linear.
  const auto last_before = [&](char c, size_t end) {
    const size_t floor = end > kMaxSpan ? end - kMaxSpan : 0;
    const size_t found = text.substr(floor, end - floor).rfind(c);
    return found == std::string_view::npos ? found : floor + found;
  };
  std::vector<std::pair<size_t, size_t>> dropped;
  for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    size_t before = at;
    if (before > 0 && text[before - 1] == ')') {
      const size_t open = last_before('(', before - 1);
      if (open != std::string_view::npos) {
        dropped.emplace_back(open, before);
        before = open;
      }
    }
    if (before > 1 && text[before - 1] == '"') {
      const size_t open = last_before('"', before - 1);
      if (open != std::string_view::npos) {
        dropped.emplace_back(open, open + 1);
        dropped.emplace_back(before - 1, before);
      }
    }
    if (at + 1 < text.size() && text[at + 1] == '(') {
      const size_t close = text.substr(at + 1, kMaxSpan).find(')');
      if (close != std::string_view::npos) dropped.emplace_back(at + 1, at + 1 + close + 1);
    }
  }
  if (dropped.empty()) return std::nullopt;
  std::sort(dropped.begin(), dropped.end());
  View view;
  size_t copied = 0;
  for (const auto& [from, to] : dropped) {
    if (from < copied) continue;
    view.Copy(text, copied, from);
    view.Decoded("", from, to - from);
    copied = to;
  }
  view.Copy(text, copied, text.size());
  return view;
}

// Letters, digits, ".", "_", "-" and "+" continue a local part, and so does any character of
// the own local part looked for; the other characters a local part may hold ("=", "/", "?",
// "&", ...) are the delimiters of links and texts in practice. So are 8-bit bytes: quotes,
// guillemets and no-break spaces stand right beside addresses in 8-bit spam far more often
// than an internationalized mailbox that ends in the user's own name.
bool IsLocalChar(char c, const OwnAddress& own) {
  return IsAsciiAlnum(c) || c == '.' || c == '_' || c == '-' || c == '+' ||
         own.local.find(c) != std::string::npos;
}

bool IsDomainByte(char c) { return IsAsciiAlnum(c) || c == '-' || c == '_'; }

// Whether a domain may end at pos: "isp.example" ends before "." and a blank, not before
// ".net" or "x".
bool DomainMayEndAt(std::string_view text, size_t pos) {
  if (pos == text.size()) return true;
  if (IsDomainByte(text[pos])) return false;
  return !(text[pos] == '.' && pos + 1 < text.size() && IsDomainByte(text[pos + 1]));
}

bool OwnDomainAt(std::string_view text, size_t pos, const OwnAddress& own) {
  return std::any_of(own.domains.begin(), own.domains.end(), [&](const std::string& domain) {
    return text.size() - pos >= domain.size() &&
           EqualsIgnoringCase(text.substr(pos, domain.size()), domain) &&
           DomainMayEndAt(text, pos + domain.size());
  });
}

struct Replacement {
  size_t from = 0, to = 0;
  std::string with;
};

// The local parts of own addresses in a text, as view spans.
void FindOwnLocalParts(std::string_view text, const std::vector<OwnAddress>& own,
                       std::vector<Replacement>& found) {
  for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    for (const OwnAddress& o : own) {
      size_t start = at;
      while (start > 0 && IsLocalChar(text[start - 1], o)) --start;
      if (start < at && IsOwnLocalPart(text.substr(start, at - start), o) &&
          OwnDomainAt(text, at + 1, o)) {
        found.push_back({start, at, kMaskedLocalPart});
        break;
      }
    }
  }
}

std::string MaskText(std::string_view text, const std::vector<OwnAddress>& own, int depth,
                     bool quoted_printable);

bool IsBase64Letter(char c) {
  return IsAsciiAlnum(c) || c == '+' || c == '/' || c == '-' || c == '_';
}

// Runs of Base64 letters (the standard alphabet or the one for links) that decode to a text
// holding an own address, each encoded anew with the address masked.
void FindBase64Tokens(std::string_view text, const std::vector<OwnAddress>& own, int depth,
                      std::vector<Replacement>& found) {
  // Nothing shorter holds an address.
  constexpr size_t kShortest = 8;
  // One level deep: a token inside a token is not looked for.
  if (depth > 0) return;
  for (size_t pos = 0; pos < text.size();) {
    if (!IsBase64Letter(text[pos])) {
      ++pos;
      continue;
    }
    const size_t start = pos;
    while (pos < text.size() && IsBase64Letter(text[pos])) ++pos;
    const std::string_view letters = text.substr(start, pos - start);
    size_t end = pos;
    while (end < text.size() && end - pos < 2 && text[end] == '=') ++end;
    const bool padded = end > pos;
    if (letters.size() < kShortest || letters.size() % 4 == 1) continue;
    const bool for_links = letters.find_first_of("-_") != std::string_view::npos;
    if (for_links && letters.find_first_of("+/") != std::string_view::npos) continue;
    std::string standard(letters);
    if (for_links) {
      std::replace(standard.begin(), standard.end(), '-', '+');
      std::replace(standard.begin(), standard.end(), '_', '/');
    }
    standard.append((4 - standard.size() % 4) % 4, '=');
    const std::optional<std::string> decoded = Base64Decode(standard);
    if (!decoded || decoded->find_first_of("@%=&") == std::string::npos) continue;
    const std::string masked = MaskText(*decoded, own, depth + 1, false);
    if (masked == *decoded) continue;
    std::string encoded = Base64Encode(masked);
    if (!padded) encoded.erase(encoded.find_last_not_of('=') + 1);
    if (for_links) {
      std::replace(encoded.begin(), encoded.end(), '+', '-');
      std::replace(encoded.begin(), encoded.end(), '/', '_');
    }
    found.push_back({start, padded ? end : pos, std::move(encoded)});
    pos = end;
  }
}

}  // namespace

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
        std::any_of(trimmed.begin(), trimmed.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= ' '; })) {
      continue;
    }
    OwnAddress parsed{LowerCased(trimmed.substr(0, at)), {LowerCased(trimmed.substr(at + 1))}};
    if (std::optional<std::string> other = OtherIdnForm(parsed.domains[0])) {
      parsed.domains.push_back(LowerCased(*other));
    }
    if (std::none_of(own.begin(), own.end(), [&](const OwnAddress& o) {
          return o.local == parsed.local && o.domains[0] == parsed.domains[0];
        })) {
      own.push_back(std::move(parsed));
    }
  }
  return own;
}

bool IsOwnLocalPart(std::string_view local, const OwnAddress& own) {
  const size_t n = own.local.size();
  return local.size() >= n && EqualsIgnoringCase(local.substr(0, n), own.local) &&
         (local.size() == n || local[n] == '+');
}

namespace {

std::string MaskText(std::string_view text, const std::vector<OwnAddress>& own, int depth,
                     bool quoted_printable) {
  if (own.empty() || text.empty()) return std::string(text);
  // Each step decodes the view before it; a step that finds nothing to decode adds none.
  std::vector<View> views;
  views.reserve(9);
  const auto last = [&]() -> std::string_view {
    return views.empty() ? text : std::string_view(views.back().text);
  };
  const auto step = [&](std::optional<View> (*decode)(std::string_view)) {
    if (std::optional<View> view = decode(last())) {
      views.push_back(std::move(*view));
      return true;
    }
    return false;
  };
  if (std::optional<View> view = QuotedPrintableView(text, quoted_printable)) {
    views.push_back(std::move(*view));
  }
  // "%2540" is "%40" escaped once more.
  for (int n = 0; n < 3 && step(PercentView); ++n) {
  }
  for (int n = 0; n < 2 && step(EntityView); ++n) {
  }
  step(PercentView);
  step(AddressSyntaxView);

  // Every view is read, the text itself too: a later decoding may join a character to the
  // local part ("&#46;user@") that a reader of the earlier one sees apart.
  const auto back_to_text = [&](size_t level, std::vector<Replacement>& spans) {
    for (size_t v = level; v-- > 0;) {
      for (Replacement& r : spans) std::tie(r.from, r.to) = views[v].SourceSpan(r.from, r.to);
    }
  };
  std::vector<Replacement> found, tokens;
  for (size_t level = 0; level <= views.size(); ++level) {
    const std::string_view view = level == 0 ? text : std::string_view(views[level - 1].text);
    std::vector<Replacement> here, here_tokens;
    FindOwnLocalParts(view, own, here);
    FindBase64Tokens(view, own, depth, here_tokens);
    back_to_text(level, here);
    back_to_text(level, here_tokens);
    found.insert(found.end(), here.begin(), here.end());
    tokens.insert(tokens.end(), here_tokens.begin(), here_tokens.end());
  }
  // A Base64 run that overlaps an address goes only where none does: the addresses sorted,
  // with the furthest end reached so far, answer that for each run at once.
  const auto by_start = [](const Replacement& a, const Replacement& b) {
    return a.from != b.from ? a.from < b.from : a.to > b.to;
  };
  std::sort(found.begin(), found.end(), by_start);
  std::vector<size_t> reach(found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    reach[i] = std::max(found[i].to, i > 0 ? reach[i - 1] : 0);
  }
  const size_t addresses = found.size();
  for (Replacement& token : tokens) {
    const auto after =
        std::lower_bound(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(addresses),
                         token.to, [](const Replacement& r, size_t end) { return r.from < end; });
    const size_t before = static_cast<size_t>(after - found.begin());
    if (before == 0 || reach[before - 1] <= token.from) found.push_back(std::move(token));
  }
  if (found.empty()) return std::string(text);
  // Of two that begin together, the longer goes (a Base64 run with its escaped padding).
  std::sort(found.begin(), found.end(), by_start);
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (const Replacement& r : found) {
    if (r.from < copied) continue;
    out.append(text.substr(copied, r.from - copied));
    out += r.with;
    copied = r.to;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string MaskAddressesInText(std::string_view text, const std::vector<OwnAddress>& own,
                                bool quoted_printable) {
  return MaskText(text, own, 0, quoted_printable);
}

std::string MaskAddressesInFileName(std::string_view name, const std::vector<OwnAddress>& own) {
  std::string masked = MaskAddressesInText(name, own);
  if (masked != name) return masked;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size() || name.size() - dot > 11) {
    return masked;
  }
  const std::string stem = MaskAddressesInText(name.substr(0, dot), own);
  return stem + std::string(name.substr(dot));
}

}  // namespace tattlo
