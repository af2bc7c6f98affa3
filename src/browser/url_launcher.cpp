// The URL launcher, the web-link items and the about box.
#include "browser/url_launcher.h"

#include "ui/user_notifier.h"

namespace tattlo {

Lines LinesToLaunch(const Lines& message_lines) {
  Lines addresses;
  for (const std::string& line : message_lines) {
    // The whole line goes to the browser, words around the link included; a line whose only
    // link is https:// does not contain the marker and is skipped.
    std::string trimmed = Trimmed(line);
    if (Contains(trimmed, kLinkMarker)) addresses.push_back(std::move(trimmed));
  }
  return addresses;
}

void LaunchURLs(const Lines& message_lines, WebLauncher& launcher) {
  for (const std::string& address : LinesToLaunch(message_lines)) {
    launcher.OpenBrowserWindow(address);
  }
}

bool LaunchURL(const std::string& address, WebLauncher& launcher, UserNotifier& notifier) {
  if (launcher.OpenWithDefaultHandler(address)) return true;
  // The sentence is the box's title and the two words its text.
  notifier.MessageBox(kLaunchErrorCaption, kLaunchErrorText, MessageIcon::kNone,
                      MessageButtons::kOk);
  return false;
}

void ShowAbout(const std::string& application_title, UserNotifier& notifier) {
  notifier.MessageBox(application_title, kAboutText, MessageIcon::kNone, MessageButtons::kOk);
}

}  // namespace tattlo
