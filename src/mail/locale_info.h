// The user's locale as the message writer needs it: language, territory and the charset
// that the program's text bytes are in. Held in one value so tests can pick any locale.
#pragma once

#include <string>

namespace tattlo {

struct LocaleInfo {
  std::string language;   // lower case ISO 639 code: "de", "ja", "zh"; empty for C/POSIX
  std::string territory;  // upper case ISO 3166 code: "CN", "TW"; may be empty
  std::string codeset;    // the charset of the text bytes: "UTF-8", "ISO-8859-1", "SHIFT_JIS"

  // Parses a locale name such as "zh_TW.Big5@stroke" (codeset is taken from the name only
  // when given; otherwise it stays as it was).
  static LocaleInfo FromName(const std::string& name, const std::string& codeset);

  bool IsUtf8() const;
};

// The process locale: language and territory from LC_ALL, LC_CTYPE or LANG (the first one
// set), the codeset from nl_langinfo(CODESET) after setlocale(LC_ALL, "") has run.
LocaleInfo SystemLocale();

}  // namespace tattlo
