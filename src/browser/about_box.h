// The about box: the program's name, its version and licence (the licence text a click
// away), the project's web address and the Qt version it runs on.
#pragma once

#include <string>

class QWidget;

namespace tattlo {

// Shows the about box over `parent` until the user closes it. `web_address` is the
// project's page, opened by the desktop's browser when clicked.
void OpenAboutBox(QWidget* parent, const std::string& web_address);

}  // namespace tattlo
