/*
 * Tests the line-picking rules of LinesToLaunch and LaunchURLs against a recording WebLauncher,
 * and LaunchURL's error path through a recording notifier. The launcher keeps apart addresses
 * opened in a browser window and those handed to the desktop's handler, so each test sees which
 * way an address went. It can also throw on one chosen address, which stops LaunchURLs partway
 * through.
 */
#include "browser/url_launcher.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/recording_notifier.h"

namespace tattlo {
namespace {

using testing::RecordingNotifier;

// Records what the commands ask of the desktop; can fail on a chosen address.
class RecordingLauncher : public WebLauncher {
 public:
  void OpenBrowserWindow(const std::string& address) override {
    // Throws before recording, so a refused address never appears in opened.
    if (address == fail_on) throw std::runtime_error("engine refused " + address);
    opened.push_back(address);
  }
  bool OpenWithDefaultHandler(const std::string& address) override {
    handed.push_back(address);
    // The test chooses the handler's outcome; the address is recorded either way.
    return handler_starts;
  }

  Lines opened, handed;
  std::string fail_on;
  bool handler_starts = true;
};

TEST(UrlLauncherTest, OpensTheWholeTrimmedLineOfEveryLineWithALink) {
  struct Case {
    const char* label;
    Lines lines;
    Lines expected;
  } cases[] = {
      {"three links in line order",
       {"http://a.example/1", "http://b.example/2", "http://c.example/3"},
       {"http://a.example/1", "http://b.example/2", "http://c.example/3"}},
      {"a link between words goes whole",
       {"Visit http://a.example/x now!"},
       {"Visit http://a.example/x now!"}},
      {"blanks and control characters are trimmed",
       {" \t http://a.example/ \x01\r"},
       {"http://a.example/"}},
      {"a secure link alone opens nothing", {"https://a.example/"}, {}},
      {"the marker is case-sensitive", {"HTTP://a.example/"}, {}},
      {"an empty message", {}, {}},
      {"lines without links are skipped",
       {"Received: from x", "", "see http://a.example/", "https://b.example/ too"},
       {"see http://a.example/"}},
      {"a line with two links opens once",
       {"http://a.example/ http://b.example/"},
       {"http://a.example/ http://b.example/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingLauncher launcher;
    LaunchURLs(c.lines, launcher);
    EXPECT_EQ(launcher.opened, c.expected);
    // LinesToLaunch must pick exactly the lines that LaunchURLs opens.
    EXPECT_EQ(LinesToLaunch(c.lines), c.expected);
  }
}

// The error passes out of LaunchURLs. Windows opened before it stay, and later lines are never
// tried.
TEST(UrlLauncherTest, ABrowserErrorEndsTheLoopAndKeepsTheWindowsBefore) {
  RecordingLauncher launcher;
  launcher.fail_on = "http://b.example/";
  EXPECT_THROW(
      LaunchURLs({"http://a.example/", "http://b.example/", "http://c.example/"}, launcher),
      std::runtime_error);
  EXPECT_EQ(launcher.opened, Lines{"http://a.example/"});
}

TEST(UrlLauncherTest, LaunchURLShowsTheLaunchErrorOnlyWhenTheHandlerFails) {
  for (bool starts : {true, false}) {
    SCOPED_TRACE(starts);
    RecordingLauncher launcher;
    launcher.handler_starts = starts;
    RecordingNotifier notifier;
    // LaunchURL hands the address to the default handler, never to a browser window, and returns
    // whether that handler started.
    EXPECT_EQ(LaunchURL("https://www.example.org/?a=b", launcher, notifier), starts);
    EXPECT_EQ(launcher.handed, Lines{"https://www.example.org/?a=b"});
    EXPECT_TRUE(launcher.opened.empty());
    if (starts) {
      EXPECT_TRUE(notifier.boxes.empty());
    } else {
      ASSERT_EQ(notifier.boxes.size(), 1u);
      EXPECT_EQ(notifier.boxes[0].caption, "Could not start your Internet browser");
      // The recording handler gives no reason of its own, so the box text is built with an empty
      // reason.
      EXPECT_EQ(notifier.boxes[0].text, LaunchErrorText("https://www.example.org/?a=b", ""));
    }
  }
}

// The failure box says which address, the opener's own words, and what to do.
TEST(UrlLauncherTest, LaunchErrorTextNamesTheAddressTheReasonAndTheRemedy) {
  // The reason's trailing newline is dropped, so exactly one blank line separates it from the
  // remedy. An empty reason leaves out its paragraph, as the next check shows.
  EXPECT_EQ(
      LaunchErrorText("https://tattlo.example/",
                      "xdg-open: no method available for opening 'https://tattlo.example/'\n"),
      "No program could open https://tattlo.example/.\n\n"
      "xdg-open: no method available for opening 'https://tattlo.example/'\n\n"
      "Install a web browser, or choose one for web links in your desktop's settings "
      "(xdg-settings set default-web-browser NAME.desktop).");
  // A result of 0 from find means the text begins with this.
  EXPECT_EQ(
      LaunchErrorText("http://[::1", "").find("No program could open http://[::1.\n\nInstall"), 0u);
}

}  // namespace
}  // namespace tattlo
