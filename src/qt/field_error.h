// A field of a form with its error line below it: red, wrapped, hidden until a check fails.
#pragma once

class QLabel;
class QWidget;

namespace tattlo {

// A box holding `field` and, below it, the error line (named `error_name` for tests), which
// is given in `error`. The box takes both.
QWidget* WithErrorLine(QWidget* field, const char* error_name, QLabel*& error);

}  // namespace tattlo
