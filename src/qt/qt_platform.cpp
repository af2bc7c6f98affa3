// Qt glue shared by the windows.
#include "qt/qt_platform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QInputDialog>
#include <QMessageBox>
#include <QStringList>
#include <QWidget>
#include <exception>
#include <iostream>

#include "config/folders.h"
#include "qt/file_dialogs.h"
#include "qt/folder_picker.h"

namespace tattlo {

QString ToQ(const std::string& text) {
  // The length is passed explicitly, so every byte of the string is converted, zero bytes
  // included, rather than stopping at the first one.
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQ(const QString& text) { return text.toLocal8Bit().toStdString(); }

MessageResult QtUserNotifier::MessageBox(const std::string& caption, const std::string& text,
                                         MessageIcon icon, MessageButtons buttons) {
  // The box is parented to `parent_`, which may be null, and exec() runs it modally.
  QMessageBox box(parent_);
  box.setWindowTitle(ToQ(caption));
  box.setText(ToQ(text));
  switch (icon) {
    case MessageIcon::kNone:
      box.setIcon(QMessageBox::NoIcon);
      break;
    case MessageIcon::kInformation:
      box.setIcon(QMessageBox::Information);
      break;
    case MessageIcon::kWarning:
      box.setIcon(QMessageBox::Warning);
      break;
    case MessageIcon::kError:
      box.setIcon(QMessageBox::Critical);
      break;
    case MessageIcon::kQuestion:
      box.setIcon(QMessageBox::Question);
      break;
  }
  switch (buttons) {
    case MessageButtons::kOk:
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case MessageButtons::kOkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case MessageButtons::kYesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
    case MessageButtons::kYesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
  }
  // Only Cancel, Yes and No are mapped explicitly; Ok and any other result become kOk.
  switch (box.exec()) {
    case QMessageBox::Cancel:
      return MessageResult::kCancel;
    case QMessageBox::Yes:
      return MessageResult::kYes;
    case QMessageBox::No:
      return MessageResult::kNo;
    default:
      return MessageResult::kOk;
  }
}

std::optional<std::string> QtUserNotifier::InputBox(const std::string& caption,
                                                    const std::string& prompt,
                                                    const std::string& default_text) {
  bool ok = false;
  QString text = QInputDialog::getText(parent_, ToQ(caption), ToQ(prompt), QLineEdit::Normal,
                                       ToQ(default_text), &ok);
  // `ok` is false when the dialog is cancelled, which gives nothing; confirming an empty field
  // gives an empty string.
  if (!ok) return std::nullopt;
  return FromQ(text);
}

std::optional<std::string> QtUserNotifier::OpenFileDialog(const std::string& start_folder,
                                                          const std::string& filter) {
  // "Label|pattern|Label|pattern" becomes Qt's "Label (pattern);;Label (pattern)".
  const QStringList parts = ToQ(filter).split('|');
  QStringList filters;
  // Pairs are read two at a time and a trailing label without a pattern is dropped:
  // "Mail|*.eml;*.msg|All|*" becomes "Mail (*.eml *.msg);;All (*)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
  }
  return ChooseFileToOpen(parent_, QString(), filters.join(";;"), start_folder);
}

std::optional<std::string> QtUserNotifier::FolderDialog(const std::string& caption,
                                                        const std::string& start_folder) {
  return PickFolder(parent_, caption, start_folder);
}

QIcon ThemeIcon(const QWidget* widget, const char* name, QStyle::StandardPixmap fallback) {
  // The style's standard icon is used only when the theme has no icon by that name.
  return QIcon::fromTheme(QString::fromLatin1(name), widget->style()->standardIcon(fallback));
}

void DispatchPendingEvents() {
  // One static timer is shared by all callers; it is invalid until the first call, so that call
  // always dispatches.
  static QElapsedTimer last;
  // Calls at 0, 4 and 12 ms dispatch at 0 and 12 ms only; the call at 4 ms returns at once.
  if (last.isValid() && !last.hasExpired(10)) return;
  last.start();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool ReportProgramFolder(const ProgramFolderChoice& choice) {
  // There is no parent window here, so the boxes appear without an owner.
  QtUserNotifier notifier(nullptr);
  // An empty folder means there is nothing to run with: the problem goes to stderr and an error
  // box, and false tells the caller to end.
  if (choice.folder.empty()) {
    std::cerr << choice.problem;
    notifier.MessageBox("Tattlo", choice.problem + "Tattlo cannot start.", MessageIcon::kError,
                        MessageButtons::kOk);
    return false;
  }
  if (!choice.problem.empty()) {
    std::cerr << choice.problem;
    notifier.MessageBox("Tattlo", choice.problem, MessageIcon::kWarning, MessageButtons::kOk);
  }
  return true;
}

void RunGuarded(QWidget* parent, const std::function<void()>& command) {
  try {
    command();
  } catch (const std::exception& e) {
    QMessageBox::critical(parent, QStringLiteral("Tattlo"), ToQ(e.what()));
  } catch (...) {
    QMessageBox::critical(parent, QStringLiteral("Tattlo"), QStringLiteral("Unknown error"));
  }
}

void Anchors::Place(QWidget* widget, QRect designed, int edges) {
  // Each entry keeps its designed rectangle, and Resize always starts from it, so repeated resizes
  // never accumulate drift.
  entries_.append({widget, designed, edges});
  widget->setGeometry(designed);
}

void Anchors::Resize(QSize size) {
  // With a 400x300 design resized to 500x350, dw is 100 and dh is 50. A 100-wide control anchored
  // left and right becomes 200 wide, and one anchored right only moves 100 to the right.
  const int dw = size.width() - design_size_.width();
  const int dh = size.height() - design_size_.height();
  for (const Entry& e : entries_) {
    QRect r = e.designed;
    // A control anchored left only, or not anchored horizontally, keeps its designed x and width.
    if ((e.edges & kLeft) && (e.edges & kRight)) {
      r.setWidth(r.width() + dw);
    } else if (e.edges & kRight) {
      r.translate(dw, 0);
    }
    // The vertical rules mirror the horizontal ones: top and bottom stretch the height by dh, and
    // bottom only moves the control down by dh.
    if ((e.edges & kTop) && (e.edges & kBottom)) {
      r.setHeight(r.height() + dh);
    } else if (e.edges & kBottom) {
      r.translate(0, dh);
    }
    e.widget->setGeometry(r);
  }
}

}  // namespace tattlo
