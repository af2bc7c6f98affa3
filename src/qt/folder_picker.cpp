/*
 * Opens the shared folder dialog on a selection stripped of trailing slashes, so ChooseFolder's
 * rules for existing and remembered folders apply to it.
 */
#include "qt/folder_picker.h"

#include "qt/file_dialogs.h"
#include "qt/qt_platform.h"

namespace tattlo {

// Only slashes are stripped and a single character is kept: "/data//" becomes "/data", while "/"
// stays "/".
std::string PreselectedFolder(const std::string& selection) {
  std::string folder = selection;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::optional<std::string> PickFolder(QWidget* owner, const std::string& caption,
                                      const std::string& selection) {
  // ChooseFolder also records the chosen folder for later dialogs.
  return ChooseFolder(owner, ToQ(caption), PreselectedFolder(selection));
}

}  // namespace tattlo
