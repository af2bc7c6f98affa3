// Browser windows through the lazily loaded browser module; web links through the desktop.
#include "browser/qt_web_launcher.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLibrary>
#include <QUrl>
#include <stdexcept>

#include "qt/qt_platform.h"
#include "config/settings.h"

namespace tattlo {

QtWebLauncher::QtWebLauncher(const Settings& config, QStringList module_folders)
    : config_(config), module_folders_(std::move(module_folders)) {}

QtWebLauncher::~QtWebLauncher() {
  for (const QPointer<QWidget>& window : windows_) delete window.data();
}

QStringList QtWebLauncher::DefaultModuleFolders() {
  const QString program = QCoreApplication::applicationDirPath();
  return {program, QDir::cleanPath(program + "/../lib/tattlo")};
}

OpenBrowserWindowFunction QtWebLauncher::Module() {
  if (open_) return open_;
  QString errors;
  for (const QString& folder : module_folders_) {
    // The module stays loaded for the rest of the program: its windows live on.
    QLibrary library(folder + "/" + kBrowserModuleName);
    library.setLoadHints(QLibrary::PreventUnloadHint);
    if (library.load()) {
      open_ = reinterpret_cast<OpenBrowserWindowFunction>(library.resolve(kBrowserModuleEntry));
      if (open_) return open_;
    }
    errors += "\n" + library.errorString();
  }
  throw std::runtime_error("The browser could not be loaded:" + FromQ(errors));
}

namespace {

// The engine ends the whole program when its sandbox cannot start, which it cannot for root;
// unless the sandbox was switched off on purpose, refuse before the engine starts.
void CheckSandboxCanStart() {
  if (geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") ||
      qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox")) {
    return;
  }
  throw std::runtime_error(kRootRefusal);
}

}  // namespace

void QtWebLauncher::OpenBrowserWindow(const std::string& address) {
  CheckSandboxCanStart();
  OpenBrowserWindowFunction open = Module();
  std::string error;
  QWidget* window = open(address, config_.ReportServiceDoneURL, error);
  if (!window) throw std::runtime_error(error);
  windows_.removeAll(nullptr);
  windows_.append(window);
}

bool QtWebLauncher::OpenWithDefaultHandler(const std::string& address) {
  return QDesktopServices::openUrl(QUrl(ToQ(address)));
}

QList<QWidget*> QtWebLauncher::Windows() const {
  QList<QWidget*> open;
  for (const QPointer<QWidget>& window : windows_) {
    if (window) open.append(window.data());
  }
  return open;
}

}  // namespace tattlo
