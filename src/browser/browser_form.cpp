// The browser window's rules.
#include "browser/browser_form.h"

#include <cctype>
#include <cstddef>

namespace tattlo {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsWebAddress(std::string_view line) {
  std::size_t host = 0;
  if (StartsWithNoCase(line, "http://")) {
    host = 7;
  } else if (StartsWithNoCase(line, "https://")) {
    host = 8;
  } else {
    return false;
  }
  if (host >= line.size() || std::string_view("/?#: ").find(line[host]) != std::string_view::npos) {
    return false;
  }
  for (unsigned char c : line) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

void BrowserForm::NavigateComplete() {
  // The first page always stays, even when it is the report address itself: the user opened
  // it and should see it.
  if (!first_page_shown_) {
    first_page_shown_ = true;
    view_.Maximize();
    return;
  }
  if (!done_address_.empty() && view_.LocationURL() == done_address_) view_.CloseWindow();
}

}  // namespace tattlo
