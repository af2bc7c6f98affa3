// The commands that lead out of the report window, without the windows: the URL launcher,
// the web-link items and the about box.
#pragma once

#include <string>

#include "text/text.h"

namespace tattlo {

class UserNotifier;

// What the commands need of the desktop; the report window implements it with browser
// windows of the program's own and the desktop's default handler, tests with records.
class WebLauncher {
 public:
  virtual ~WebLauncher() = default;

  // Opens a browser window, shows it and tells it to navigate to `address`. Raises an
  // error when the browser cannot take the address.
  virtual void OpenBrowserWindow(const std::string& address) = 0;
  // Hands `address` to the desktop's default handler; false when it did not start.
  virtual bool OpenWithDefaultHandler(const std::string& address) = 0;
};

inline constexpr char kLinkMarker[] = "http://";
inline constexpr char kLaunchErrorCaption[] = "Could not start your Internet browser";
inline constexpr char kLaunchErrorText[] = "Launch Error";
inline constexpr char kAboutText[] = "Tattlo\r\n\r\nVersion " TATTLO_VERSION;

// The addresses the URL launcher opens: every line that contains "http://" (case-sensitive),
// trimmed and whole, in line order.
Lines LinesToLaunch(const Lines& message_lines);

// The URL launcher: one browser window per line of LinesToLaunch. An error of the browser
// ends the loop; the windows opened before stay open.
void LaunchURLs(const Lines& message_lines, WebLauncher& launcher);

// Opens `address` with the desktop's default handler; on failure shows the launch error
// box and returns false.
bool LaunchURL(const std::string& address, WebLauncher& launcher, UserNotifier& notifier);

// The about box, titled with the application's title.
void ShowAbout(const std::string& application_title, UserNotifier& notifier);

}  // namespace tattlo
