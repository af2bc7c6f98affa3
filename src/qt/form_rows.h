// The rows of the settings' forms: a named line edit, a label whose mnemonic reaches its
// field, and a field with its error line below it (red, wrapped, hidden until a check fails).
#pragma once

class QFormLayout;
class QLabel;
class QLineEdit;
class QWidget;

namespace tattlo {

// A line edit named `name` (for tests).
QLineEdit* NamedLineEdit(const char* name);

// A row of a form: the label, whose mnemonic moves the focus to `field`, and `shown` (the
// field, or the box that holds it with its complaint).
void AddFormRow(QFormLayout* form, const char* label_text, QWidget* field, QWidget* shown);

// A box holding `field` and, below it, the error line (named `error_name` for tests), which
// is given in `error`. The box takes both.
QWidget* WithErrorLine(QWidget* field, const char* error_name, QLabel*& error);

}  // namespace tattlo
