/*
 * Small builders for the settings forms: a line edit named for tests, a label-and-field row, and a
 * field boxed with a hidden error line. The widgets are created without parents and are taken over
 * by the layout or box they are added to.
 */
#include "qt/form_rows.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

namespace tattlo {

QLineEdit* NamedLineEdit(const char* name) {
  auto* edit = new QLineEdit;
  edit->setObjectName(name);
  return edit;
}

void AddFormRow(QFormLayout* form, const char* label_text, QWidget* field, QWidget* shown) {
  auto* label = new QLabel(label_text);
  // The buddy is `field` itself, not `shown`, so the mnemonic focuses the editable control even
  // when a wrapping box is what sits in the row.
  label->setBuddy(field);
  form->addRow(label, shown);
}

QWidget* WithErrorLine(QWidget* field, const char* error_name, QLabel*& error) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(1);
  column->addWidget(field);
  // The label is written into the caller's reference before the box is returned, so it is set as
  // soon as the call completes.
  error = new QLabel;
  error->setObjectName(error_name);
  error->setWordWrap(true);
  error->setStyleSheet("color: #b00020");
  error->hide();
  column->addWidget(error);
  return box;
}

}  // namespace tattlo
