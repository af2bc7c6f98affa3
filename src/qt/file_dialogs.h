// The file and folder dialogs of every window: where they open, and the folder they remember.
#pragma once

#include <QString>
#include <optional>
#include <string>

class QWidget;

namespace tattlo {

// The folder a dialog opens in: `preferred` when it names an existing folder (or a file in
// one: its folder), else the folder in which the user last chose something in any of these
// dialogs (kept per user in Windows.ini), else the user's documents folder, else the home
// folder. Never the program folder unless the user went there.
QString FileDialogFolder(const std::string& preferred = "");

// Remembers the folder of `path` (a chosen file's folder, or a chosen folder) for the next
// dialog of this or a later run. A file that cannot be written forgets it, silently.
void RememberFileDialogChoice(const QString& path, bool is_folder);

// A file to open; `filters` as Qt writes them ("Messages (*.eml);;All files (*)").
std::optional<std::string> ChooseFileToOpen(QWidget* parent, const QString& caption,
                                            const QString& filters,
                                            const std::string& preferred = "");
// A file to write, proposed under `file_name` in the folder the rule above gives.
std::optional<std::string> ChooseFileToSave(QWidget* parent, const QString& caption,
                                            const QString& file_name, const QString& filters);
// A folder; its full path (the root ends in "/", any other folder does not).
std::optional<std::string> ChooseFolder(QWidget* parent, const QString& caption,
                                        const std::string& preferred = "");

}  // namespace tattlo
