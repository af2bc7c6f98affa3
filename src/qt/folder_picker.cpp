#include "qt/folder_picker.h"

#include <QFileDialog>

#include "qt/qt_platform.h"

namespace tattlo {

std::string PreselectedFolder(const std::string& selection) {
  std::string folder = selection;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::optional<std::string> PickFolder(QWidget* owner, const std::string& caption,
                                      const std::string& selection) {
  const QString chosen = QFileDialog::getExistingDirectory(
      owner, ToQ(caption), ToQ(PreselectedFolder(selection)), QFileDialog::ShowDirsOnly);
  if (chosen.isEmpty()) return std::nullopt;
  return FromQ(chosen);
}

}  // namespace tattlo
