// Encoded words (RFC 2047) for header text that is not plain ASCII, and the choice of the
// charset they are labelled with.
#pragma once

#include <string>
#include <string_view>

#include "mail/locale_info.h"

namespace tattlo {

// The characters of RFC 822 that a display name may not hold unencoded.
inline constexpr std::string_view kPhraseReservedChars = "()<>@,.;:\\\"[]";

struct HeaderCharset {
  std::string name;            // the label of the encoded words: "ISO-8859-1", "UTF-8"
  char encoding = 'Q';         // 'Q' or 'B'
  std::string source_codeset;  // set when the text is converted to ISO-2022-JP first
};

// The charset of the header words for a locale: the label always names the charset the
// words' bytes are in (a UTF-8 locale gives UTF-8; Japanese text goes out as ISO-2022-JP).
HeaderCharset HeaderCharsetFor(const LocaleInfo& locale);

// The text with every run of words that holds a control character, an 8-bit byte or one of
// the reserved characters written as encoded words of at most 75 characters; plain ASCII comes back
// unchanged, except a word too long for a header line (over 900 characters), which is
// encoded so it can be folded, and a word holding "=?", which a reader would decode. Line breaks in the text are unfolded first, so the result
// never starts a new header line of its own (its only CR LF are followed by a tab, between
// encoded words). Reserved characters mean a phrase (a display name): its encoded words
// then hold only letters, digits and "!*+-/" unescaped, as RFC 2047 asks there.
std::string EncodeHeaderText(std::string_view text, std::string_view reserved,
                             const HeaderCharset& charset);

// The same with the charset given by name and encoding letter, without conversion.
std::string EncodeHeaderText(std::string_view text, std::string_view reserved,
                             const std::string& charset, char encoding);

}  // namespace tattlo
