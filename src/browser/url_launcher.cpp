// The URL launcher, the web-link items and the about box.
#include "browser/url_launcher.h"

#include "config/folders.h"
#include "text/file_utils.h"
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

std::string LaunchErrorText(const std::string& address, const std::string& reason,
                            const std::string& advice) {
  std::string text = "No program could open " + address + ".";
  const std::string words = Trimmed(reason);
  if (!words.empty()) text += "\n\n" + words;
  return text + "\n\n" + advice;
}

std::string LicenceFilePath(const std::string& executable_folder) {
  const std::string folder = WithTrailingSeparator(executable_folder);
  for (const std::string& path : {folder + "COPYING", ShippedDataFolder(folder) + "licence/COPYING",
                                  std::string("/usr/share/common-licenses/GPL-3")}) {
    if (FileExists(path)) return path;
  }
  return std::string();
}

bool LaunchURL(const std::string& address, WebLauncher& launcher, UserNotifier& notifier) {
  if (launcher.OpenWithDefaultHandler(address)) return true;
  notifier.MessageBox(kLaunchErrorCaption, LaunchErrorText(address, ""), MessageIcon::kWarning,
                      MessageButtons::kOk);
  return false;
}

}  // namespace tattlo
