/*
 * Drives BrowserForm through a fake BrowserView that only records what the form asks of the
 * window, and checks the free helpers BrowserTitle and IsWebAddress against tables of cases. The
 * form never gets an address as an argument: it reads it back through LocationURL, so each test
 * sets the fake's location before calling NavigateComplete or DownloadBegin. Counters for Maximize
 * and CloseWindow let one table say how often each happened over a series of completions.
 */
#include "browser/browser_form.h"

#include <gtest/gtest.h>

#include <vector>

namespace tattlo {
namespace {

// The window as plain records: each navigation sets the address it ends on.
class FakeBrowserView : public BrowserView {
 public:
  // The form learns the current address only through this call, so tests set location before each
  // event.
  std::string LocationURL() const override { return location; }
  void SetStatusText(const std::string& text) override { status = text; }
  void Maximize() override { ++maximized; }
  void CloseWindow() override { ++closed; }

  std::string location;
  std::string status;
  // Counts rather than flags, so a case can show that a second completion does not maximize again.
  int maximized = 0;
  int closed = 0;
};

// The report address given to each form; the cases compare against it byte for byte.
constexpr char kDone[] = "http://report.example/sc?done";

TEST(BrowserFormTest, FirstCompletionMaximizesLaterOnesCloseOnlyOnTheExactReportAddress) {
  struct Case {
    const char* label;
    std::vector<std::string> completions;  // the address each completed navigation ends on
    int maximized;
    int closed;
  } cases[] = {
      {"one page", {"http://spam.example/"}, 1, 0},
      {"the first page is the report address: kept", {kDone}, 1, 0},
      {"a later page is the report address", {"http://spam.example/", kDone}, 1, 1},
      {"frames of one page complete too",
       {"http://spam.example/", "http://spam.example/", kDone},
       1,
       1},
      {"case matters", {"http://spam.example/", "HTTP://REPORT.EXAMPLE/sc?done"}, 1, 0},
      {"a longer address does not match",
       {"http://spam.example/", std::string(kDone) + "&x"},
       1,
       0},
      {"a trailing slash does not match", {"http://spam.example/", std::string(kDone) + "/"}, 1, 0},
  };
  // A new view and form for each case, since the form remembers whether its first page was shown.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeBrowserView view;
    BrowserForm form(view, kDone);
    // Each completion sees the address set just before it. The first one maximizes and is never
    // compared with kDone, which is why the second case keeps its window.
    for (const std::string& address : c.completions) {
      view.location = address;
      form.NavigateComplete();
    }
    EXPECT_EQ(view.maximized, c.maximized);
    EXPECT_EQ(view.closed, c.closed);
    // After any non-empty series of completions the first page counts as shown.
    EXPECT_TRUE(form.FirstPageShown());
  }
}

// In the third case CR and LF each become a blank and the ends are trimmed, so "  Your bank\r\n
// login " gives "Your bank   login" with three blanks: one kept and two from CR LF. With no host
// only the title stays, and with neither the window is called Browser.
TEST(BrowserTitleTest, HostFirstThenThePagesTitleOnOneLine) {
  const struct {
    const char* host;
    const char* title;
    const char* expected;
  } cases[] = {
      {"shop.example", "Cheap pills", "shop.example - Cheap pills"},
      {"shop.example", "", "shop.example"},
      {"evil.example", "  Your bank\r\n login ", "evil.example - Your bank   login"},
      {"", "Not a web address", "Not a web address"},
      {"", "", "Browser"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(BrowserTitle(c.host, c.title), c.expected);
  }
}

// Both the report address and LocationURL are empty here, so equal strings would match, yet
// nothing closes: an empty report address turns closing off.
TEST(BrowserFormTest, AnEmptyReportAddressNeverCloses) {
  FakeBrowserView view;
  BrowserForm form(view, "");
  for (int i = 0; i < 3; ++i) form.NavigateComplete();  // LocationURL stays ""
  EXPECT_EQ(view.closed, 0);
}

// DownloadBegin names the address from LocationURL, StatusTextChange passes its text through
// unchanged, and DownloadComplete writes Done.
TEST(BrowserFormTest, StatusTexts) {
  FakeBrowserView view;
  BrowserForm form(view, kDone);
  view.location = "http://spam.example/a";
  form.DownloadBegin();
  EXPECT_EQ(view.status, "Loading http://spam.example/a");
  form.StatusTextChange("http://spam.example/link");
  EXPECT_EQ(view.status, "http://spam.example/link");
  form.DownloadComplete();
  EXPECT_EQ(view.status, "Done");
  // Downloads without any NavigateComplete leave the first page unshown.
  EXPECT_FALSE(form.FirstPageShown());
}

// Which launched lines the browser goes to; every other one shows the "not a web address"
// page instead of an empty window.
TEST(IsWebAddressTest, OnlyLinesThatStartWithAWebAddress) {
  // Only http or https, in any case, followed by a host counts. A link after other words, behind a
  // bracket or after another scheme is refused, as are an empty host, a blank right after the
  // slashes, and a tab or DEL in the line.
  struct Case {
    const char* line;
    bool address;
  } cases[] = {
      {"http://spam.example/offer?id=7", true},
      {"https://spam.example/", true},
      {"HTTP://SPAM.EXAMPLE/", true},
      {"http://192.0.2.7:8080/x", true},
      {"http://[2001:db8::1]/x", true},
      // Words after the link go along, as the browser encodes them into the path.
      {"http://spam.example/a and more words", true},
      {"Order now at http://spam.example/", false},
      {"Unsubscribe: http://spam.example/u", false},
      {"<http://spam.example/>", false},
      {"mailto:http://spam.example/", false},
      {"http://", false},
      {"http:///path", false},
      {"http:// spam.example/", false},
      {"http://spam.example/\tx", false},
      {"http://spam.example/\x7f", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(IsWebAddress(c.line), c.address);
  }
}

}  // namespace
}  // namespace tattlo
