// The desktop program: start-up, message loop and shutdown in their fixed order.
#include <QApplication>
#include <memory>

#include "app/folders.h"
#include "app/process.h"
#include "report/report_window.h"

int main(int argc, char** argv) {
  tattlo::CreateRunningMutexes("TattloMutex");

  QApplication app(argc, argv);  // also selects the user's locale
  QApplication::setApplicationName("Tattlo");

  // The report window creates the settings object; it is destroyed first at the end.
  auto window = std::make_unique<tattlo::TfrmMail>(tattlo::ProgramFolder(argc > 0 ? argv[0] : nullptr));
  // The contact cache's data module is created here, right after the report window, and
  // destroyed after it.
  window->show();
  const int result = QApplication::exec();
  window.reset();
  return result;
}
