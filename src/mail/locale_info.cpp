// Reading the process locale into a LocaleInfo.
#include "mail/locale_info.h"

#include <langinfo.h>

#include <cstdlib>

#include "text/text.h"

namespace tattlo {

namespace {

// "utf8", "UTF-8" and "utf-8" all name the same charset.
std::string NormalCodeset(const std::string& codeset) {
  // The codeset is upper-cased with '-' and '_' removed, so "utf8", "utf-8" and "UTF_8" all become
  // "UTF-8"; any other codeset comes back exactly as given.
  std::string compact;
  for (char c : UpperCased(codeset)) {
    if (c != '-' && c != '_') compact += c;
  }
  if (compact == "UTF8") return "UTF-8";
  return codeset;
}

}  // namespace

bool LocaleInfo::IsUtf8() const { return NormalCodeset(codeset) == "UTF-8"; }

LocaleInfo LocaleInfo::FromName(const std::string& name, const std::string& codeset) {
  LocaleInfo info;
  info.codeset = codeset;
  std::string rest = name;
  // The '@' modifier goes first. For example, "zh_TW.Big5@stroke" with an empty codeset gives
  // codeset "Big5", territory "TW" and language "zh".
  if (size_t at = rest.find('@'); at != std::string::npos) rest.erase(at);
  if (size_t dot = rest.find('.'); dot != std::string::npos) {
    if (codeset.empty()) info.codeset = rest.substr(dot + 1);
    rest.erase(dot);
  }
  info.codeset = NormalCodeset(info.codeset);
  // C and POSIX leave language and territory empty.
  if (rest == "C" || rest == "POSIX") return info;
  if (size_t underscore = rest.find('_'); underscore != std::string::npos) {
    info.territory = UpperCased(rest.substr(underscore + 1));
    rest.erase(underscore);
  }
  info.language = LowerCased(rest);
  return info;
}

LocaleInfo SystemLocale() {
  std::string name;
  // The first non-empty variable wins. When none is set, the empty name yields an empty language
  // and territory.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  const char* codeset = nl_langinfo(CODESET);
  // A null answer from nl_langinfo becomes an empty string, so the codeset is then taken from the
  // locale name.
  return LocaleInfo::FromName(name, codeset != nullptr ? codeset : "");
}

}  // namespace tattlo
