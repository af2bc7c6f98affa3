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
  // A handler that starts and fails later is the launcher's to report.
  virtual bool OpenWithDefaultHandler(const std::string& address) = 0;
};

inline constexpr char kLinkMarker[] = "http://";
inline constexpr char kLaunchErrorCaption[] = "Could not start your Internet browser";

inline constexpr char kWebOpenerAdvice[] =
    "Install a web browser, or choose one for web links in your desktop's settings "
    "(xdg-settings set default-web-browser NAME.desktop).";

// The text of the box that says an address could not be opened: the address, the opener's
// own words when it gave any, and what the user can do (for a web address by default).
std::string LaunchErrorText(const std::string& address, const std::string& reason,
                            const std::string& advice = kWebOpenerAdvice);

// The licence text for the about box: COPYING beside the program (a build), in the
// installed program's shipped data, else the system's copy of the GPL version 3; empty
// when none is there.
std::string LicenceFilePath(const std::string& executable_folder);

// The addresses the URL launcher opens: every line that contains "http://" (case-sensitive),
// trimmed and whole, in line order.
Lines LinesToLaunch(const Lines& message_lines);

// The URL launcher: one browser window per line of LinesToLaunch. An error of the browser
// ends the loop; the windows opened before stay open.
void LaunchURLs(const Lines& message_lines, WebLauncher& launcher);

// Opens `address` with the desktop's default handler; when it cannot be started shows the
// launch error box and returns false. (An opener that starts and then fails says so in a
// box of the launcher's own.)
bool LaunchURL(const std::string& address, WebLauncher& launcher, UserNotifier& notifier);

}  // namespace tattlo
