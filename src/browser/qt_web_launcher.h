// The WebLauncher of the desktop program: browser windows from the browser module, which is
// loaded on first use, and the desktop's default handler for web links.
#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <string>

#include "browser/browser_module.h"
#include "browser/url_launcher.h"

namespace tattlo {

class Settings;

// Hands `address` to the desktop's opener (xdg-open, else Qt's own way): false when it
// cannot be started. An opener that ends in failure later (no web browser or file manager
// installed or chosen) is said in a box over `parent` titled `caption`, with the opener's
// own words and `advice`.
bool OpenOnTheDesktop(const QString& address, QWidget* parent,
                      const char* caption = kLaunchErrorCaption,
                      const std::string& advice = kWebOpenerAdvice);

inline constexpr char kRootRefusal[] =
    "Browser windows do not open for the root user: they show pages from spam and need the "
    "browser's sandbox, which cannot run as root. Start Tattlo as an ordinary user.";

class QtWebLauncher : public WebLauncher {
 public:
  // The settings give the reporting service's report address, read as each window opens;
  // `module_folders` are where to look for the browser module, in order.
  QtWebLauncher(const Settings& config, QStringList module_folders);
  // Closes the browser windows still open: they must not outlive the program's windows.
  ~QtWebLauncher() override;

  QtWebLauncher(const QtWebLauncher&) = delete;
  QtWebLauncher& operator=(const QtWebLauncher&) = delete;

  void OpenBrowserWindow(const std::string& address) override;
  bool OpenWithDefaultHandler(const std::string& address) override;

  // The browser windows still open, oldest first.
  QList<QWidget*> Windows() const;

  // The program's folder and the installed library folder beside it.
  static QStringList DefaultModuleFolders();

 private:
  OpenBrowserWindowFunction Module();

  const Settings& config_;
  QStringList module_folders_;
  OpenBrowserWindowFunction open_ = nullptr;
  QList<QPointer<QWidget>> windows_;
};

}  // namespace tattlo
