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

std::string BrowserTitle(std::string_view host, std::string_view page_title) {
  std::string title;
  for (unsigned char c : page_title) {
    // Line breaks and tabs in a title would break the title bar's one line.
    title += c < 0x20 ? ' ' : static_cast<char>(c);
  }
  while (!title.empty() && title.back() == ' ') title.pop_back();
  while (!title.empty() && title.front() == ' ') title.erase(0, 1);
  if (host.empty()) return title.empty() ? "Browser" : title;
  return title.empty() ? std::string(host) : std::string(host) + " - " + title;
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
