// The entry point of the browser module. The program loads the module, and with it the
// browser engine, only when the first browser window opens.
#pragma once

#include <string>

class QWidget;

namespace tattlo {

// The module's file name and the name of its entry point.
inline constexpr char kBrowserModuleName[] = "tattlo_browser";
inline constexpr char kBrowserModuleEntry[] = "TattloOpenBrowserWindow";

// Opens a browser window (minimized, destroyed when closed) and navigates it to `address`;
// the window closes itself when a later navigation ends on `done_address`. Returns the
// window, or nullptr with `error` set.
using OpenBrowserWindowFunction = QWidget* (*)(const std::string& address,
                                               const std::string& done_address, std::string& error);

}  // namespace tattlo
