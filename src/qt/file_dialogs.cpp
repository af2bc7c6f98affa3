// Where the file dialogs open: the user's last folder, else the documents or home folder.
#include "qt/file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <exception>

#include "config/window_state.h"
#include "qt/qt_platform.h"

namespace tattlo {

namespace {

// The folder of a path that exists: the path itself when it is a folder, else the folder of
// the file it names; empty otherwise.
QString ExistingFolder(const QString& path) {
  if (path.isEmpty()) return QString();
  const QFileInfo info(path);
  if (info.isDir()) return info.absoluteFilePath();
  if (info.exists() && info.dir().exists()) return info.absolutePath();
  return QString();
}

}  // namespace

QString FileDialogFolder(const std::string& preferred) {
  if (const QString folder = ExistingFolder(ToQ(preferred)); !folder.isEmpty()) return folder;
  if (const QString last = ExistingFolder(ToQ(LoadLastFileFolder(WindowStatePath())));
      !last.isEmpty()) {
    return last;
  }
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (QFileInfo(documents).isDir()) return documents;
  return QDir::homePath();
}

void RememberFileDialogChoice(const QString& path, bool is_folder) {
  const QString folder =
      is_folder ? QFileInfo(path).absoluteFilePath() : QFileInfo(path).absolutePath();
  const std::string state_path = WindowStatePath();
  if (folder.isEmpty() || state_path.empty()) return;
  try {
    SaveLastFileFolder(state_path, FromQ(folder));
  } catch (const std::exception&) {
    // Only the next dialog's starting place is lost.
  }
}

std::optional<std::string> ChooseFileToOpen(QWidget* parent, const QString& caption,
                                            const QString& filters, const std::string& preferred) {
  const QString path =
      QFileDialog::getOpenFileName(parent, caption, FileDialogFolder(preferred), filters);
  if (path.isEmpty()) return std::nullopt;
  RememberFileDialogChoice(path, false);
  return FromQ(path);
}

std::optional<std::string> ChooseFileToSave(QWidget* parent, const QString& caption,
                                            const QString& file_name, const QString& filters) {
  const QString path = QFileDialog::getSaveFileName(
      parent, caption, QDir(FileDialogFolder()).filePath(file_name), filters);
  if (path.isEmpty()) return std::nullopt;
  RememberFileDialogChoice(path, false);
  return FromQ(path);
}

std::optional<std::string> ChooseFolder(QWidget* parent, const QString& caption,
                                        const std::string& preferred) {
  const QString chosen = QFileDialog::getExistingDirectory(
      parent, caption, FileDialogFolder(preferred), QFileDialog::ShowDirsOnly);
  if (chosen.isEmpty()) return std::nullopt;
  RememberFileDialogChoice(chosen, true);
  return FromQ(chosen);
}

}  // namespace tattlo
