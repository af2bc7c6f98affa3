// Browser windows through the lazily loaded browser module; web links through the desktop.
#include "browser/qt_web_launcher.h"

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLibrary>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <memory>
#include <stdexcept>

#include "config/settings.h"
#include "net/tls_session.h"
#include "qt/qt_platform.h"

// Qt's setter of the context that OpenGL contexts share with; Qt exports it for the browser
// engine, which declares it the same way.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace tattlo {

namespace {

// The browser engine draws its pages with OpenGL in contexts that share with one context of
// the application, and must find that context when it loads. Qt::AA_ShareOpenGLContexts
// would make Qt create it with the application, which loads the OpenGL driver (Mesa and
// LLVM on most desktops) into every start although the report window draws without it; so
// it is made here, as Qt would, before the first browser window. Kept even when the driver
// cannot make it: the engine then draws without OpenGL, as it does with Qt's own.
void ProvideEngineShareContext() {
  // Made already when the program links the engine (its start routine makes it).
  if (QOpenGLContext::globalShareContext()) return;
  // Lives as long as the engine, which goes with the application: owned by a post routine.
  static QOpenGLContext* context = nullptr;
  context = new QOpenGLContext;
  context->setFormat(QSurfaceFormat::defaultFormat());
  context->create();
  qt_gl_set_global_share_context(context);
  // Post routines run before Qt closes its platform, which the context needs to go; the
  // engine's own, registered later, runs first.
  qAddPostRoutine([] {
    if (QOpenGLContext::globalShareContext() == context) qt_gl_set_global_share_context(nullptr);
    delete context;
    context = nullptr;
  });
}

// The opener's error output kept for the box: its first words say why.
constexpr qint64 kOpenerWordsKept = 4096;

}  // namespace

bool OpenOnTheDesktop(const QString& address, QWidget* parent, const char* caption,
                      const std::string& advice) {
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) return false;
  const QString opener = QStandardPaths::findExecutable("xdg-open");
  if (opener.isEmpty()) return QDesktopServices::openUrl(url);
  // Not owned by a window, and not deleted with the program: the opener may go on as the
  // browser itself, which must outlive the program.
  auto* process = new QProcess;
  process->setProgram(opener);
  process->setArguments({url.toString(QUrl::FullyEncoded)});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  auto words = std::make_shared<QByteArray>();
  // Read as it comes, so that a browser that writes much never waits on a full pipe.
  QObject::connect(process, &QProcess::readyReadStandardError, process, [process, words] {
    const QByteArray more = process->readAllStandardError();
    if (words->size() < kOpenerWordsKept) words->append(more.left(kOpenerWordsKept));
  });
  QObject::connect(
      process, &QProcess::finished, process,
      [process, words, owner = QPointer<QWidget>(parent), address, caption, advice](
          int code, QProcess::ExitStatus status) {
        process->deleteLater();
        if (status == QProcess::NormalExit && code == 0) return;
        words->append(process->readAllStandardError());
        QMessageBox::warning(
            owner, caption,
            ToQ(LaunchErrorText(FromQ(address),
                                FromQ(QString::fromLocal8Bit(words->left(kOpenerWordsKept))),
                                advice)));
      });
  process->start();
  if (!process->waitForStarted()) {
    delete process;
    return false;
  }
  return true;
}

QtWebLauncher::QtWebLauncher(const Settings& config, QStringList module_folders)
    : config_(config), module_folders_(std::move(module_folders)) {}

QtWebLauncher::~QtWebLauncher() {
  for (const QPointer<QWidget>& window : windows_) delete window.data();
}

QStringList QtWebLauncher::DefaultModuleFolders() {
  const QString program = QCoreApplication::applicationDirPath();
  return {program, QDir::cleanPath(program + "/../" + ToQ(ModulesFolderFromPrefix()))};
}

OpenBrowserWindowFunction QtWebLauncher::Module() {
  if (open_) return open_;
  ProvideEngineShareContext();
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
  return OpenOnTheDesktop(ToQ(address), QApplication::activeWindow());
}

QList<QWidget*> QtWebLauncher::Windows() const {
  QList<QWidget*> open;
  for (const QPointer<QWidget>& window : windows_) {
    if (window) open.append(window.data());
  }
  return open;
}

}  // namespace tattlo
