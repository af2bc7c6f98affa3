// The reporter's addresses masked in hostile text: the first line names the own addresses
// (separated by commas), the rest is the message. Without own addresses the text comes back
// unchanged; "masked" says whether any byte changed; a masked copy masked again stays as it
// is; and a decoding reader finds no own address in the masked copy: not in the text, not
// after undoing its =XX escapes, %-escapes (repeatedly) and HTML character references, not
// in its encoded words, and not in the Base64 runs of any of these readings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "mail/base64.h"
#include "report/address_mask.h"
#include "report/address_mask_text.h"
#include "text/text.h"

namespace {

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "=XX" (escape '=') or "%XX" (escape '%') undone.
std::string Unescaped(std::string_view text, char escape) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == escape && i + 2 < text.size() && Hex(text[i + 1]) >= 0 &&
        Hex(text[i + 2]) >= 0) {
      out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Numeric references of ASCII characters and "&commat;", "&period;", "&amp;".
std::string Unentitied(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    std::optional<char> c;
    size_t length = 0;
    for (const auto& [name, value] :
         {std::pair<std::string_view, char>{"&commat;", '@'}, {"&period;", '.'}, {"&amp;", '&'}}) {
      if (rest.size() >= name.size() &&
          tattlo::EqualsIgnoringCase(rest.substr(0, name.size()), name)) {
        c = value;
        length = name.size();
      }
    }
    if (!c && rest.starts_with("&#")) {
      size_t at = 2;
      const bool hex = at < rest.size() && (rest[at] == 'x' || rest[at] == 'X');
      if (hex) ++at;
      int value = 0;
      const size_t digits = at;
      while (at < rest.size() && at - digits < 7 &&
             (hex ? Hex(rest[at]) >= 0 : rest[at] >= '0' && rest[at] <= '9')) {
        value = value * (hex ? 16 : 10) + Hex(rest[at]);
        ++at;
      }
      if (at > digits && value < 0x80) {
        if (at < rest.size() && rest[at] == ';') ++at;
        c = static_cast<char>(value);
        length = at;
      }
    }
    if (c) {
      out += *c;
      i += length - 1;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Encoded words that stand apart (between blanks, quotes, brackets or the text's ends)
// decoded in place, blanks between adjacent ones left out; charsets that widen ASCII are left
// alone.
std::string WordsDecoded(std::string_view text) {
  std::string out;
  bool after_word = false;
  for (size_t i = 0; i < text.size();) {
    const bool apart =
        i == 0 || std::string_view(" \t\r\n\"(<").find(text[i - 1]) != std::string_view::npos;
    const size_t q1 =
        text.substr(i, 2) == "=?" && apart ? text.find('?', i + 2) : std::string::npos;
    if (q1 != std::string::npos && q1 + 2 < text.size() && text[q1 + 2] == '?') {
      const std::string charset = tattlo::LowerCased(text.substr(i + 2, q1 - i - 2));
      const char encoding = static_cast<char>(text[q1 + 1] & ~0x20);
      const size_t end = text.find("?=", q1 + 3);
      if (end != std::string::npos && (encoding == 'B' || encoding == 'Q') &&
          charset.find_first_of(" \t\r\n") == std::string::npos &&
          text.substr(q1 + 3, end - q1 - 3).find_first_of(" \t\r\n?") == std::string::npos &&
          !charset.starts_with("utf-16") && !charset.starts_with("utf-32") &&
          !charset.starts_with("utf-7") && !charset.starts_with("ucs") &&
          !charset.starts_with("unicode")) {
        const std::string_view payload = text.substr(q1 + 3, end - q1 - 3);
        std::optional<std::string> bytes;
        if (encoding == 'Q') {
          std::string q(payload);
          for (char& c : q) {
            if (c == '_') c = ' ';
          }
          bytes = Unescaped(q, '=');
        } else {
          std::string padded(payload);
          padded.append((4 - padded.size() % 4) % 4, '=');
          bytes = tattlo::Base64Decode(padded);
        }
        const bool ends_apart =
            end + 2 == text.size() ||
            std::string_view(" \t\r\n\")>").find(text[end + 2]) != std::string_view::npos ||
            text.substr(end + 2, 2) == "=?";
        if (bytes && ends_apart) {
          if (after_word) {
            while (!out.empty() &&
                   std::string_view(" \t\r\n").find(out.back()) != std::string_view::npos) {
              out.pop_back();
            }
          }
          out += *bytes;
          after_word = true;
          i = end + 2;
          continue;
        }
      }
    }
    if (std::string_view(" \t\r\n").find(text[i]) == std::string_view::npos) after_word = false;
    out += text[i++];
  }
  return out;
}

bool IsLocalChar(char c) { return IsAlnum(c) || c == '.' || c == '_' || c == '-' || c == '+'; }

// Whether an own address stands in the text: its local part (or a sub-address of it), not
// joined to a letter before it, then "@" and its domain, which ends there.
bool Readable(std::string_view text, const std::vector<tattlo::OwnAddress>& own) {
  for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    for (const tattlo::OwnAddress& o : own) {
      for (size_t start = at; start > 0 && at - start <= 256;) {
        --start;
        const std::string_view local = text.substr(start, at - start);
        if (!IsLocalChar(text[start]) && o.local.find(text[start]) == std::string::npos) break;
        if (start > 0 &&
            (IsLocalChar(text[start - 1]) || o.local.find(text[start - 1]) != std::string::npos)) {
          continue;
        }
        if (!tattlo::IsOwnLocalPart(local, o)) continue;
        for (const std::string& domain : o.domains) {
          const size_t end = at + 1 + domain.size();
          if (end > text.size() ||
              !tattlo::EqualsIgnoringCase(text.substr(at + 1, domain.size()), domain)) {
            continue;
          }
          const bool more =
              end < text.size() &&
              (IsAlnum(text[end]) || text[end] == '-' || text[end] == '_' ||
               (text[end] == '.' && end + 1 < text.size() &&
                (IsAlnum(text[end + 1]) || text[end + 1] == '-' || text[end + 1] == '_')));
          if (!more) return true;
        }
      }
    }
  }
  return false;
}

bool IsRunChar(char c) { return IsAlnum(c) || c == '+' || c == '/'; }

// The readings of a text: the text, each decoding step of the chain after it, and the
// Base64 runs (standard alphabet, apart from other letters) of each, decoded.
std::vector<std::string> Readings(std::string_view text) {
  std::vector<std::string> readings{std::string(text)};
  readings.push_back(Unescaped(readings.back(), '='));
  for (int n = 0; n < 3; ++n) readings.push_back(Unescaped(readings.back(), '%'));
  for (int n = 0; n < 2; ++n) readings.push_back(Unentitied(readings.back()));
  readings.push_back(Unescaped(readings.back(), '%'));
  const size_t decoded = readings.size();
  for (size_t r = 0; r < decoded; ++r) {
    const std::string reading = readings[r];
    for (size_t i = 0; i < reading.size();) {
      if (!IsRunChar(reading[i])) {
        ++i;
        continue;
      }
      const size_t start = i;
      while (i < reading.size() && IsRunChar(reading[i])) ++i;
      const bool apart = (start == 0 || (reading[start - 1] != '-' && reading[start - 1] != '_')) &&
                         (i == reading.size() || (reading[i] != '-' && reading[i] != '_'));
      if (!apart || i - start < 8 || (i - start) % 4 == 1) continue;
      std::string run = reading.substr(start, i - start);
      run.append((4 - run.size() % 4) % 4, '=');
      if (std::optional<std::string> bytes = tattlo::Base64Decode(run)) {
        readings.push_back(std::move(*bytes));
      }
    }
  }
  return readings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  std::vector<std::string> own;
  for (size_t start = 0; start <= line_end;) {
    size_t comma = input.find(',', start);
    if (comma == std::string_view::npos || comma > line_end) comma = line_end;
    own.emplace_back(input.substr(start, comma - start));
    start = comma + 1;
  }
  const std::string_view message = input.substr(line_end + 1);

  const tattlo::MaskedCopy none = tattlo::MaskOwnAddresses(message, {});
  FUZZ_CHECK(none.text == message && !none.masked);

  const tattlo::MaskedCopy once = tattlo::MaskOwnAddresses(message, own);
  FUZZ_CHECK(once.masked == (once.text != message));
  const tattlo::MaskedCopy twice = tattlo::MaskOwnAddresses(once.text, own);
  FUZZ_CHECK(twice.text == once.text);

  // Own addresses whose local part holds only the letters a local part is read with; others
  // are matched as they are written, which this reader does not try to be.
  std::vector<tattlo::OwnAddress> readable_own;
  for (tattlo::OwnAddress& o : tattlo::ParseOwnAddresses(own)) {
    bool plain = !o.local.empty();
    for (const char c : o.local) plain = plain && IsLocalChar(c) && c != '+';
    for (const std::string& domain : o.domains) {
      for (const char c : domain) plain = plain && (IsAlnum(c) || c == '.' || c == '-');
    }
    if (plain) readable_own.push_back(std::move(o));
  }
  if (readable_own.empty()) return 0;
  for (const std::string& text : {once.text, WordsDecoded(once.text)}) {
    for (const std::string& reading : Readings(text)) {
      if (Readable(reading, readable_own)) {
        std::fprintf(stderr, "readable in:\n");
        std::fwrite(reading.data(), 1, reading.size(), stderr);
        std::fprintf(stderr, "\n-- masked copy:\n");
        std::fwrite(once.text.data(), 1, once.text.size(), stderr);
        std::fprintf(stderr, "\n");
      }
      FUZZ_CHECK(!Readable(reading, readable_own));
    }
  }
  return 0;
}
