// The browser module's entry point: the only code of the program that links the browser
// engine.
#include "browser/browser_module.h"

#include <exception>
#include <type_traits>

#include "browser/browser_window.h"

extern "C" __attribute__((visibility("default"))) QWidget* TattloOpenBrowserWindow(
    const std::string& address, const std::string& done_address, std::string& error) {
  // No exception crosses the module's border.
  try {
    auto* window = new tattlo::BrowserWindow(done_address);
    try {
      window->show();
      window->Navigate(address);
    } catch (...) {
      window->close();
      throw;
    }
    return window;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "Unknown error in the browser";
  }
  return nullptr;
}

// The loader checks the entry's type against this one.
static_assert(
    std::is_same_v<decltype(&TattloOpenBrowserWindow), tattlo::OpenBrowserWindowFunction>);
