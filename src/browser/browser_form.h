// A browser window's rules without the window: its status texts, maximizing on the first
// completed navigation and closing on the reporting service's report address.
#pragma once

#include <string>
#include <string_view>

namespace tattlo {

inline constexpr char kBrowserLoadingPrefix[] = "Loading ";
inline constexpr char kBrowserDoneText[] = "Done";

// True when the browser can go to `line` as it stands: it starts with "http://" or
// "https://" (the scheme in any letter case) and a host, and holds no control characters.
// Words after the link are taken along (the browser encodes them into the address); a line
// with anything before its link ("Order now at http://...", "Unsubscribe: http://...") is
// no web address, and the window shows it as such.
bool IsWebAddress(std::string_view line);

// A browser window's title: the host of the page shown, then the page's own title
// ("shop.example - Cheap pills"). The host comes first, where a page cannot change it: a
// spam page titled like a bank's still shows the site it is on. A page without a host (the
// window's own) shows its title alone; none at all, "Browser".
std::string BrowserTitle(std::string_view host, std::string_view page_title);

// The window as the rules see it.
class BrowserView {
 public:
  virtual ~BrowserView() = default;

  // The address of the page the browser shows now.
  virtual std::string LocationURL() const = 0;
  virtual void SetStatusText(const std::string& text) = 0;
  virtual void Maximize() = 0;
  virtual void CloseWindow() = 0;
};

class BrowserForm {
 public:
  // `done_address`: the reporting service's report address; a navigation after the first
  // that ends exactly on it closes the window. An empty address never matches.
  BrowserForm(BrowserView& view, std::string done_address)
      : view_(view), done_address_(std::move(done_address)) {}

  // Events of the browser.
  void StatusTextChange(const std::string& text) { view_.SetStatusText(text); }
  void DownloadBegin() { view_.SetStatusText(kBrowserLoadingPrefix + view_.LocationURL()); }
  void DownloadComplete() { view_.SetStatusText(kBrowserDoneText); }
  void NavigateComplete();

  bool FirstPageShown() const { return first_page_shown_; }

 private:
  BrowserView& view_;
  std::string done_address_;
  bool first_page_shown_ = false;
};

}  // namespace tattlo
