// The desktop program: start-up, message loop and shutdown in their fixed order.
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "app/start_options.h"
#include "config/folders.h"
#include "contacts/background_check.h"
#include "contacts/contact_cache.h"
#include "net/anti_freeze.h"
#include "qt/qt_platform.h"
#include "report/report_window.h"
#include "system/process.h"
#include "ui/text_outputs.h"

namespace {

std::vector<std::string> Arguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

void Warn(const std::string& problem) {
  if (problem.empty()) return;
  std::cerr << problem;
  QMessageBox::warning(nullptr, "Tattlo", QString::fromLocal8Bit(problem));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tattlo;
  // Help and version need no display, so they come before the toolkit.
  if (const StartOptions early = ParseStartOptions(Arguments(argc, argv)); early.help) {
    std::cout << StartUsage();
    return 0;
  } else if (early.version) {
    std::cout << "tattlo " TATTLO_VERSION "\n";
    return 0;
  }
  CreateRunningMutexes("TattloMutex");

  // No Qt::AA_ShareOpenGLContexts: the browser engine's shared OpenGL context is made with
  // the first browser window (QtWebLauncher), so a start loads no OpenGL driver.
  QApplication app(argc, argv);  // also selects the user's locale
  QApplication::setApplicationName("Tattlo");
  // Lets the desktop match the windows to the menu entry and its icon.
  QGuiApplication::setDesktopFileName("org.tattlo.Tattlo");

  // The toolkit has taken its own options out of argv.
  const StartOptions options = ParseStartOptions(Arguments(argc, argv));
  if (!options.unknown.empty()) {
    std::cerr << "tattlo: unknown option '" << options.unknown.front() << "'\n" << StartUsage();
    return 2;
  }
  if (options.message_files.size() > 1) {
    std::cerr << "tattlo: one message file at a time\n" << StartUsage();
    return 2;
  }
  // Named from where the program was started, before the program folder may become the
  // current directory.
  std::string message_file;
  if (!options.message_files.empty()) {
    std::error_code error;
    const std::filesystem::path absolute =
        std::filesystem::absolute(options.message_files.front(), error);
    message_file = error ? options.message_files.front() : absolute.string();
  }
  // Installed, the program folder is the user's own; see ChooseProgramFolder.
  const ProgramFolderChoice folder =
      ChooseProgramFolder(ProgramFolder(argc > 0 ? argv[0] : nullptr));
  if (!ReportProgramFolder(folder)) return 1;
  if (options.enter_program_folder) Warn(EnterFolder(folder.folder));

  // Network waits on this thread dispatch window messages while a pump exists. Qt has no
  // call that dispatches exactly one message, so both amounts dispatch what is pending.
  AntiFreeze::SetMainThread(std::this_thread::get_id());
  AntiFreeze::SetDispatcher([](PumpAmount) { DispatchPendingEvents(); });

  // The report window opens the report session: settings, contact cache, investigation
  // service (whose pump keeps the windows live during network waits) and sender.
  auto window = std::make_unique<ReportWindow>(folder.folder);
  ContactCache& contact_cache = window->Session().Cache();
  QtUserNotifier cache_notifier(nullptr);
  // Every repair of the cache, at start or on the way to a lookup or a history row, is said,
  // above all the rows it could not keep; the box is shown from the event loop.
  contact_cache.SetRepairListener([&app, &cache_notifier](const std::string& text, bool whole) {
    QMetaObject::invokeMethod(
        &app,
        [&cache_notifier, text, whole] {
          cache_notifier.MessageBox("Contact cache", text,
                                    whole ? MessageIcon::kInformation : MessageIcon::kWarning,
                                    MessageButtons::kOk);
        },
        Qt::QueuedConnection);
  });
  window->EndProgramWhenClosed();

  window->show();
  if (!message_file.empty()) window->OpenMessageFile(message_file);
  // For the start-up benchmark: end as soon as the event loop has shown the window.
  if (std::getenv("TATTLO_QUIT_AFTER_START")) {
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
  } else {
    // A new user without a sender address is shown the settings once the window is up.
    QTimer::singleShot(0, window.get(), [&window] { window->OfferFirstStartSettings(); });
  }

  // Damage that no lookup meets is found by a quick check once after start, beside the
  // window; a damaged file is repaired here, on the window's thread, as lookups repair.
  auto cache_check = std::make_unique<BackgroundCacheCheck>(
      contact_cache.DatabasePath(), [&app, &contact_cache, &cache_notifier] {
        QMetaObject::invokeMethod(
            &app,
            [&contact_cache, &cache_notifier] {
              try {
                contact_cache.CheckAndRepair(true);
              } catch (const std::exception& e) {
                cache_notifier.MessageBox("Error", e.what(), MessageIcon::kError,
                                          MessageButtons::kOk);
              }
            },
            Qt::QueuedConnection);
      });
  const int result = QApplication::exec();
  cache_check.reset();  // a check still running is interrupted
  // The history and the lists go back from the write-ahead log into Tattlo.db itself, so
  // that a copy of that file holds them.
  try {
    contact_cache.Checkpoint();
  } catch (const std::exception& e) {
    std::cerr << "tattlo: " << e.what() << "\n";
  }
  // The destruction step: the investigation window, the sent-to list, the per-user
  // settings, then the session (the cache's tables close last).
  window.reset();
  return result;
}
