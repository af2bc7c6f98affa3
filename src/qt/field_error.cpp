/*
 * Wraps a form field in a margin-free column with a hidden, word-wrapped red label below it. The
 * label is handed back through `error`, so the caller can fill it and show it when a check fails.
 */
#include "qt/field_error.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace tattlo {

QWidget* WithErrorLine(QWidget* field, const char* error_name, QLabel*& error) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(1);
  column->addWidget(field);
  error = new QLabel;
  error->setObjectName(error_name);
  error->setWordWrap(true);
  error->setStyleSheet("color: #b00020");
  error->hide();
  column->addWidget(error);
  return box;
}

}  // namespace tattlo
